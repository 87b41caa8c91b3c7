/*
 * Reads and writes Touchstone network files and plain numeric matrices into CDoubleTable.
 * ReadWholeFile loads a regular file whole, and CParser walks it with CLineReader. Plain number
 * lines go through the one-pass NextNumbers; the rest go to option, keyword or ReadNumbers
 * handling. Each frequency point is assembled from one or more lines, converted to S parameters in
 * RI form with frequencies in Hz, and appended as a row of 3 (one port) or 9 (two ports) values.
 * Tables, noise rows and file information are handed out only when the whole text has parsed, and
 * SaveTouchstone writes the same row layout back.
 */
#include "Touchstone.h"
#include "TextHelpers.h"
#include "FormatArgs.h"
#include "Catalogue.h"

#include "FileUtil.h"
#include "InputLimits.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SVCore {

// A size that does not match rows × cols empties the table and leaves data where it was; otherwise
// the buffer is taken over without copying.
void CDoubleTable::Assign(std::size_t rows, std::size_t cols, std::vector<double>&& data)
{
    if (data.size() != rows * cols) {
        Clear();
        return;
    }
    m_nRows = rows;
    m_nCols = cols;
    m_vData = std::move(data);
}

namespace {

using cplx = std::complex<double>;

constexpr std::size_t kMaxFileSize = SInputLimits::kMaxFileBytes;
// Most numbers one line may carry; a longer line leaves the fast path and ReadNumbers reports the
// limit.
constexpr std::size_t kMaxLineNumbers = 64;
// Comment texts kept per file: a file of nothing but "!" lines would otherwise hold a string per line (a 64 MB
// file took a gigabyte).
constexpr std::size_t kMaxComments = 1000;

// to_chars without a format writes the shortest text that reads back as the same double, so saved
// values round-trip; 40 bytes hold any such text.
void AppendNumber(std::string& s, double v)
{
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    s.append(buf, r.ptr);
}

// Fills text with the file's bytes and, when asked, its stat. Each failure comes before text is
// touched and puts a message in the user's words into error.
bool ReadWholeFile(const char* path, std::string& text, std::string* error, struct stat* file = nullptr)
{
    if (!path || !*path) {
        if (error)
            *error = TrSarvena("не указано имя файла");
        return false;
    }
    // O_NONBLOCK: opening a FIFO must not wait for a writer; only regular files are read.
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (error)
            *error = FormatArgs(TrSarvena("не удалось открыть файл \"%0\": %1"), path, SystemReasonText(errno).c_str());
        return false;
    }
    struct stat st {};
    // A failed fstat leaves st zeroed, which is not a regular file, so it is reported with the
    // not-a-regular-file text.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || std::size_t(st.st_size) > kMaxFileSize) {
        if (error)
            *error = std::string(path) + ": " +
                     (S_ISREG(st.st_mode) ? LimitText(kMaxFileSize, "байт") : std::string(TrSarvena("это не обычный файл")));
        ::close(fd);
        return false;
    }
    text.resize(std::size_t(st.st_size));
    std::size_t done = 0;
    // read may return fewer bytes than asked; the loop repeats until st_size bytes are in, retries
    // on EINTR, and stops at end of file or on another error.
    while (done < text.size()) {
        ssize_t n = ::read(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += std::size_t(n);
    }
    ::close(fd);
    text.resize(done);  // a file that shrank while read gives what was there
    if (file)
        *file = st;
    return true;
}

// Splits text into lines at "\n", "\r\n" or a lone "\r".
class CLineReader {
public:
    explicit CLineReader(std::string_view text) : m_p(text.data()), m_end(text.data() + text.size())
    {
        if (text.size() >= 3 && std::memcmp(m_p, "\xEF\xBB\xBF", 3) == 0)
            m_p += 3;  // UTF-8 byte order mark
    }
    // Gives the line without its terminator, and false at the end; a final terminator adds no
    // empty line, and an empty text gives no lines.
    bool Next(std::string_view& line)
    {
        if (m_p >= m_end)
            return false;
        ++m_nLine;
        // The search stops at the line's own end: a file of lone carriage returns (old Macintosh files) must
        // not be searched to its end for a line feed once per line.
        const char* e = m_p;
        while (e < m_end && *e != '\n' && *e != '\r')
            ++e;
        line = std::string_view(m_p, std::size_t(e - m_p));
        // CR LF is taken as one terminator, so a Windows file is not read with blank lines between
        // its lines.
        if (e < m_end && *e == '\r' && e + 1 < m_end && e[1] == '\n')
            ++e;
        m_p = e < m_end ? e + 1 : m_end;
        return true;
    }
    std::size_t LineNo() const { return m_nLine; }

    // Reads a plain data line in place, in the same pass that finds its end: blank-separated finite numbers up
    // to the line's end or a comment (commented tells whether the line had one; what follows "!" goes to
    // comment, when asked for). False, with nothing consumed, for any other line; Next then reads it as text.
    bool NextNumbers(double* values, std::size_t maxValues, std::size_t& count, bool& commented,
                     std::string* comment);

private:
    const char* m_p;
    const char* m_end;
    std::size_t m_nLine = 0;
};

inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }

