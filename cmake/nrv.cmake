# Helpers for plug-ins and their tests.
#
# nrv_add_plugin(NAME SOURCES a.cpp b.cpp [LIBS kit ...])
#   Builds the plug-in's code once as the object library NAME_code (hidden
#   visibility), and from it the module NAME.so in the plug-in directory,
#   exporting only new_plugin (and new_theme).  Host symbols stay undefined
#   in the module and resolve against the host process when it is loaded.
#
# nrv_add_theme(NAME TABLE images.txt SOURCES a.cpp [LIBS kit ...])
#   A theme plug-in: nrv_add_plugin with the theme's image archive linked in.
#   At build time themegen draws the pictures of TABLE into the build tree,
#   themepack packs them into NAME.data, and an assembler file includes it
#   (.incbin) as the hidden symbols _binary_NAME_data_start, _end and _size
#   in a read-only section, with a non-executable stack note.
#
# nrv_add_test(NAME SOURCES t.cpp [LIBS ...])
#   A GoogleTest program linked with the host library, registered with CTest.
#   Link a plug-in's code with LIBS NAME_code.  The test's own sources are
#   compiled at -O1 in the optimised builds and at -O0 in Debug builds (what
#   they test, the plug-ins and the host, keeps the build's flags).
#
# nrv_no_sanitize_test(NAME)
#   Marks a test that cannot run under the sanitizers (label no-sanitize).
#   scripts/test.sh runs it in the plain build, which then builds only the
#   tests marked so (target nrv_no_sanitize_tests).
#
# nrv_qt_test(NAME)
#   Marks a test that uses Qt: it runs on the off-screen platform, and the
#   sanitizer pass ignores the system font library's cache (cmake/lsan.supp),
#   a thread-sanitizer build (NRV_TSAN) what Qt's own uninstrumented code
#   allocates and copies (cmake/tsan.supp).

set(NRV_EXPORTS_MAP ${CMAKE_CURRENT_LIST_DIR}/plugin.map)

# What makes a module a plug-in file: no "lib" prefix, every class private to
# the file, and only the factory exported.  Also for modules that tests build
# as plug-in files of their own.
function(nrv_module_properties target)
  set_target_properties(${target} PROPERTIES
    PREFIX "" CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_options(${target} PRIVATE
    -Wl,--version-script=${NRV_EXPORTS_MAP} -Wl,--exclude-libs,ALL -Wl,--as-needed)
endfunction()

function(nrv_add_plugin name)
  cmake_parse_arguments(P "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name}_code OBJECT ${P_SOURCES})
  set_target_properties(${name}_code PROPERTIES
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${name}_code PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name}_code PUBLIC nrvhost_headers ${P_LIBS})
  add_library(${name} MODULE $<TARGET_OBJECTS:${name}_code>)
  set_target_properties(${name} PROPERTIES
    OUTPUT_NAME ${name} LIBRARY_OUTPUT_DIRECTORY ${NRV_PLUGIN_DIR})
  nrv_module_properties(${name})
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  set_property(GLOBAL APPEND PROPERTY NRV_PLUGINS ${name})
endfunction()

function(nrv_add_theme name)
  cmake_parse_arguments(T "" "TABLE" "SOURCES;LIBS" ${ARGN})
  set(table ${CMAKE_CURRENT_SOURCE_DIR}/${T_TABLE})
  set(images ${CMAKE_CURRENT_BINARY_DIR}/${name}_images)
  set(archive ${CMAKE_CURRENT_BINARY_DIR}/${name}.data)
  add_custom_command(OUTPUT ${archive}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${images}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${images}
    COMMAND themegen ${table} ${images}
    COMMAND themepack ${images} ${archive}
    DEPENDS ${table} themegen themepack
    COMMENT "Drawing and packing the pictures of ${name}" VERBATIM)
  set(asm ${CMAKE_CURRENT_BINARY_DIR}/${name}_data.S)
  file(CONFIGURE OUTPUT ${asm} CONTENT [[
  .section .rodata.@name@,"a",@progbits
  .balign 16
  .globl _binary_@name@_data_start
  .hidden _binary_@name@_data_start
  .globl _binary_@name@_data_end
  .hidden _binary_@name@_data_end
  .globl _binary_@name@_data_size
  .hidden _binary_@name@_data_size
_binary_@name@_data_start:
  .incbin "@archive@"
_binary_@name@_data_end:
  .set _binary_@name@_data_size, _binary_@name@_data_end - _binary_@name@_data_start
  .section .note.GNU-stack,"",@progbits
]] @ONLY)
  set_source_files_properties(${asm} PROPERTIES OBJECT_DEPENDS ${archive})
  add_custom_target(${name}_archive DEPENDS ${archive})
  nrv_add_plugin(${name} SOURCES ${T_SOURCES} ${asm} LIBS ${T_LIBS})
  add_dependencies(${name}_code ${name}_archive)
  set_property(TARGET ${name}_code PROPERTY NRV_THEME_IMAGES ${images})
endfunction()

# Compile settings of every test program's own sources: -O1 in the optimised
# builds, -O0 in a Debug build (also with NRV_DEBUG_OPTIMIZE).  The assertions
# and tables of a test file cost most of the build when optimised; what they
# test, the plug-ins and the host, keeps the build's flags.
function(nrv_test_build_settings target)
  target_compile_options(${target} PRIVATE
    $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-O1> $<$<CONFIG:Debug>:-O0>)
endfunction()

# Test files whose own loops sweep whole domains (every 8-bit triple, every
# float of a range) compile at -O1 in every build, the Debug one too: at -O0
# their loops and the vector intrinsics they call cost several times more
# than the code they test, most of all under the sanitizers.  (At -O1 the
# compiler's own AVX-512 headers warn of the undefined registers they start
# from; those warnings are left out for these files.)
function(nrv_sweeping_test_sources)
  set_property(SOURCE ${ARGN} DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} APPEND PROPERTY COMPILE_OPTIONS
               -O1 -Wno-uninitialized -Wno-maybe-uninitialized)
endfunction()

function(nrv_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE nrvhost nrvtest ${T_LIBS} GTest::gtest_main Threads::Threads)
  nrv_test_build_settings(${name})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "NRV_PLUGIN_DIR=${NRV_PLUGIN_DIR}")
endfunction()

# Adds every sub-directory of the current source directory that has a
# CMakeLists.txt, in name order.
function(nrv_add_subdirectories)
  file(GLOB entries RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  list(SORT entries)
  foreach(entry ${entries})
    get_filename_component(dir ${entry} DIRECTORY)
    add_subdirectory(${dir})
  endforeach()
endfunction()

function(nrv_qt_test name)
  set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT
    "QT_QPA_PLATFORM=offscreen"
    "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/cmake/lsan.supp"
    "TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/cmake/tsan.supp")
endfunction()

function(nrv_no_sanitize_test name)
  set_property(TEST ${name} APPEND PROPERTY LABELS no-sanitize)
  set_property(GLOBAL APPEND PROPERTY NRV_NO_SANITIZE_TESTS ${name})
endfunction()

# Once the whole project is read: the target that builds only the tests
# marked no-sanitize, and their list for scripts/test.sh.
function(nrv_no_sanitize_finish)
  get_property(tests GLOBAL PROPERTY NRV_NO_SANITIZE_TESTS)
  add_custom_target(nrv_no_sanitize_tests)
  if(tests)
    add_dependencies(nrv_no_sanitize_tests ${tests})
  endif()
  string(REPLACE ";" "\n" text "${tests}")
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/no_sanitize_tests.txt CONTENT "${text}\n")
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL nrv_no_sanitize_finish)
