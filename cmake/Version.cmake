# One version for every file of the release: the project's own (project()).
# A target that shows it links pellumo_version and includes
#   PellumoVersion.h  PELLUMO_VERSION ("1.0") and PELLUMO_VERSION_RC (1, 0, 0, 0,
#                     for a VERSIONINFO resource), fixed when CMake configures;
#   PellumoCommit.h   PELLUMO_COMMIT, the commit the sources are from, with
#                     ", with uncommitted changes" when they differ from it, or
#                     "unknown" outside a git checkout; written at every build,
#                     and touched only when it changes.
# The commit is a property of the source, so it leaves the build reproducible.

set(PELLUMO_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
foreach(part MAJOR MINOR PATCH TWEAK)
  if(NOT PROJECT_VERSION_${part})
    set(PROJECT_VERSION_${part} 0)
  endif()
endforeach()
file(CONFIGURE OUTPUT ${PELLUMO_GENERATED_DIR}/PellumoVersion.h CONTENT [[
// Made by CMake from the project's version; do not edit.
#pragma once
#define PELLUMO_VERSION "@PROJECT_VERSION@"
#define PELLUMO_VERSION_RC @PROJECT_VERSION_MAJOR@, @PROJECT_VERSION_MINOR@, @PROJECT_VERSION_PATCH@, @PROJECT_VERSION_TWEAK@
]] @ONLY)

add_custom_target(pellumo_commit
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
          -DOUTPUT=${PELLUMO_GENERATED_DIR}/PellumoCommit.h
          -P ${CMAKE_CURRENT_LIST_DIR}/WriteCommit.cmake
  BYPRODUCTS ${PELLUMO_GENERATED_DIR}/PellumoCommit.h
  COMMENT "Reading the commit of the sources"
  VERBATIM)

add_library(pellumo_version INTERFACE)
target_include_directories(pellumo_version INTERFACE ${PELLUMO_GENERATED_DIR})
add_dependencies(pellumo_version pellumo_commit)
