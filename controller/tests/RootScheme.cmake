# The root scheme with its profiles, and the scheme automation object.
sarvena_test(root_scheme_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RootSchemeTests.cpp ${CMAKE_CURRENT_LIST_DIR}/SchemeAutomationTests.cpp
  LIBS Controller Automation Nexolin OlteraCommon Platform PurgeProfCore)
target_compile_definitions(root_scheme_tests PRIVATE CONTROLLER_TEST_PLUGIN_DIR="${CONTROLLER_TEST_PLUGIN_DIR}")
