# Debug information as line tables only (-g1, NRV_LINE_DEBUG_INFO, default
# ON): stack traces and sanitizer reports keep file and line, while the
# objects are a fraction of the size and compile and link faster.  OFF gives
# full debug information for a debugger session.
option(NRV_LINE_DEBUG_INFO "Debug information as line tables only (-g1)" ON)
if(NRV_LINE_DEBUG_INFO)
  foreach(config RELWITHDEBINFO DEBUG)
    foreach(lang C CXX)
      string(REGEX REPLACE "(^| )-g( |$)" "\\1-g1\\2"
        CMAKE_${lang}_FLAGS_${config} "${CMAKE_${lang}_FLAGS_${config}}")
    endforeach()
  endforeach()
endif()
