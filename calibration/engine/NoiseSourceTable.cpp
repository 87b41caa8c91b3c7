/*
 * Reads a noise source's excess-noise-ratio table from a file or from text, checks every row, and
 * only then replaces the held frequency and ratio columns. Load and Parse both pass the reader's
 * result to Take. Take turns reader errors into this table's codes and leaves the checks to
 * Validate. Any failure keeps the previous table.
 */
#include "NoiseSourceTable.h"

#include <algorithm>
#include <cmath>

#include "Interpolation.h"
#include "Touchstone.h"

namespace {
// Result codes not listed here, whatever the reader returns, count as a format error.
int FromTableResult(int r)
{
    switch (r) {
    case SVCore::TS_OK:
        return CNoiseSourceTable::NGD_OK;
    case SVCore::TS_ERROR_FILE:
        return CNoiseSourceTable::NGD_ERROR_FILE;
    case SVCore::TS_ERROR_NO_DATA:
        return CNoiseSourceTable::NGD_ERROR_NO_DATA;
    default:
        return CNoiseSourceTable::NGD_ERROR_FORMAT;
    }
}

void SetError(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
}

// Checks the table and takes its first two columns.
int Validate(const SVCore::CDoubleTable& t, std::vector<double>& freq, std::vector<double>& enr, std::string* error)
{
    if (t.Rows() == 0) {
        SetError(error, "no data");
        return CNoiseSourceTable::NGD_ERROR_NO_DATA;
    }
    if (t.Cols() < 2) {
        SetError(error, "a row holds " + std::to_string(t.Cols()) + " value where frequency and ratio are expected");
        return CNoiseSourceTable::NGD_ERROR_COLUMNS;
    }
    freq.resize(t.Rows());
    enr.resize(t.Rows());
    // The first failing row ends the check, so `error` names only that row, counted from 1.
    for (std::size_t r = 0; r < t.Rows(); ++r) {
        freq[r] = t(r, 0);
        enr[r] = t(r, 1);
        const std::string where = "row " + std::to_string(r + 1) + ": ";
        if (!std::isfinite(freq[r]) || !std::isfinite(enr[r])) {
            SetError(error, where + "a value that is not a finite number");
            return CNoiseSourceTable::NGD_ERROR_VALUE;
        }
        if (freq[r] < 0) {
            SetError(error, where + "negative frequency");
            return CNoiseSourceTable::NGD_ERROR_VALUE;
        }
        if (std::fabs(enr[r]) > CNoiseSourceTable::kMaxENRdB) {
            SetError(error, where + "excess noise ratio out of range");
            return CNoiseSourceTable::NGD_ERROR_VALUE;
        }
    }
    // The first two rows set the direction, and every later step must keep it strictly: 100, 200,
    // 200 fails at row 3. A single row needs no order.
    if (freq.size() > 1) {
        const bool rising = freq[1] > freq[0];
        for (std::size_t r = 1; r < freq.size(); ++r) {
            if (rising ? freq[r] > freq[r - 1] : freq[r] < freq[r - 1])
                continue;
            SetError(error, "row " + std::to_string(r + 1) + ": frequencies neither rise nor fall strictly");
            return CNoiseSourceTable::NGD_ERROR_FREQUENCIES;
        }
    }
    return CNoiseSourceTable::NGD_OK;
}
}  // namespace

int CNoiseSourceTable::Load(const std::string& path, std::string* error)
{
    SVCore::CDoubleTable t;
    const int r = SVCore::LoadCustomMatrixFromFile(path.c_str(), t, 0, error);
    return Take(r, t, error);
}

int CNoiseSourceTable::Parse(std::string_view text, std::string* error)
{
    SVCore::CDoubleTable t;
    const int r = SVCore::ParseCustomMatrix(text, t, 0, error);
    return Take(r, t, error);
}

int CNoiseSourceTable::Take(int readResult, const SVCore::CDoubleTable& t, std::string* error)
{
    if (readResult != SVCore::TS_OK)
        return FromTableResult(readResult);
    // Validate fills local vectors, and swapping them in only after success is what keeps the old
    // table on any failure.
    std::vector<double> freq, enr;
    const int v = Validate(t, freq, enr, error);
    if (v != NGD_OK)
        return v;
    m_vFrequency.swap(freq);
    m_vENR.swap(enr);
    return NGD_OK;
}

double CNoiseSourceTable::ENRdB(double frequencyMHz, bool* outside) const
{
    return GetInterpolationValue(m_vFrequency, m_vENR, frequencyMHz, outside);
}

bool CNoiseSourceTable::Covers(double frequencyMHz) const
{
    if (m_vFrequency.empty() || !std::isfinite(frequencyMHz))
        return false;
    // One row means no range to test, so any finite frequency is covered.
    if (m_vFrequency.size() == 1)
        return true;  // one row: the source's ratio given as one value for every frequency
    // minmax also handles a falling table, whose front holds the highest frequency.
    const auto [lo, hi] = std::minmax(m_vFrequency.front(), m_vFrequency.back());
    // The tolerance grows with the frequency: 5e-6 MHz at 5000 MHz, and 1e-9 MHz for anything
    // below 1 MHz. A value rounded just past an end still counts as covered.
    const double tol = 1e-9 * std::max(1.0, std::fabs(frequencyMHz));
    return frequencyMHz >= lo - tol && frequencyMHz <= hi + tol;
}

void CNoiseSourceTable::Clear()
{
    m_vFrequency.clear();
    m_vENR.clear();
}
