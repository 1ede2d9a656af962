# The tool's code is built without thread-safe guards on static objects in functions, and the
# workers of --jobs run the code below tool/ (platform/, disk/, archive/) at once: no such
# object may be made at run time there. The compiler gives each one a guard variable
# (_ZGV...); none may be defined in those libraries. tool/'s own run on the main thread alone.
foreach(library ${LIBRARIES})
  execute_process(COMMAND "${NM}" --defined-only "${library}" RESULT_VARIABLE result
                  OUTPUT_VARIABLE symbols ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${NM} ${library} failed: ${errors}")
  endif()
  string(REGEX MATCHALL "[^\n]*_ZGV[^\n]*" guards "${symbols}")
  if(guards)
    message(FATAL_ERROR "a static object made at run time in ${library}: ${guards}")
  endif()
endforeach()
