# Two-port calibrations (SOLT with its thru variants, TRL family), reference-impedance conversion and
# network corrections.
sarvena_test(calibration_twoport_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TwoPortTests.cpp ${CMAKE_CURRENT_LIST_DIR}/TRLTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/NetworkTests.cpp ${CMAKE_CURRENT_LIST_DIR}/GridModelTests.cpp
  LIBS CalibrationEngine)
