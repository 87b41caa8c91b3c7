/*
 * Element access and 2x2 helpers for complex matrices. Row access reports an out-of-range row
 * through CAL_ASSERT_TEXT and hands back the last row, or a per-thread scratch row when the matrix
 * is empty, so callers keep running without indexing past the end. The free functions read
 * S-parameters by two-digit index, convert between S and T forms, and invert and multiply 2x2
 * matrices in place. They also move S11, S21, S22 and S12 between a data-matrix row and a matrix.
 * The in-place 2x2 routines copy all four elements first, so each output uses only the original
 * values.
 */
#include "ComplexMatrix.h"

#include "CalAssert.h"

namespace {
const char* kSource = "CalLibrary";
std::vector<cplx>& ScratchRow()
{
    // Two-element row handed out when an empty matrix is indexed; writes to it stay visible only
    // to later fallbacks on the same thread.
    thread_local std::vector<cplx> row(2);
    return row;
}
}  // namespace

std::vector<cplx>& CComplexMatrix::operator[](unsigned row)
{
    if (!CAL_ASSERT_TEXT(row < mtrx.size(), "row<mtrx.size()", kSource, "CComplexMatrix", "operator[]"))
        return mtrx.empty() ? ScratchRow() : mtrx.back();
    return mtrx[row];
}

const std::vector<cplx>& CComplexMatrix::operator[](unsigned row) const
{
    if (!CAL_ASSERT_TEXT(row < mtrx.size(), "row<mtrx.size()", kSource, "CComplexMatrix", "operator[]"))
        return mtrx.empty() ? ScratchRow() : mtrx.back();
    return mtrx[row];
}

void CComplexMatrix::SetValue(unsigned absIndex, const cplx& value)
{
    if (!CAL_ASSERT_TEXT(!mtrx.empty() && Cols(), "mtrx.size()", kSource, "CComplexMatrix", "SetValue"))
        return;
    const unsigned cols = Cols();
    if (!CAL_ASSERT_TEXT(absIndex < mtrx.size() * cols, "absIndex < mtrx.size() * mtrx[0].size()", kSource,
                         "CComplexMatrix", "SetValue"))
        return;
    // Example with 2 columns: absIndex 3 gives r = 1, c = 1, and absIndex 2 gives r = 0, c = 1;
    // the r check skips an index whose row would fall past the last row.
    const unsigned r = absIndex % cols, c = absIndex / cols;
    if (r < mtrx.size())
        mtrx[r][c] = value;
}

cplx CComplexMatrix::GetValue(unsigned absIndex) const
{
    const unsigned cols = Cols();
    // Empty matrices and out-of-range indices give 0 here instead of being reported as SetValue
    // does.
    if (mtrx.empty() || !cols || absIndex >= mtrx.size() * cols)
        return {};
    const unsigned r = absIndex % cols, c = absIndex / cols;
    return r < mtrx.size() ? mtrx[r][c] : cplx();
}

cplx GetSParam(const CComplexMatrix& matrix, unsigned ij)
{
    // Example: ij 21 gives row 1, column 0, the S21 element.
    return matrix[ij / 10 - 1][ij % 10 - 1];
}

void SetSParam(CComplexMatrix& matrix, unsigned ij, const cplx& value)
{
    matrix[ij / 10 - 1][ij % 10 - 1] = value;
}

cplx Determinant2x2(const CComplexMatrix& m)
{
    return m[0][0] * m[1][1] - m[1][0] * m[0][1];
}

void ConvertSToT(CComplexMatrix& m)
{
    const cplx s11 = m[0][0], s12 = m[0][1], s21 = m[1][0], s22 = m[1][1];
    const cplx det = s11 * s22 - s21 * s12;
    // T11 = -det/S21, T12 = S11/S21, T21 = -S22/S21, T22 = 1/S21; ConvertTToS maps these back to
    // the same S.
    m[0][0] = -det / s21;
    m[0][1] = s11 / s21;
    m[1][0] = -s22 / s21;
    m[1][1] = 1.0 / s21;
}

void ConvertTToS(CComplexMatrix& m)
{
    const cplx t11 = m[0][0], t12 = m[0][1], t21 = m[1][0], t22 = m[1][1];
    const cplx det = t11 * t22 - t21 * t12;
    m[0][0] = t12 / t22;
    m[0][1] = det / t22;
    m[1][0] = 1.0 / t22;
    m[1][1] = -t21 / t22;
}

void InvertMatrix2x2(CComplexMatrix& m)
{
    const cplx a = m[0][0], b = m[0][1], c = m[1][0], d = m[1][1];
    const cplx det = a * d - c * b;
    // Adjugate over determinant, for example [[2,0],[0,4]] becomes [[0.5,0],[0,0.25]].
    m[0][0] = d / det;
    m[0][1] = -b / det;
    m[1][0] = -c / det;
    m[1][1] = a / det;
}

void MultiplyMatrix2x2(CComplexMatrix& a, const CComplexMatrix& b)
{
    const cplx a11 = a[0][0], a12 = a[0][1], a21 = a[1][0], a22 = a[1][1];
    // b must be a different matrix from a, since b's first row is read again after a[0][0] is
    // overwritten.
    a[0][0] = a11 * b[0][0] + a12 * b[1][0];
    a[0][1] = a11 * b[0][1] + a12 * b[1][1];
    a[1][0] = a21 * b[0][0] + a22 * b[1][0];
    a[1][1] = a21 * b[0][1] + a22 * b[1][1];
}

void GetMatrixOffsetAndSize(const SDataMatrixView* matrix, unsigned& offset, unsigned& size, unsigned& fullSize)
{
    if (!CAL_ASSERT_TEXT(matrix, "pMatrix", kSource, "", "GetMatrixOffsetAndSize")) {
        offset = size = fullSize = 0;
        return;
    }
    size = unsigned(matrix->rows);
    // A partial view carries its own offset within the full sweep; a whole view starts at 0 and
    // its size is the sweep size.
    if (matrix->isPart) {
        offset = unsigned(matrix->offset);
        fullSize = unsigned(matrix->fullSize);
    } else {
        offset = 0;
        fullSize = size;
    }
}

void GetSMatrixFromDouble(const SDataMatrixView* source, CComplexMatrix& s, unsigned row)
{
    if (!CAL_ASSERT_TEXT(source && source->cols >= 11, "pSource->Cols() >= 11", kSource, "",
                         "GetSMatrixFromDouble"))
        return;
    // Columns 0, 5 and 6 are neither read here nor written by GetDoubleMatrixFromS.
    s[0][0] = {source->At(row, 1), source->At(row, 2)};
    s[1][0] = {source->At(row, 3), source->At(row, 4)};
    s[1][1] = {source->At(row, 7), source->At(row, 8)};
    s[0][1] = {source->At(row, 9), source->At(row, 10)};
}

void GetDoubleMatrixFromS(const CComplexMatrix& s, const SDataMatrixView* dest, unsigned row)
{
    if (!CAL_ASSERT_TEXT(dest && dest->cols >= 11, "pDest->Cols() >= 11", kSource, "", "GetDoubleMatrixFromS"))
        return;
    const cplx v[4] = {s[0][0], s[1][0], s[1][1], s[0][1]};
    // Same column layout as GetSMatrixFromDouble, so a row written here reads back unchanged; each
    // pair holds the real part and then the imaginary part.
    const unsigned col[4] = {1, 3, 7, 9};
    for (int k = 0; k < 4; ++k) {
        dest->At(row, col[k]) = v[k].real();
        dest->At(row, col[k] + 1) = v[k].imag();
    }
}
