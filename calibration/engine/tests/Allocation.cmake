# A repeated Apply allocates nothing: this program counts every heap allocation (it replaces operator new).
sarvena_test(calibration_allocation_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AllocationTests.cpp
  LIBS CalibrationEngine)
