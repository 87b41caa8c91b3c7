#pragma once
#include <cmath>
#include <complex>
#include <vector>

#include "DataMatrix.h"

using cplx = std::complex<double>;

// Both parts finite.
inline bool IsFinite(const cplx& v)
{
    return std::isfinite(v.real()) && std::isfinite(v.imag());
}

// Dense complex matrix: a vector of rows of equal length, all elements 0 at construction.
class CComplexMatrix {
public:
    CComplexMatrix(unsigned rows = 0, unsigned cols = 0) : mtrx(rows, std::vector<cplx>(cols)) {}
    virtual ~CComplexMatrix() = default;
    CComplexMatrix(const CComplexMatrix&) = default;
    CComplexMatrix& operator=(const CComplexMatrix&) = default;

    unsigned Rows() const { return unsigned(mtrx.size()); }
    unsigned Cols() const { return mtrx.empty() ? 0 : unsigned(mtrx[0].size()); }

    // The row; a row out of range is reported and the last row (or a scratch row) is given.
    std::vector<cplx>& operator[](unsigned row);
    const std::vector<cplx>& operator[](unsigned row) const;

    // Element by absolute index in column-major order: row absIndex mod cols, column absIndex div cols.
    void SetValue(unsigned absIndex, const cplx& value);
    cplx GetValue(unsigned absIndex) const;

protected:
    std::vector<std::vector<cplx>> mtrx;
};

// 2x2 S-parameter matrix.
class CSParamMatrix : public CComplexMatrix {
public:
    CSParamMatrix() : CComplexMatrix(2, 2) {}
    CSParamMatrix(const cplx& s11, const cplx& s21, const cplx& s12, const cplx& s22) : CComplexMatrix(2, 2)
    {
        mtrx[0][0] = s11;
        mtrx[1][0] = s21;
        mtrx[0][1] = s12;
        mtrx[1][1] = s22;
    }
    CSParamMatrix(const CSParamMatrix&) = default;
    CSParamMatrix& operator=(const CSParamMatrix&) = default;

    cplx& S(unsigned i, unsigned j) { return mtrx[i - 1][j - 1]; }  // 1-based, as S11..S22
    const cplx& S(unsigned i, unsigned j) const { return mtrx[i - 1][j - 1]; }
};

// Element by two-digit index ij (11, 12, 21, 22).
cplx GetSParam(const CComplexMatrix& matrix, unsigned ij);
void SetSParam(CComplexMatrix& matrix, unsigned ij, const cplx& value);

// 2x2 operations; they divide without testing (a zero S21, T22 or determinant gives inf/NaN elements).
cplx Determinant2x2(const CComplexMatrix& m);
void ConvertSToT(CComplexMatrix& m);
void ConvertTToS(CComplexMatrix& m);
void InvertMatrix2x2(CComplexMatrix& m);
void MultiplyMatrix2x2(CComplexMatrix& a, const CComplexMatrix& b);  // a := a * b

// Offset of the piece in its sweep, its point count and the sweep's point count.
void GetMatrixOffsetAndSize(const SDataMatrixView* matrix, unsigned& offset, unsigned& size, unsigned& fullSize);

// S11, S21, S22, S12 of one data row (columns 1-2, 3-4, 7-8, 9-10) and back.
void GetSMatrixFromDouble(const SDataMatrixView* source, CComplexMatrix& s, unsigned row);
void GetDoubleMatrixFromS(const CComplexMatrix& s, const SDataMatrixView* dest, unsigned row);
