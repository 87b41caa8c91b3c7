#pragma once
#include <cstdint>

// The data path's kernels of the network corrections and of the reference-impedance conversion: blocks of rows
// as arrays of parts, with the written-out arithmetic of the point-by-point rules (CascadeNetworks, DeembedLeft,
// DeembedRight, CConversionZ::Renormalise) in their order of operations, so that every row they mark done holds the
// rules' bits. A row not marked done (a value that is not finite, or a quotient the branch-free division leaves to
// the library's) is the caller's to form by the rule itself.

// Rows per block; a block is always whole (the caller pads a short one), so that the loops have a fixed count.
constexpr unsigned kNetworkBlock = 64;

// S11, S21, S12, S22 of the rows of a block: real part at [2k], imaginary at [2k + 1].
struct SNetworkBlock {
    double s[8][kNetworkBlock];
};

// Where the kernels read or write the rows of a block, in the order of SNetworkBlock, each array from the
// block's first row on: a block's own arrays, or a matrix's columns themselves where its rows lie side by side
// (no copy into a block and back).
struct SNetworkRows {
    double* s[8];
};
inline SNetworkRows RowsOf(SNetworkBlock& b)
{
    SNetworkRows r;
    for (unsigned k = 0; k < 8; ++k)
        r.s[k] = b.s[k];
    return r;
}

// The rows M of in become D in out with N followed by D equal to M (port1), or D followed by N (not port1);
// embedding: N followed by M, or M followed by N. done[j] is 1 where row j of out holds the result (flags as wide
// as the values, so that the loops need no packing); the result is whether every row is done (the usual case,
// told without a second loop over the flags). in and out do not overlap.
bool RemoveNetworkBlock(bool port1, const SNetworkBlock& N, const SNetworkRows& in, const SNetworkRows& out,
                        std::int64_t* done);
bool EmbedNetworkBlock(bool port1, const SNetworkBlock& N, const SNetworkRows& in, const SNetworkRows& out,
                       std::int64_t* done);

// The rows of in renormalised into out with the reflection coefficients g1, g2 and the wave ratios r12 = a2 / a1,
// r21 = a1 / a2 (a = sqrt(1 - g^2)); done and the result as above.
bool RenormaliseBlock(double g1, double g2, double r12, double r21, const SNetworkRows& in, const SNetworkRows& out,
                      std::int64_t* done);
