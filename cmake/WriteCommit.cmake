# Writes OUTPUT, the header with the commit of the checkout at SOURCE_DIR (see
# Version.cmake), and leaves it untouched when its text would not change, so
# that nothing is rebuilt for an unchanged commit.
find_package(Git QUIET)
set(commit unknown)
if(GIT_EXECUTABLE)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --verify HEAD
    OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed ERROR_QUIET)
  if(NOT failed)
    set(commit ${head})
    # Tracked files only: the build and deps folders are ignored, and an
    # untracked file is not part of the build unless a tracked one names it.
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} status --porcelain --untracked-files=no
      OUTPUT_VARIABLE changes RESULT_VARIABLE failed ERROR_QUIET)
    if(failed OR NOT "${changes}" STREQUAL "")
      string(APPEND commit ", with uncommitted changes")
    endif()
  endif()
endif()
set(text "// Made at build time from the checkout; do not edit.\n#pragma once\n#define PELLUMO_COMMIT \"${commit}\"\n")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT "${old}" STREQUAL "${text}")
  file(WRITE ${OUTPUT} "${text}")
endif()
