# Mixer, source power, receiver and noise-figure calibrations.
set(CALIBRATION_SPECIAL_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/PowerTests.cpp ${CMAKE_CURRENT_LIST_DIR}/NoiseTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MixerTests.cpp)
if(TARGET Nexolin)
  list(APPEND CALIBRATION_SPECIAL_TEST_SOURCES ${CMAKE_CURRENT_LIST_DIR}/NoisePieceViewTests.cpp)
endif()
sarvena_test(calibration_special_tests SOURCES ${CALIBRATION_SPECIAL_TEST_SOURCES} LIBS CalibrationEngine)
