# What the bench transcript tests share: paths as the bench takes them, one
# run of the bench with no input, and the check that texts follow in order.

# Run from Linux, the bench runs under Wine, where the Linux root is drive Z:.
function(windows_path out path)
  string(REPLACE "/" "\\" path "${path}")
  if(NOT CMAKE_HOST_WIN32)
    set(path "Z:${path}")
  endif()
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

set(failures "")
macro(fail text)
  string(APPEND failures "  ${text}\n")
endmacro()

# Runs the command with empty input; sets out, err and status, keeps the
# transcript, and fails on a non-zero status or anything on standard error.
function(run_bench)
  file(WRITE "${WORK}/no-input.txt" "")
  execute_process(
    COMMAND ${ARGN}
    INPUT_FILE "${WORK}/no-input.txt"
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err
    RESULT_VARIABLE status
    TIMEOUT 90)
  file(WRITE "${WORK}/transcript.txt" "${out}")
  if(NOT status EQUAL 0)
    fail("exit status ${status}, expected 0")
  endif()
  if(NOT err STREQUAL "")
    fail("standard error is not empty: ${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

# Two threads write the transcript. The bench's own writes the calls, the
# input and its own lines; the plug-in's worker writes the change lines, the
# status lines and the loopback port's open and close. Each thread's lines are
# in order, but a worker's line may come before or after the bench's lines
# around it: only what caused it is ordered before it, the input line of the
# command (or the Connect) that started it.
#
# Each text of the named list must follow the one before it of the same
# thread; a worker's text must also follow the last input line (or "log
# Connect") of the list before it. Sets rest to what follows the bench's last.
function(expect_in_order list)
  set(bench_at 0)
  set(worker_at 0)
  set(cause_at 0)
  foreach(text IN LISTS ${list})
    if(text MATCHES "state = [0-9]+<LF>|pellumoState|^port     [^ ]+ (opened|closed)")
      set(thread worker)
      set(from ${worker_at})
      if(cause_at GREATER from)
        set(from ${cause_at})
      endif()
    else()
      set(thread bench)
      set(from ${bench_at})
    endif()
    string(SUBSTRING "${out}" ${from} -1 after)
    string(FIND "${after}" "${text}" at)
    string(STRIP "${text}" shown)
    if(at EQUAL -1)
      fail("missing, or out of order: ${shown}")
      continue()
    endif()
    math(EXPR at "${from} + ${at}")
    string(LENGTH "${text}" length)
    math(EXPR end "${at} + ${length}")
    if(thread STREQUAL "bench")
      set(bench_at ${end})
      if(text MATCHES "^input    |^log      Connect<LF>")
        set(cause_at ${at})
      endif()
    else()
      set(worker_at ${end})
    endif()
  endforeach()
  string(SUBSTRING "${out}" ${bench_at} -1 rest)
  set(rest "${rest}" PARENT_SCOPE)
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

macro(report)
  if(out MATCHES "error  ")
    fail("the bench reported an error")
  endif()
  if(failures)
    message(FATAL_ERROR "bench transcript (${WORK}/transcript.txt):\n${out}\nfailures:\n${failures}")
  endif()
endmacro()
