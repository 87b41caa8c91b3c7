# Stress runs of the packet path's lock-free handshakes in the normal build (the thread sanitizer build
# swaps them for plain fences and mutexes, so only these runs judge them).
sarvena_test(packet_path_stress_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PacketPathStressTests.cpp
  LIBS Controller Nexolin OlteraCommon Platform)
target_compile_definitions(packet_path_stress_tests PRIVATE CONTROLLER_TEST_PLUGIN_DIR="${CONTROLLER_TEST_PLUGIN_DIR}")
