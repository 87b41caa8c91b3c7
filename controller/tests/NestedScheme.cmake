# Nested schemes: the built-in classes, the port modules and the nested scheme module.
sarvena_plugin(ctl_test_Memo SOURCES ${CMAKE_CURRENT_LIST_DIR}/plugins/TestMemo.cpp LIBS Nexolin OlteraCommon Platform
               OUTPUT_DIR ${CONTROLLER_TEST_PLUGIN_DIR})
target_include_directories(ctl_test_Memo PRIVATE ${CMAKE_CURRENT_LIST_DIR}/plugins)

sarvena_test(nested_scheme_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SchemePortTests.cpp ${CMAKE_CURRENT_LIST_DIR}/NestedSchemeTests.cpp
  LIBS Controller Nexolin OlteraCommon Platform)
target_compile_definitions(nested_scheme_tests PRIVATE CONTROLLER_TEST_PLUGIN_DIR="${CONTROLLER_TEST_PLUGIN_DIR}")
add_dependencies(nested_scheme_tests ctl_test_Memo ${CONTROLLER_TEST_PLUGINS})
