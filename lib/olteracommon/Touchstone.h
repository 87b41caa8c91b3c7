#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Touchstone network files (versions 1.x and 2.0, one- and two-port) and plain number-table files.
//
// A network table holds one row per frequency point: column 0 the frequency in hertz, then the pairs
// (real, imaginary) of S11 for a one-port file (3 columns), or of S11, S21, S12, S22 for a two-port file
// (9 columns), whatever order, format and unit the file used.

namespace SVCore {

// Dense row-major table of doubles.
class CDoubleTable {
public:
    CDoubleTable() = default;
    CDoubleTable(std::size_t rows, std::size_t cols) : m_nRows(rows), m_nCols(cols), m_vData(rows * cols, 0.0) {}

    std::size_t Rows() const { return m_nRows; }
    std::size_t Cols() const { return m_nCols; }
    bool Empty() const { return m_nRows == 0 || m_nCols == 0; }

    double& operator()(std::size_t row, std::size_t col) { return m_vData[row * m_nCols + col]; }
    double operator()(std::size_t row, std::size_t col) const { return m_vData[row * m_nCols + col]; }
    double* Row(std::size_t row) { return m_vData.data() + row * m_nCols; }
    const double* Row(std::size_t row) const { return m_vData.data() + row * m_nCols; }

    void Resize(std::size_t rows, std::size_t cols)
    {
        m_nRows = rows;
        m_nCols = cols;
        m_vData.assign(rows * cols, 0.0);
    }
    void Clear() { Resize(0, 0); }
    // Takes ready row-major data (its size must be rows * cols).
    void Assign(std::size_t rows, std::size_t cols, std::vector<double>&& data);
    const std::vector<double>& Data() const { return m_vData; }

private:
    std::size_t m_nRows = 0;
    std::size_t m_nCols = 0;
    std::vector<double> m_vData;
};

// What a Touchstone file said about itself.
struct STouchstoneInfo {
    int version = 1;                 // 1 for 1.x files, 2 for files with [Version] 2.0
    unsigned ports = 0;              // 1 or 2
    char parameter = 'S';            // parameter kind of the file ('S', 'Y' or 'Z'; the table always holds S)
    std::string format = "MA";       // "RI", "MA" or "DB" as the file stored the pairs
    double frequencyUnit = 1e9;      // hertz per frequency unit of the file
    double referenceImpedance = 50;  // R of the option line (first port's reference for 2.0 [Reference])
    std::vector<double> portReferences;  // one per port
    std::vector<std::string> comments;   // comment texts without their '!', in file order (the first 1000)
    std::size_t noisePoints = 0;         // noise-parameter rows found (not part of the network table)
};

// Result codes of the readers and the writer.
enum ETouchstoneResult {
    TS_OK = 0,
    TS_ERROR_FILE = -1,         // cannot open, read or write the file
    TS_ERROR_FORMAT = -2,       // not a valid file: bad option line, bad number, truncated record, ...
    TS_ERROR_UNSUPPORTED = -3,  // valid but not handled: more than two ports, H/G parameters, mixed mode
    TS_ERROR_NO_DATA = -4,      // no data rows
};

// Reads a Touchstone file. The port count comes from [Number of Ports] (2.0), else from the extension
// ".s1p"/".s2p", else from the width of the first data line. Noise parameters of a two-port file are not
// part of the table; when `noise` is given it receives them, one row per point: frequency in Hz, minimum
// noise figure in dB, magnitude and angle (degrees) of the optimum source reflection, normalised noise
// resistance. On failure `out` is left empty and `error` (when given) says what and where.
int LoadTouchstone(const char* path, CDoubleTable& out, STouchstoneInfo* info = nullptr,
                   CDoubleTable* noise = nullptr, std::string* error = nullptr);
inline int LoadTouchstone(const std::string& path, CDoubleTable& out, STouchstoneInfo* info = nullptr,
                          CDoubleTable* noise = nullptr, std::string* error = nullptr)
{
    return LoadTouchstone(path.c_str(), out, info, noise, error);
}

// The text of a file as LoadTouchstone reads it (a regular file within the size bound), the port count its
// name gives (0 none), and the file's device and inode, which tell it from other files whatever path names it.
struct STouchstoneText {
    std::string text;
    unsigned portsHint = 0;
    std::uint64_t device = 0, inode = 0;
};
bool ReadTouchstoneText(const char* path, STouchstoneText& out, std::string* error = nullptr);

// The same from text in memory; `portsHint` 0 lets the reader decide (from keywords or the first data line).
int ParseTouchstone(std::string_view text, unsigned portsHint, CDoubleTable& out, STouchstoneInfo* info = nullptr,
                    CDoubleTable* noise = nullptr, std::string* error = nullptr);

// Writes a table of 3 (one-port) or 9 (two-port) columns as a Touchstone 1.1 file: the title as comment
// lines, the option line "# Hz S RI R 50", one row per line in shortest round-trip form, then the noise
// rows of `noise` (5 columns, as LoadTouchstone gives them) when given for a two-port table. The file is
// written to a temporary file beside it and renamed into place, so a failed write keeps the old file.
int SaveTouchstone(const char* path, const CDoubleTable& data, const char* title = nullptr,
                   const CDoubleTable* noise = nullptr);
inline int SaveTouchstone(const std::string& path, const CDoubleTable& data, const std::string& title,
                          const CDoubleTable* noise = nullptr)
{
    return SaveTouchstone(path.c_str(), data, title.c_str(), noise);
}

// A two-port table row (frequency, then S11, S21, S12, S22 as real and imaginary pairs) renormalised in place from
// one real reference to another on each port, given per port as g = (new - old) / (new + old): S' = A^-1 (S - G)
// (I - G S)^-1 A, power waves. A file's data read at its own R are so brought to the impedance they are used at.
void RenormaliseTwoPortRow(double* row, double g1, double g2);

// Reads a plain number table: one row per line, numbers separated by blanks, tabs, commas or semicolons;
// empty lines and lines starting with '!', '#', ';' or "//" are skipped, as is anything after '!' on a
// line. Every row must have the same number of values. `flags` is reserved (pass 0).
// Results as for LoadTouchstone.
int LoadCustomMatrixFromFile(const char* path, CDoubleTable& out, unsigned flags = 0, std::string* error = nullptr);
int ParseCustomMatrix(std::string_view text, CDoubleTable& out, unsigned flags = 0, std::string* error = nullptr);

}  // namespace SVCore
