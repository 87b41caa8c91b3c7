#pragma once
#include <cstddef>

// A view of a measured-data matrix as the calibration path holds it: one row per frequency point, column 0
// the frequency in MHz, then blocks of six columns per port (reflection, transmission, reference ratio as
// real and imaginary parts). The view does not own the numbers; the caller keeps them alive while it is used.
// Column c of row r lives at columns[c][r * stride], so both a matrix of column vectors (stride 1) and a
// row-major array (columns[c] = base + c, stride = column count) can be viewed.
//
// Column 0 of the path's matrices is a piece of a sweep: `offset` is the piece's first point in the sweep,
// `fullSize` the sweep's point count. A matrix that is not a piece (`isPart` false) is a whole sweep.
struct SDataMatrixView {
    double* const* columns = nullptr;
    std::size_t cols = 0;
    std::size_t rows = 0;
    std::size_t stride = 1;
    bool isPart = true;
    std::size_t offset = 0;
    std::size_t fullSize = 0;

    double& At(std::size_t row, std::size_t col) const { return columns[col][row * stride]; }
    double* Column(std::size_t col) const { return columns[col]; }
};
