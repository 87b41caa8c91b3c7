# The correction kernels: vectorised and portable loops against each other.
sarvena_test(calibration_kernel_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CorrectionKernelTests.cpp
  LIBS CalibrationEngine)
