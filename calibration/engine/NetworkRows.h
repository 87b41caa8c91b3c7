#pragma once
// The rows of a data matrix to and from the blocks of the network kernels (NetworkKernels.h): the four
// S-parameters of each row, in the block's order.
#include <algorithm>
#include <cstddef>

#include "Calibration.h"
#include "NetworkKernels.h"

// Data columns of S11, S21, S12, S22 (re; im follows), in the order of SNetworkBlock.
constexpr unsigned kNetworkColumns[4] = {DATA_COL_S11, DATA_COL_S21, DATA_COL_S12, DATA_COL_S22};

// Rows r0 ... r0 + n - 1 (n ≥ 1) into io; a short block repeats its last row, so that the kernels always see
// a whole block.
inline void GatherNetworkRows(const SDataMatrixView& data, std::size_t r0, unsigned n, SNetworkBlock& io)
{
    for (unsigned j = 0; j < kNetworkBlock; ++j) {
        const std::size_t r = r0 + std::min(j, n - 1);
        for (unsigned k = 0; k < 4; ++k) {
            io.s[2 * k][j] = data.At(r, kNetworkColumns[k]);
            io.s[2 * k + 1][j] = data.At(r, kNetworkColumns[k] + 1);
        }
    }
}

// Row j of io back into row r of the matrix.
inline void ScatterNetworkRow(const SNetworkBlock& io, unsigned j, const SDataMatrixView& data, std::size_t r)
{
    for (unsigned k = 0; k < 4; ++k) {
        data.At(r, kNetworkColumns[k]) = io.s[2 * k][j];
        data.At(r, kNetworkColumns[k] + 1) = io.s[2 * k + 1][j];
    }
}