// Strips blanks only (space, tab, form feed, vertical tab); CLineReader has already cut off the
// line ends.
std::string_view Trim(std::string_view s)
{
    std::size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && IsBlank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

// Only a line whose first non-blank byte can start a number is tried; comment lines, keywords,
// options and blank lines go straight to Next.
bool CLineReader::NextNumbers(double* values, std::size_t maxValues, std::size_t& count, bool& commented,
                              std::string* comment)
{
    const char* p = m_p;
    while (p < m_end && IsBlank(*p))
        ++p;
    if (p >= m_end || !(*p == '-' || *p == '+' || *p == '.' || (*p >= '0' && *p <= '9')))
        return false;
    auto ends = [](char c) { return c == '\n' || c == '\r' || c == '!'; };
    count = 0;
    for (;;) {
        while (p < m_end && IsBlank(*p))
            ++p;
        if (p >= m_end || ends(*p))
            break;
        // from_chars takes no leading '+', so it is skipped here.
        if (*p == '+')
            ++p;
        double v = 0;
        const auto r = std::from_chars(p, m_end, v);
        // A number that fails or is out of range, one value more than maxValues, an infinity or
        // NaN, or a number glued to other text ("1GHz") all give false with m_p unchanged; values
        // may then hold part of the line.
        if (r.ec != std::errc() || count == maxValues || !std::isfinite(v) ||
            (r.ptr < m_end && !IsBlank(*r.ptr) && !ends(*r.ptr)))
            return false;  // the text reader reports it
        values[count++] = v;
        p = r.ptr;
    }
    commented = p < m_end && *p == '!';
    if (commented) {
        const char* c = p + 1;
        while (p < m_end && *p != '\n' && *p != '\r')
            ++p;
        if (comment)
            *comment = Trim(std::string_view(c, std::size_t(p - c)));
    }
    // The line end is consumed as Next consumes it (CR LF, lone CR or LF) and m_nLine is counted,
    // so both readers stay in step and Fail names the right line.
    if (p < m_end && *p == '\r') {
        ++p;
        if (p < m_end && *p == '\n')
            ++p;
    } else if (p < m_end && *p == '\n') {
        ++p;
    }
    m_p = p;
    ++m_nLine;
    return true;
}

std::string Lower(std::string_view s)
{
    std::string r(s);
    for (char& c : r)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

// Reads the numbers of one line; false (with the offending token in `bad`) on text that is not a finite number.
// `extraSep` adds one more separator character besides blanks.
bool ReadNumbers(std::string_view line, double* values, std::size_t maxValues, std::size_t& count,
                 std::string& bad, char extraSep = ' ')
{
    // The default extraSep is itself a blank, so only a caller such as ParseCustomMatrix with ';'
    // adds a separator.
    count = 0;
    const char* p = line.data();
    const char* e = p + line.size();
    for (;;) {
        while (p < e && (IsBlank(*p) || *p == extraSep))
            ++p;
        if (p >= e)
            return true;
        // tok keeps the '+' so the reported token is the text as written.
        const char* tok = p;
        if (*p == '+')
            ++p;
        double v = 0;
        auto r = std::from_chars(p, e, v);
        p = r.ptr;
        // The bad token runs to the next separator, e.g. "1.5e" parses as 1.5 with 'e' left over
        // and is reported whole.
        if (r.ec != std::errc() || (p < e && !IsBlank(*p) && *p != extraSep) || !std::isfinite(v)) {
            const char* te = tok;
            while (te < e && !IsBlank(*te) && *te != extraSep)
                ++te;
            bad.assign(tok, std::size_t(te - tok));
            return false;
        }
        // The limit applies only once one valid number more than maxValues appears.
        if (count == maxValues) {
            bad = "(" + LimitText(maxValues, "значений в одной строке") + ")";
            return false;
        }
        values[count++] = v;
    }
}

enum class EFormat { RI, MA, DB };
enum class EMatrix { Full, Lower, Upper };

// Defaults are the format's own for a file without an option line: GHz, S, MA, 50 ohm. ports 0
// means not known yet, and expectedFreqs -1 means no [Number of Frequencies]. pendingReferences
// counts [Reference] values still to come on later lines.
struct SParseState {
    int version = 1;
    bool optionsSeen = false;
    double unit = 1e9;
    char param = 'S';
    EFormat format = EFormat::MA;
    double R = 50;
    unsigned ports = 0;
    bool order12_21 = false;
    EMatrix matrix = EMatrix::Full;
    long long expectedFreqs = -1;
    std::vector<double> references;
    std::size_t pendingReferences = 0;
};

// MA and DB angles are in degrees, and a DB magnitude is 20·log10 of the linear one; e.g.
// (-6.0206, 0) gives about 0.5 + 0i.
inline cplx ToComplex(double a, double b, EFormat f)
{
    switch (f) {
    case EFormat::RI:
        return {a, b};
    case EFormat::MA:
        return std::polar(a, b * (M_PI / 180.0));
    case EFormat::DB:
    default:
        return std::polar(std::pow(10.0, a / 20.0), b * (M_PI / 180.0));
    }
}

// One parse per object: Run fills its own row and noise vectors and moves them out at the end.
class CParser {
public:
    CParser(unsigned portsHint, STouchstoneInfo* info, CDoubleTable* noise, std::string* error)
        : m_pInfo(info), m_pNoise(noise), m_pError(error)
    {
        // A hint above 2 is dropped, so the port count comes from the keyword or the first data
        // line.
        m_S.ports = portsHint <= 2 ? portsHint : 0;
    }

    int Run(std::string_view text, CDoubleTable& out);

private:
    // Prefixes the current line number and returns code, so callers write return Fail(...).
    int Fail(int code, const std::string& what)
    {
        if (m_pError)
            *m_pError = "line " + std::to_string(m_Lines.LineNo()) + ": " + what;
        return code;
    }
    int ParseOptions(std::string_view line);
    int ParseKeyword(std::string_view line, bool& stop);
    int DataLine(const double* v, std::size_t n);
    int FinishRecord();
    int CheckPointLimit()
    {
        // The bounds count values at the widest rows (9 network, 5 noise) and are checked after
        // each data line.
        if (m_vRows.size() > SInputLimits::kMaxPoints * 9 || m_vNoise.size() > SInputLimits::kMaxPoints * 5)
            return Fail(TS_ERROR_UNSUPPORTED, LimitText(SInputLimits::kMaxPoints, "частотных точек"));
        return 0;
    }
    int CheckLastRow(std::size_t cols);
    // A point is its frequency and one (re, im) pair per parameter: 1 + 2 = 3 for one port, 1 + 8
    // = 9 for a full two-port matrix, and 1 + 6 = 7 for a lower or upper one.
    std::size_t RecordLength() const
    {
        if (m_S.ports == 1)
            return 3;
        return m_S.matrix == EMatrix::Full ? 9 : 7;
    }
    // A positive [Reference] value of that port, otherwise the option line's R.
    double Reference(unsigned port) const
    {
        if (port < m_S.references.size() && m_S.references[port] > 0)
            return m_S.references[port];
        return m_S.R;
    }

    STouchstoneInfo* m_pInfo;
    CDoubleTable* m_pNoise;
    std::string* m_pError;
    SParseState m_S;
    // Empty until Run hands it the text.
    CLineReader m_Lines{std::string_view()};
    std::vector<double> m_vRows;
    std::vector<double> m_vNoise;
    // The point being assembled across lines: m_nRecord of its values are in, at most
    // RecordLength(), which is 9.
    double m_Record[16] = {};
    std::size_t m_nRecord = 0;
    bool m_bNoise = false;
    bool m_bInInformation = false;
    // In the file's own unit, as written; compared before scaling to Hz.
    double m_dLastFrequency = 0;
};

int CParser::ParseOptions(std::string_view line)
{
    // The first option line counts; later ones are ignored as the format says.
    if (m_S.optionsSeen)
        return 0;
    m_S.optionsSeen = true;
    // Lower-cased so units and words match in any case.
    std::string s = Lower(line.substr(1));  // "#MHz" without a blank works as "# MHz"
    const char* p = s.c_str();
    bool expectR = false;
    for (;;) {
        while (*p && IsBlank(*p))
            ++p;
        if (!*p)
            break;
        const char* b = p;
        while (*p && !IsBlank(*p))
            ++p;
        std::string_view tok(b, std::size_t(p - b));
        // After a lone "r" the next token must be a positive finite number.
        if (expectR) {
            double r = 0;
            auto res = std::from_chars(tok.data(), tok.data() + tok.size(), r);
            if (res.ec != std::errc() || res.ptr != tok.data() + tok.size() || !(r > 0) || !std::isfinite(r))
                return Fail(TS_ERROR_FORMAT, "bad reference impedance in the option line");
            m_S.R = r;
            expectR = false;
            continue;
        }
        if (tok == "hz")
            m_S.unit = 1.0;
        else if (tok == "khz")
            m_S.unit = 1e3;
        else if (tok == "mhz")
            m_S.unit = 1e6;
        else if (tok == "ghz")
            m_S.unit = 1e9;
        else if (tok == "thz")
            m_S.unit = 1e12;
        else if (tok == "s" || tok == "y" || tok == "z")
            m_S.param = char(std::toupper(static_cast<unsigned char>(tok[0])));
        else if (tok == "h" || tok == "g")
            return Fail(TS_ERROR_UNSUPPORTED, "hybrid (H/G) parameters are not supported");
        else if (tok == "ri")
            m_S.format = EFormat::RI;
        else if (tok == "ma")
            m_S.format = EFormat::MA;
        else if (tok == "db")
            m_S.format = EFormat::DB;
        else if (tok == "r")
            expectR = true;
        else if (tok.size() > 1 && tok[0] == 'r') {
            // "R50" written without a blank
            double r = 0;
            // Parses from after the 'r'; any other word starting with 'r' lands here and is
            // reported as unknown.
            auto res = std::from_chars(tok.data() + 1, tok.data() + tok.size(), r);
            if (res.ec != std::errc() || res.ptr != tok.data() + tok.size() || !(r > 0) || !std::isfinite(r))
                return Fail(TS_ERROR_FORMAT, "unknown word in the option line: " + std::string(tok));
            m_S.R = r;
        } else
            return Fail(TS_ERROR_FORMAT, "unknown word in the option line: " + std::string(tok));
    }
    // An option line ending with R has no value for it.
    if (expectR)
        return Fail(TS_ERROR_FORMAT, "reference impedance missing after R in the option line");
    return 0;
}

int CParser::ParseKeyword(std::string_view line, bool& stop)
{
    // The text after ']' is the keyword's argument.
    std::size_t close = line.find(']');
    if (close == std::string_view::npos)
        return Fail(TS_ERROR_FORMAT, "keyword without ']'");
    std::string key;
    {
        // Lower case, inner blanks collapsed: "[Number  of Ports]" and "[number of ports]" are one keyword.
        std::string raw = Lower(Trim(line.substr(1, close - 1)));
        bool blank = false;
        for (char c : raw) {
            if (IsBlank(c)) {
                blank = true;
                continue;
            }
            if (blank && !key.empty())
                key += ' ';
            blank = false;
            key += c;
        }
    }
    std::string_view arg = Trim(line.substr(close + 1));

    // Between [Begin Information] and [End Information] every other keyword is ignored.
    if (m_bInInformation) {
        if (key == "end information")
            m_bInInformation = false;
        return 0;
    }
    if (key == "version") {
        // An argument starting with '2' (2.0, 2.1), or none, sets version 2; any other value is
        // refused.
        if (!arg.empty() && arg[0] != '2')
            return Fail(TS_ERROR_UNSUPPORTED, "unsupported Touchstone version " + std::string(arg));
        m_S.version = 2;
        return 0;
    }
    // Every other keyword needs [Version] first, so a file without it fails at its first keyword.
    if (m_S.version != 2)
        return Fail(TS_ERROR_FORMAT, "keyword [" + key + "] in a file without [Version] 2.0");

    // A whole integer followed by blanks only; "2.0" is refused because ".0" is left over.
    auto intArg = [&](long long& v) {
        auto r = std::from_chars(arg.data(), arg.data() + arg.size(), v);
        return r.ec == std::errc() && Trim(std::string_view(r.ptr, std::size_t(arg.data() + arg.size() - r.ptr))).empty();
    };
    if (key == "number of ports") {
        long long n = 0;
        if (!intArg(n) || n < 1)
            return Fail(TS_ERROR_FORMAT, "bad [Number of Ports]");
        if (n > 2)
            return Fail(TS_ERROR_UNSUPPORTED, "only one- and two-port files are supported");
        // Points read so far have the width of the port count they were read with.
        if ((!m_vRows.empty() || m_nRecord) && unsigned(n) != m_S.ports)
            return Fail(TS_ERROR_FORMAT, "[Number of Ports] changes the port count after network data");
        m_S.ports = unsigned(n);
    } else if (key == "two-port data order") {
        std::string a = Lower(arg);
        if (a == "12_21")
            m_S.order12_21 = true;
        else if (a == "21_12")
            m_S.order12_21 = false;
        else
            return Fail(TS_ERROR_FORMAT, "bad [Two-Port Data Order]");
    } else if (key == "number of frequencies") {
        long long n = 0;
        if (!intArg(n) || n < 1)
            return Fail(TS_ERROR_FORMAT, "bad [Number of Frequencies]");
        m_S.expectedFreqs = n;
    } else if (key == "number of noise frequencies") {
        // informative only
    } else if (key == "reference") {
        // Clears earlier values and expects one per port; the rest may follow on later lines,
        // which DataLine takes while pendingReferences is not zero.
        if (m_S.ports == 0)
            return Fail(TS_ERROR_FORMAT, "[Reference] before [Number of Ports]");
        m_S.references.clear();
        m_S.pendingReferences = m_S.ports;
        double v[kMaxLineNumbers];
        std::size_t n = 0;
        std::string bad;
        // More values than ports is refused; bad stays empty when only the count is wrong.
        if (!ReadNumbers(arg, v, kMaxLineNumbers, n, bad) || n > m_S.pendingReferences)
            return Fail(TS_ERROR_FORMAT, "bad [Reference] value " + bad);
        for (std::size_t i = 0; i < n; ++i)
            m_S.references.push_back(v[i]);
        m_S.pendingReferences -= n;
    } else if (key == "matrix format") {
        std::string a = Lower(arg);
        if (a == "full")
            m_S.matrix = EMatrix::Full;
        else if (a == "lower")
            m_S.matrix = EMatrix::Lower;
        else if (a == "upper")
            m_S.matrix = EMatrix::Upper;
        else
            return Fail(TS_ERROR_FORMAT, "bad [Matrix Format]");
    } else if (key == "mixed-mode order") {
        return Fail(TS_ERROR_UNSUPPORTED, "mixed-mode parameters are not supported");
    } else if (key == "begin information") {
        m_bInInformation = true;
    } else if (key == "network data") {
        // Switches back from noise to network data.
        m_bNoise = false;
    } else if (key == "noise data") {
        if (m_nRecord)
            return Fail(TS_ERROR_FORMAT, "incomplete network data record before [Noise Data]");
        m_bNoise = true;
    } else if (key == "end") {
        // [End] ends the read; later lines are not looked at.
        stop = true;
    }
    // Other keywords (later versions) carry nothing the table needs.
    return 0;
}

int CParser::FinishRecord()
{
    const double* r = m_Record;
    // Interpolation and sweeps over the table take its frequencies as rising; a file that repeats or turns
    // back is refused at the point that does.
    if (!m_vRows.empty() && !(r[0] > m_dLastFrequency)) {
        std::string why = "frequencies must increase: ";
        AppendNumber(why, r[0]);
        why += " follows ";
        AppendNumber(why, m_dLastFrequency);
        return Fail(TS_ERROR_FORMAT, why);
    }
    m_dLastFrequency = r[0];
    // Scaled to Hz by the option line's unit, e.g. 2.4 with GHz gives 2.4e9.
    double f = r[0] * m_S.unit;
    m_vRows.push_back(f);
    if (m_S.ports == 1) {
        cplx v = ToComplex(r[1], r[2], m_S.format);
        if (m_S.param != 'S') {
            double R = Reference(0);
            if (m_S.param == 'Z') {
                // Version 2 values are in ohms or siemens and are normalised by the port
                // reference; 1.x values are normalised already. E.g. Z = 100 with R = 50 gives z =
                // 2 and S = 1/3.
                cplx z = m_S.version == 2 ? v / R : v;
                v = (z - 1.0) / (z + 1.0);
            } else {
                cplx y = m_S.version == 2 ? v * R : v;
                v = (1.0 - y) / (1.0 + y);
            }
        }
        m_vRows.push_back(v.real());
        m_vRows.push_back(v.imag());
        return CheckLastRow(3);
    }
    // Two ports: m[i][j] is parameter (i+1)(j+1).
    cplx m[2][2];
    cplx a = ToComplex(r[1], r[2], m_S.format);
    cplx b = ToComplex(r[3], r[4], m_S.format);
    cplx c = ToComplex(r[5], r[6], m_S.format);
    if (m_S.matrix == EMatrix::Full) {
        cplx d = ToComplex(r[7], r[8], m_S.format);
        m[0][0] = a;
        m[1][1] = d;
        // 1.x two-port lines are always 11, 21, 12, 22; only a 2.x file can declare 12_21.
        if (m_S.version == 2 && m_S.order12_21) {
            m[0][1] = b;
            m[1][0] = c;
        } else {
            m[1][0] = b;
            m[0][1] = c;
        }
    } else {
        // Lower: 11, 21, 22; upper: 11, 12, 22; the network is reciprocal.
        m[0][0] = a;
        m[1][0] = m[0][1] = b;
        m[1][1] = c;
    }
    if (m_S.param != 'S') {
        // Normalise to the port references (1.x files are normalised already), then S = (P - I)(P + I)^-1
        // for Z and (I - P)(I + P)^-1 for Y.
        if (m_S.version == 2) {
            // Normalised by √(Ri·Rj): z_ij = Z_ij / √(Ri Rj) and y_ij = Y_ij · √(Ri Rj).
            double s0 = std::sqrt(Reference(0)), s1 = std::sqrt(Reference(1));
            double k[2] = {s0, s1};
            for (int i = 0; i < 2; ++i)
                for (int j = 0; j < 2; ++j)
                    m[i][j] = m_S.param == 'Z' ? m[i][j] / (k[i] * k[j]) : m[i][j] * (k[i] * k[j]);
        }
        // Z: N = z - I, P = z + I; Y: N = I - y, P = I + y (N and P commute, so the order is free).
        const double sign = m_S.param == 'Z' ? 1.0 : -1.0;
        cplx n00 = sign * (m[0][0] - 1.0), n01 = sign * m[0][1], n10 = sign * m[1][0], n11 = sign * (m[1][1] - 1.0);
        cplx p00 = m[0][0] + 1.0, p01 = m[0][1], p10 = m[1][0], p11 = m[1][1] + 1.0;
        // A singular P gives infinities or NaN here, which CheckLastRow refuses.
        cplx det = p00 * p11 - p01 * p10;
        // Inverse of P by the 2×2 adjugate over det.
        cplx i00 = p11 / det, i01 = -p01 / det, i10 = -p10 / det, i11 = p00 / det;
        m[0][0] = n00 * i00 + n01 * i10;
        m[0][1] = n00 * i01 + n01 * i11;
        m[1][0] = n10 * i00 + n11 * i10;
        m[1][1] = n10 * i01 + n11 * i11;
    }
    // Rows are f, S11, S21, S12, S22, each as re, im: the order 1.x files and SaveTouchstone use.
    const cplx order[4] = {m[0][0], m[1][0], m[0][1], m[1][1]};
    for (const cplx& v : order) {
        m_vRows.push_back(v.real());
        m_vRows.push_back(v.imag());
    }
    return CheckLastRow(9);
}

int CParser::CheckLastRow(std::size_t cols)
{
    // Finite text can still convert to no number (a dB magnitude of 7000, a frequency beyond the double range,
    // a singular Z or Y); such a point is refused, never handed on.
    const double* row = m_vRows.data() + (m_vRows.size() - cols);
    // !(x >= 0) also catches NaN; the first column is the frequency in Hz.
    if (!(row[0] >= 0) || !std::isfinite(row[0]))
        return Fail(TS_ERROR_FORMAT, row[0] < 0 ? "negative frequency" : "frequency out of range");
    for (std::size_t c = 1; c < cols; ++c)
        if (!std::isfinite(row[c]))
            return Fail(TS_ERROR_FORMAT, "the point converts to a value that is not a finite number");
    return 0;
}

int CParser::DataLine(const double* v, std::size_t n)
{
    // A line of no values changes nothing.
    if (n == 0)
        return 0;
    if (m_S.pendingReferences) {
        // [Reference] values continued on the following lines.
        if (n > m_S.pendingReferences)
            return Fail(TS_ERROR_FORMAT, "too many [Reference] values");
        m_S.references.insert(m_S.references.end(), v, v + n);
        m_S.pendingReferences -= n;
        return 0;
    }
    // A 1.x file without a hint takes its port count from its first data line: 3 values for one
    // port, 9 for two. A two-port point split over lines cannot be recognised this way.
    if (m_S.ports == 0) {
        if (m_S.version == 2)
            return Fail(TS_ERROR_FORMAT, "[Number of Ports] missing");
        if (n == 3)
            m_S.ports = 1;
        else if (n == 9)
            m_S.ports = 2;
        else
            return Fail(TS_ERROR_UNSUPPORTED, "cannot tell the port count from a line of " + std::to_string(n) +
                                                  " values (only one- and two-port files are supported)");
    }
    // A two-port 1.x file continues with noise parameters: lines of five values after the network data,
    // starting at a frequency not above the last network frequency.
    if (!m_bNoise && m_S.ports == 2 && m_S.version == 1 && m_nRecord == 0 && n == 5 && !m_vRows.empty() &&
        v[0] <= m_dLastFrequency)
        m_bNoise = true;
    if (m_bNoise) {
        if (m_S.ports != 2)
            return Fail(TS_ERROR_FORMAT, "noise data in a one-port file");
        if (n != 5)
            return Fail(TS_ERROR_FORMAT, "a noise data line needs 5 values");
        // Noise rows keep the four values after the frequency as written; only the frequency is
        // scaled and checked.
        const double f = v[0] * m_S.unit;
        if (!(f >= 0) || !std::isfinite(f))
            return Fail(TS_ERROR_FORMAT, f < 0 ? "negative frequency" : "frequency out of range");
        m_vNoise.push_back(f);
        m_vNoise.insert(m_vNoise.end(), v + 1, v + 5);
        return 0;
    }
    const std::size_t len = RecordLength();
    // A point starts with its frequency and goes on in (re, im) pairs, so its first line holds an odd count
    // and a continuation line an even one: lines of another layout (one-port lines in a two-port file) are
    // not glued into records.
    if ((n % 2 == 1) != (m_nRecord == 0))
        return Fail(TS_ERROR_FORMAT, std::to_string(n) + " values do not fit the " + std::to_string(len) +
                                         "-value points of this file");
    // E.g. a full two-port point written as 5 then 4 values passes; in a lower-matrix file, 5 then
    // 4 makes 9 of 7 and fails here.
    if (m_nRecord + n > len)
        return Fail(TS_ERROR_FORMAT, "expected " + std::to_string(len) + " values per frequency point, found " +
                                         std::to_string(m_nRecord + n));
    std::copy(v, v + n, m_Record + m_nRecord);
    m_nRecord += n;
    if (m_nRecord == len) {
        m_nRecord = 0;
        return FinishRecord();
    }
    return 0;
}

int CParser::Run(std::string_view text, CDoubleTable& out)
{
    // Outputs are emptied first, so a failed parse never leaves an earlier file's data in them.
    out.Clear();
    if (m_pNoise)
        m_pNoise->Clear();
    m_Lines = CLineReader(text);
    // A guess of one stored value per 16 bytes of text, to cut reallocation.
    m_vRows.reserve(text.size() / 16);
    std::string_view line;
    double values[kMaxLineNumbers];
    std::string bad;
    bool stop = false;
    std::vector<std::string> comments;
    std::string comment;
    while (!stop) {
        std::size_t n = 0;
        bool commented = false;
        // Lines inside an information block skip the fast path, since the text path discards them.
        if (!m_bInInformation &&
            m_Lines.NextNumbers(values, kMaxLineNumbers, n, commented, m_pInfo ? &comment : nullptr)) {
            // a data line, read in one pass
            if (m_pInfo && commented && comments.size() < kMaxComments)
                comments.push_back(comment);
            if (n == 0)
                continue;
            // A 2.x file must put the option line before any data.
            if (m_S.version == 2 && !m_S.optionsSeen)
                return Fail(TS_ERROR_FORMAT, "data before the option line");
            if (const int rc = DataLine(values, n))
                return rc;
            if (const int rc = CheckPointLimit())
                return rc;
            continue;
        }
        // The text path: keywords, options, comments, blank lines, and the lines NextNumbers
        // refused.
        if (!m_Lines.Next(line))
            break;
        // The comment is cut at the first '!' before any other reading; comments past kMaxComments
        // are dropped.
        if (const void* bang = std::memchr(line.data(), '!', line.size())) {
            std::size_t at = std::size_t(static_cast<const char*>(bang) - line.data());
            if (m_pInfo && comments.size() < kMaxComments)
                comments.emplace_back(Trim(line.substr(at + 1)));
            line = line.substr(0, at);
        }
        line = Trim(line);
        if (line.empty())
            continue;
        int rc = 0;
        if (line[0] == '#') {
            rc = ParseOptions(line);
        } else if (line[0] == '[') {
            rc = ParseKeyword(line, stop);
        } else if (m_bInInformation) {
            continue;
        } else {
            std::size_t n = 0;
            // A number line the fast path refused is reported here with its bad token or the value
            // limit.
            if (!ReadNumbers(line, values, kMaxLineNumbers, n, bad))
                return Fail(TS_ERROR_FORMAT, "not a number: " + bad);
            if (m_S.version == 2 && !m_S.optionsSeen)
                return Fail(TS_ERROR_FORMAT, "data before the option line");
            rc = DataLine(values, n);
            if (!rc)
                rc = CheckPointLimit();
        }
        if (rc)
            return rc;
    }
    // A text that ends while [Reference] values or part of a point are still expected fails.
    if (m_S.pendingReferences)
        return Fail(TS_ERROR_FORMAT, "[Reference] lacks values");
    if (m_nRecord)
        return Fail(TS_ERROR_FORMAT, "the last frequency point is incomplete (truncated file?)");
    const std::size_t cols = m_S.ports == 1 ? 3 : 9;
    // No port count (no data line at all) gives 0 rows and so the no-data error.
    const std::size_t rows = m_S.ports ? m_vRows.size() / cols : 0;
    if (rows * cols != m_vRows.size())
        return Fail(TS_ERROR_FORMAT, "points of different widths");
    if (rows == 0)
        return Fail(TS_ERROR_NO_DATA, "no network data");
    if (m_S.expectedFreqs >= 0 && (long long)rows != m_S.expectedFreqs)
        return Fail(TS_ERROR_FORMAT, "[Number of Frequencies] is " + std::to_string(m_S.expectedFreqs) + " but " +
                                         std::to_string(rows) + " points were found");
    // Counted before m_vNoise is moved out.
    const std::size_t noiseRows = m_vNoise.size() / 5;
    out.Assign(rows, cols, std::move(m_vRows));
    if (m_pNoise)
        m_pNoise->Assign(m_vNoise.size() / 5, 5, std::move(m_vNoise));
    if (m_pInfo) {
        STouchstoneInfo& i = *m_pInfo;
        i.version = m_S.version;
        i.ports = m_S.ports;
        i.parameter = m_S.param;
        i.format = m_S.format == EFormat::RI ? "RI" : m_S.format == EFormat::MA ? "MA" : "DB";
        i.frequencyUnit = m_S.unit;
        i.portReferences.clear();
        for (unsigned p = 0; p < m_S.ports; ++p)
            i.portReferences.push_back(Reference(p));
        // The first port's reference.
        i.referenceImpedance = i.portReferences.empty() ? m_S.R : i.portReferences[0];
        i.comments = std::move(comments);
        i.noisePoints = noiseRows;
    }
    return TS_OK;
}

// 0 when the extension is neither .s1p nor .s2p (in any case), or when the last dot is in a folder
// name, e.g. "/data/v1.0/file".
unsigned PortsFromExtension(const char* path)
{
    std::string p = Lower(path ? path : "");
    std::size_t dot = p.rfind('.');
    std::size_t slash = p.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return 0;
    std::string ext = p.substr(dot + 1);
    if (ext == "s1p")
        return 1;
    if (ext == "s2p")
        return 2;
    return 0;
}

int WriteFileAtomically(const std::string& path, const std::string& text)
{
    // A replaced file keeps its permissions; a new one gets what the user's umask allows.
    return platform::WriteFileAtomic(path, text) ? TS_OK : TS_ERROR_FILE;
}

}  // namespace

int ParseTouchstone(std::string_view text, unsigned portsHint, CDoubleTable& out, STouchstoneInfo* info,
                    CDoubleTable* noise, std::string* error)
{
    CParser parser(portsHint, info, noise, error);
    int rc = parser.Run(text, out);
    // On failure both tables end empty; info is filled only on success.
    if (rc) {
        out.Clear();
        if (noise)
            noise->Clear();
    }
    return rc;
}

bool ReadTouchstoneText(const char* path, STouchstoneText& out, std::string* error)
{
    struct stat st {};
    // out is reset first, so a failure leaves an empty text.
    out = STouchstoneText();
    if (!ReadWholeFile(path, out.text, error, &st))
        return false;
    out.portsHint = PortsFromExtension(path);
    // Device and inode come from the fstat of the open descriptor, so they name the file whose
    // bytes were read.
    out.device = std::uint64_t(st.st_dev);
    out.inode = std::uint64_t(st.st_ino);
    return true;
}

int LoadTouchstone(const char* path, CDoubleTable& out, STouchstoneInfo* info, CDoubleTable* noise,
                   std::string* error)
{
    std::string text;
    if (!ReadWholeFile(path, text, error)) {
        out.Clear();
        if (noise)
            noise->Clear();
        // File errors give TS_ERROR_FILE with ReadWholeFile's message; parse errors come from
        // ParseTouchstone.
        return TS_ERROR_FILE;
    }
    return ParseTouchstone(text, PortsFromExtension(path), out, info, noise, error);
}

int SaveTouchstone(const char* path, const CDoubleTable& data, const char* title, const CDoubleTable* noise)
{
    if (!path || !*path)
        return TS_ERROR_FILE;
    // Only the one-port and two-port row widths can be written.
    if (data.Cols() != 3 && data.Cols() != 9)
        return TS_ERROR_UNSUPPORTED;
    if (data.Rows() == 0)
        return TS_ERROR_NO_DATA;
    std::string s;
    s.reserve(data.Rows() * data.Cols() * 24 + 256);
    // Each title line becomes a "! " comment with any CR dropped; a title ending in a line feed
    // adds one empty comment line.
    if (title && *title) {
        std::string_view t(title);
        std::size_t b = 0;
        while (b <= t.size()) {
            std::size_t e = t.find('\n', b);
            if (e == std::string_view::npos)
                e = t.size();
            std::string_view piece = t.substr(b, e - b);
            if (!piece.empty() && piece.back() == '\r')
                piece.remove_suffix(1);
            s += "! ";
            s += piece;
            s += '\n';
            b = e + 1;
        }
    }
    // The header always declares Hz, S, RI and 50 ohm, the form of the table the parser produces.
    s += "# Hz S RI R 50\n";
    for (std::size_t r = 0; r < data.Rows(); ++r) {
        const double* row = data.Row(r);
        for (std::size_t c = 0; c < data.Cols(); ++c) {
            if (!std::isfinite(row[c]))
                return TS_ERROR_FORMAT;  // the file could not be read back
            if (c)
                s += ' ';
            AppendNumber(s, row[c]);
        }
        s += '\n';
    }
    // Noise rows are written only with a two-port table and a five-column noise table, after the
    // network data.
    if (noise && data.Cols() == 9 && noise->Cols() == 5 && noise->Rows()) {
        s += "! noise parameters: frequency, NFmin dB, |Gopt|, angle Gopt, Rn/R\n";
        for (std::size_t r = 0; r < noise->Rows(); ++r) {
            for (std::size_t c = 0; c < 5; ++c) {
                if (c)
                    s += ' ';
                AppendNumber(s, (*noise)(r, c));
            }
            s += '\n';
        }
    }
    return WriteFileAtomically(path, s);
}

// Reads a table of numbers with one row per line and blanks or ';' between values. '!' starts a
// comment, lines starting with '#', ';' or '//' are skipped, and the first data line sets the
// column count.
int ParseCustomMatrix(std::string_view text, CDoubleTable& out, unsigned /*flags*/, std::string* error)
{
    out.Clear();
    CLineReader lines(text);
    std::string_view line;
    std::vector<double> data;
    // Most columns a row may have; more values fail in ReadNumbers.
    std::vector<double> values(SInputLimits::kMaxColumns);
    std::size_t cols = 0;
    std::string bad;
    while (lines.Next(line)) {
        if (const void* bang = std::memchr(line.data(), '!', line.size()))
            line = line.substr(0, std::size_t(static_cast<const char*>(bang) - line.data()));
        line = Trim(line);
        if (line.empty() || line[0] == '#' || line[0] == ';' || line.substr(0, 2) == "//")
            continue;
        std::size_t n = 0;
        if (!ReadNumbers(line, values.data(), values.size(), n, bad, ';')) {
            // A comma in the bad token points to a decimal comma.
            if (error)
                *error = "line " + std::to_string(lines.LineNo()) + ": not a number: " + bad +
                         (bad.find(',') != std::string::npos ? " (a decimal point is expected)" : "");
            return TS_ERROR_FORMAT;
        }
        if (cols == 0)
            cols = n;
        else if (n != cols) {
            if (error)
                *error = "line " + std::to_string(lines.LineNo()) + ": " + std::to_string(n) + " values where " +
                         std::to_string(cols) + " were expected";
            return TS_ERROR_FORMAT;
        }
        data.insert(data.end(), values.begin(), values.begin() + long(n));
        // Checked after each row, so the error names the first line past the limit.
        if (data.size() / cols > SInputLimits::kMaxRows) {
            if (error)
                *error = "line " + std::to_string(lines.LineNo()) + ": " + LimitText(SInputLimits::kMaxRows, "строк");
            return TS_ERROR_UNSUPPORTED;
        }
    }
    if (cols == 0) {
        if (error)
            *error = "no data";
        return TS_ERROR_NO_DATA;
    }
    out.Assign(data.size() / cols, cols, std::move(data));
    return TS_OK;
}

int LoadCustomMatrixFromFile(const char* path, CDoubleTable& out, unsigned flags, std::string* error)
{
    std::string text;
    if (!ReadWholeFile(path, text, error)) {
        out.Clear();
        return TS_ERROR_FILE;
    }
    return ParseCustomMatrix(text, out, flags, error);
}

// Changes the reference of a two-port row in place: S' = A⁻¹(S − G)(I − G·S)⁻¹A with G = diag(g1,
// g2) and A = diag(√(1 − g1²), √(1 − g2²)). With no coupling this is S11' = (S11 − g1)/(1 −
// g1·S11), e.g. S11 = 0 and g1 = 0.2 give −0.2.
void RenormaliseTwoPortRow(double* row, double g1, double g2)
{
    // Both zero leaves S as it is.
    if (g1 == 0 && g2 == 0) return;
    using cd = std::complex<double>;
    const double a1 = std::sqrt(1 - g1 * g1), a2 = std::sqrt(1 - g2 * g2);
    const cd s11(row[1], row[2]), s21(row[3], row[4]), s12(row[5], row[6]), s22(row[7], row[8]);
    // U = I − G·S; its inverse V comes from the 2×2 adjugate.
    const cd u11 = 1.0 - g1 * s11, u12 = -g1 * s12, u21 = -g2 * s21, u22 = 1.0 - g2 * s22;
    const cd det = u11 * u22 - u12 * u21;
    const cd v11 = u22 / det, v12 = -u12 / det, v21 = -u21 / det, v22 = u11 / det;
    const cd n11 = s11 - g1, n22 = s22 - g2;
    const cd x[4] = {n11 * v11 + s12 * v21, (s21 * v11 + n22 * v21) * (a1 / a2), (n11 * v12 + s12 * v22) * (a2 / a1),
                     s21 * v12 + n22 * v22};  // S11, S21, S12, S22
    for (int k = 0; k < 4; ++k) {
        row[2 * k + 1] = x[k].real();
        row[2 * k + 2] = x[k].imag();
    }
}

}  // namespace SVCore
