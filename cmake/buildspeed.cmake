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

# NRV_DEBUG_OPTIMIZE (default OFF): a Debug build compiles the plug-ins, the
# host and the kits at -O1, with assertions kept, while the test programs' own
# sources stay at -O0.  The sanitizer build of scripts/test.sh uses it: the
# sanitizers' checks cost far more to compile at -O2 than at -O1, and at -O0
# the plug-ins run the tests several times slower.
option(NRV_DEBUG_OPTIMIZE "Debug builds compile all but the tests at -O1" OFF)
if(NRV_DEBUG_OPTIMIZE)
  string(APPEND CMAKE_CXX_FLAGS_DEBUG " -O1")
  string(APPEND CMAKE_C_FLAGS_DEBUG " -O1")
endif()
