#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace SVCore {
class CDoubleTable;
}

// The excess noise ratio table of a noise source (.ngd file): one row per frequency, column 0 the frequency
// in MHz, column 1 the excess noise ratio in dB (further columns are ignored). The file is a plain number
// table; a file that cannot be such a table is refused as a whole, so a damaged file never becomes a
// calibration.
class CNoiseSourceTable {
public:
    enum EResult {
        NGD_OK = 0,
        NGD_ERROR_FILE = -1,        // cannot be read
        NGD_ERROR_FORMAT = -2,      // not a number table, rows of different widths
        NGD_ERROR_NO_DATA = -3,     // no rows
        NGD_ERROR_COLUMNS = -4,     // fewer than two columns
        NGD_ERROR_VALUE = -5,       // a value that is not finite, a negative frequency or an implausible ratio
        NGD_ERROR_FREQUENCIES = -6, // frequencies that neither rise nor fall strictly
    };
    // Largest excess noise ratio (in magnitude) a table may hold: anything beyond is a damaged or shifted
    // column (a frequency read as a ratio), not a noise source.
    static constexpr double kMaxENRdB = 100.0;

    // Reads the file; on failure the table keeps what it held and `error` (when given) says why and where.
    int Load(const std::string& path, std::string* error = nullptr);
    int Parse(std::string_view text, std::string* error = nullptr);

    bool Empty() const { return m_vFrequency.empty(); }
    std::size_t Rows() const { return m_vFrequency.size(); }
    const std::vector<double>& Frequencies() const { return m_vFrequency; }  // MHz
    const std::vector<double>& ENR() const { return m_vENR; }                // dB
    // The ratio in dB at a frequency in MHz, interpolated linearly; the end value outside the table
    // (*outside then true).
    double ENRdB(double frequencyMHz, bool* outside = nullptr) const;
    // Whether the table gives the ratio at a frequency in MHz (between its ends, within rounding; a table of
    // one row gives its value everywhere).
    bool Covers(double frequencyMHz) const;
    void Clear();

private:
    // The table just read (readResult: the reader's result) becomes this one when it is valid.
    int Take(int readResult, const SVCore::CDoubleTable& t, std::string* error);

    std::vector<double> m_vFrequency;
    std::vector<double> m_vENR;
};
