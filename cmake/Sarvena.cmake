# Helpers shared by every folder.

# The test programs share one precompiled header of GoogleTest and the standard library (built once by
# sarvena_test_pch, whose flags match a test program's): parsing them was a good part of each test's compile.
function(sarvena_test_pch)
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/sarvena_test_pch.cpp CONTENT "")
  add_executable(sarvena_test_pch EXCLUDE_FROM_ALL ${PROJECT_BINARY_DIR}/sarvena_test_pch.cpp)
  target_link_libraries(sarvena_test_pch PRIVATE GTest::gtest GTest::gtest_main Threads::Threads Qt6::Core)
  target_compile_options(sarvena_test_pch PRIVATE ${SARVENA_TEST_OPTIMIZE})
  target_precompile_headers(sarvena_test_pch PRIVATE ${PROJECT_SOURCE_DIR}/cmake/testsupport/TestPch.h)
endfunction()
sarvena_test_pch()

# sarvena_test(<name> SOURCES ... LIBS ...): one GoogleTest executable, registered with CTest.
# Tests run with the folder root moved into the build tree and the headless Qt platform (TestEnvironment.cpp).
# SERIAL: end-to-end runs of a simulated bench that CTest runs alone, not beside the rest of the suite.
function(sarvena_test name)
  cmake_parse_arguments(T "SERIAL" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${PROJECT_SOURCE_DIR}/cmake/TestEnvironment.cpp)
  target_precompile_headers(${name} REUSE_FROM sarvena_test_pch)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/testsupport)
  target_compile_definitions(${name} PRIVATE
    SARVENA_TEST_ROOT="${PROJECT_BINARY_DIR}/testroot/${name}"
    SARVENA_TEST_PLUGIN_DIR="${SARVENA_PLUGIN_DIR}")
  # Test programs are compile-bound: their own sources build without optimisation, the code under test keeps
  # the build's flags (it is in the libraries and plug-ins the test links).
  target_compile_options(${name} PRIVATE ${SARVENA_TEST_OPTIMIZE})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  if(T_SERIAL)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 RUN_SERIAL TRUE)
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
  endif()
endfunction()

# sarvena_plugin(<name> SOURCES ... LIBS ...): a plug-in shared object in the plug-in folder.
function(sarvena_plugin name)
  cmake_parse_arguments(P "" "OUTPUT_DIR" "SOURCES;LIBS" ${ARGN})
  if(NOT P_OUTPUT_DIR)
    set(P_OUTPUT_DIR ${SARVENA_PLUGIN_DIR})
    # What the host may load from its plug-in folder is part of the main job's build.
    set_property(GLOBAL APPEND PROPERTY SARVENA_MAIN_JOB_TARGETS ${name})
  endif()
  add_library(${name} MODULE ${P_SOURCES})
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  set_target_properties(${name} PROPERTIES
    PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${P_OUTPUT_DIR}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()
