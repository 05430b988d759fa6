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

# Each text of the named list must follow the one before it in out; sets
# rest to what follows the last.
function(expect_in_order list)
  set(rest "${out}")
  foreach(text IN LISTS ${list})
    string(FIND "${rest}" "${text}" at)
    if(at EQUAL -1)
      string(STRIP "${text}" shown)
      fail("missing, or out of order: ${shown}")
    else()
      string(LENGTH "${text}" length)
      math(EXPR at "${at} + ${length}")
      string(SUBSTRING "${rest}" ${at} -1 rest)
    endif()
  endforeach()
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
