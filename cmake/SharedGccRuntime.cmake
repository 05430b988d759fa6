# The toolchain's own shared GCC runtime (libgcc_s_dw2-1.dll and what it needs
# beside it), for host programs that hold it before they load the plug-in, as
# a softphone does that carries another MinGW-built module.
function(pellumo_shared_gcc_runtime out)
  set(dlls)
  foreach(name libgcc_s_dw2-1.dll libwinpthread-1.dll)
    execute_process(
      COMMAND ${CMAKE_C_COMPILER} -print-file-name=${name}
      OUTPUT_VARIABLE dll OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${dll}" OR NOT EXISTS "${dll}")
      message(FATAL_ERROR "the toolchain does not ship ${name}")
    endif()
    list(APPEND dlls ${dll})
  endforeach()
  set(${out} ${dlls} PARENT_SCOPE)
endfunction()
