# Installs the build into a fresh prefix and checks that both programs and their man pages are
# there and that the installed programs run.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
foreach(file bin/d88unpack bin/d88pack share/man/man1/d88unpack.1.gz share/man/man1/d88pack.1.gz
             share/doc/d88unpack/copyright)
  if(NOT EXISTS "${PREFIX}/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
execute_process(COMMAND "${PREFIX}/bin/d88unpack" RESULT_VARIABLE result ERROR_VARIABLE usage)
if(NOT result EQUAL 1 OR NOT usage STREQUAL "Usage: ${PREFIX}/bin/d88unpack [d88file] [-d | -C DIR]\n")
  message(FATAL_ERROR "installed tool: exit ${result}, standard error '${usage}'")
endif()
execute_process(COMMAND "${PREFIX}/bin/d88pack" RESULT_VARIABLE result ERROR_VARIABLE usage)
if(NOT result EQUAL 1 OR NOT usage STREQUAL "Usage: ${PREFIX}/bin/d88pack [-f] [--] TEMPLATE OUTPUT [DIR]\n")
  message(FATAL_ERROR "installed d88pack: exit ${result}, standard error '${usage}'")
endif()
