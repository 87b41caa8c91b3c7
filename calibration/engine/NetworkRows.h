#pragma once
// The rows of a data matrix to and from the blocks of the network kernels (NetworkKernels.h): the four
// S-parameters of each row, in the block's order.
#include <algorithm>
#include <complex>
#include <cstddef>
#include <cstdint>

#include "Calibration.h"
#include "ComplexMatrix.h"
#include "NetworkKernels.h"

// Data columns of S11, S21, S12, S22 (re; im follows), in the order of SNetworkBlock.
constexpr unsigned kNetworkColumns[4] = {DATA_COL_S11, DATA_COL_S21, DATA_COL_S12, DATA_COL_S22};

// Rows r0 ... r0 + n - 1 (n ≥ 1) into io; a short block repeats its last row, so that the kernels always see
// a whole block.
inline void GatherNetworkRows(const SDataMatrixView& data, std::size_t r0, unsigned n, SNetworkBlock& io)
{
    for (unsigned k = 0; k < 8; ++k) {
        const double* from = data.columns[kNetworkColumns[k / 2] + k % 2] + r0 * data.stride;
        double* to = io.s[k];
        if (data.stride == 1)
            std::copy(from, from + n, to);
        else
            for (unsigned j = 0; j < n; ++j)
                to[j] = from[j * data.stride];
        std::fill(to + n, to + kNetworkBlock, to[n - 1]);
    }
}

// The first n rows of io back into rows r0 ... r0 + n - 1 of the matrix.
inline void ScatterNetworkRows(const SNetworkBlock& io, unsigned n, const SDataMatrixView& data, std::size_t r0)
{
    for (unsigned k = 0; k < 8; ++k) {
        double* to = data.columns[kNetworkColumns[k / 2] + k % 2] + r0 * data.stride;
        const double* from = io.s[k];
        if (data.stride == 1)
            std::copy(from, from + n, to);
        else
            for (unsigned j = 0; j < n; ++j)
                to[j * data.stride] = from[j];
    }
}

// Rows r0 ... r0 + kNetworkBlock - 1 of a matrix whose rows lie side by side (stride 1), where they are.
inline SNetworkRows MatrixNetworkRows(const SDataMatrixView& data, std::size_t r0)
{
    SNetworkRows r;
    for (unsigned k = 0; k < 8; ++k)
        r.s[k] = data.columns[kNetworkColumns[k / 2] + k % 2] + r0;
    return r;
}

// Row j of a block as an S-matrix, and back.
template <class B>
CSParamMatrix NetworkRowS(const B& b, unsigned j)
{
    return CSParamMatrix({b.s[0][j], b.s[1][j]}, {b.s[2][j], b.s[3][j]}, {b.s[4][j], b.s[5][j]},
                         {b.s[6][j], b.s[7][j]});
}
template <class B>
void SetNetworkRowS(const CComplexMatrix& s, B& b, unsigned j)
{
    const std::complex<double> v[4] = {s[0][0], s[1][0], s[0][1], s[1][1]};
    for (unsigned k = 0; k < 4; ++k) {
        b.s[2 * k][j] = v[k].real();
        b.s[2 * k + 1][j] = v[k].imag();
    }
}

class CNetworkCorrection;
class CConversionZ;
// The steps (the corrections in their order, then the conversion when given) over the rows of a matrix, block by
// block: each block is read from the matrix once and written back once whatever the number of steps (where the
// rows lie side by side, read by the first step itself and, with two steps or more, written by the last; else
// through a copy). Each step has taken the rows (BeginRows). A step that met a row without a number logs it once,
// in the order of the steps.
void RunNetworkPass(const SDataMatrixView* data, CNetworkCorrection* const* corrections, std::size_t count,
                    const CConversionZ* conversion);
