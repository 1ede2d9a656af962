# Installs the build into a fresh prefix and checks that the tool and its man page are there
# and that the installed tool runs.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
foreach(file bin/d88unpack share/man/man1/d88unpack.1.gz share/doc/d88unpack/copyright)
  if(NOT EXISTS "${PREFIX}/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
execute_process(COMMAND "${PREFIX}/bin/d88unpack" RESULT_VARIABLE result ERROR_VARIABLE usage)
if(NOT result EQUAL 1 OR NOT usage STREQUAL "Usage: ${PREFIX}/bin/d88unpack [d88file] [-d]\n")
  message(FATAL_ERROR "installed tool: exit ${result}, standard error '${usage}'")
endif()
