/*
 * Reads and writes kit files. ReadKitFile opens a regular file, reads its head to check for a
 * <calkit> start, then reads the rest in pieces while watching the cancel flag, and hands the text
 * to ParseKit. ParseKit bounds the mark count, parses the text with pugixml and walks the tree
 * through ReadKit into an SKitData. Every format problem is thrown as an SRefusal by the Read
 * helpers and turned into a result code and a detail text at the single catch in ParseKit, which
 * also sets and clears the two thread_local values around one reading. Writing runs the other way:
 * BuildDocument renders the kit, and WriteKitFile refuses text the reader would refuse, checks the
 * target, and writes through platform::WriteFileAtomic.
 */
#include "KitFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pugixml.hpp>

#include "Catalogue.h"
#include "FileUtil.h"
#include "FormatArgs.h"
#include "TextConvert.h"
#include "TextHelpers.h"
#include "XmlHelpers.h"

namespace {

// A refusal while reading: the code and the reason for the log.
struct SRefusal {
    // The EBK result code that ParseKit returns for this refusal.
    int code;
    // Reason text that ParseKit copies into its detail output.
    std::string why;
};

// Throws rather than returns, so a helper nested several calls deep abandons the whole kit at
// once. Most refusals keep the default EBK_ERROR_BAD_FILE; the version check passes
// EBK_ERROR_UNSUPPORTED_VERSION and CheckCancel passes EBK_ERROR_CANCELLED.
[[noreturn]] void Refuse(const std::string& why, int code = EBK_ERROR_BAD_FILE)
{
    throw SRefusal{code, why};
}

// Locates a refusal for the detail text. For example, a <connector> element at byte 120 with
// attribute "width" gives: <connector> at byte 120, attribute "width". A null attribute leaves out
// the attribute part.
std::string Where(pugi::xml_node node, const char* attribute)
{
    std::string s = "<";
    s += node.name();
    s += "> at byte ";
    s += std::to_string(node.offset_debug());
    if (attribute) {
        s += ", attribute \"";
        s += attribute;
        s += "\"";
    }
    return s;
}

// What reading changed in the kit without refusing it (texts cut), for the log; one reading per thread.
thread_local std::string t_readNotes;
// The caller's cancel flag of the reading under way in this thread (null: none).
thread_local int* t_cancel = nullptr;

// The flag is a plain int written by another thread, so it is read through atomic_ref with a
// relaxed load. A null pointer means no cancel is possible.
bool Cancelled(int* cancel)
{
    return cancel && std::atomic_ref<int>(*cancel).load(std::memory_order_relaxed) != 0;
}

// Called between elements, so a cancel ends a long reading through the same catch as any refusal.
void CheckCancel()
{
    if (Cancelled(t_cancel)) Refuse("cancelled", EBK_ERROR_CANCELLED);
}

std::string ReadText(pugi::xml_node node, const char* name)
{
    // An absent attribute gives an empty text; AddText leaves empty texts out, so an empty text
    // survives a save and a reread.
    pugi::xml_attribute a = node.attribute(name);
    if (!a) return std::string();
    // Only what a text keeps is copied; the rest is checked in place (a description of hundreds of MB costs
    // one pass over it, not a wide copy).
    const std::string_view value(a.value());
    size_t kept = 0;
    // kept receives the byte length of the part the text keeps; text that is not UTF-8 refuses the
    // whole file.
    if (!Utf8PrefixBytes(value, EBK_MAX_TEXT_LENGTH, kept)) Refuse("text is not UTF-8: " + Where(node, name));
    if (kept < value.size()) {
        // A text holds 255 characters; a longer one (written by hand or by another program) is cut rather
        // than losing the whole kit over it.
        if (!t_readNotes.empty()) t_readNotes += "\n";
        // Notes are joined with newlines; ParseKit hands them back as the detail of a successful
        // reading.
        t_readNotes += FormatArgs(TrSarvena("текст \"%0\" элемента <%1> (байт %2) сокращён до %3 символов"), name,
                                  node.name(), std::to_string(node.offset_debug()).c_str(),
                                  std::to_string(EBK_MAX_TEXT_LENGTH).c_str());
    }
    // Only the kept prefix is copied; for example, a 300-character label comes back with its first
    // 255 characters.
    return std::string(value.substr(0, kept));
}

// Elements other than those the format places here mean a damaged or foreign file; a list element
// (connectors, standards, calibrations, table) may appear once.
void CheckChildren(pugi::xml_node node, std::initializer_list<const char*> allowed, bool once)
{
    for (pugi::xml_node c : node.children()) {
        // Text, comment and other non-element nodes are skipped; only child elements are checked.
        if (c.type() != pugi::node_element) continue;
        bool known = false;
        for (const char* name : allowed) known = known || std::strcmp(c.name(), name) == 0;
        // An empty allowed list, as given for a connector or a class, refuses any child element at
        // all.
        if (!known) Refuse("unexpected element " + Where(c, nullptr));
        // With once set, a second element of the same name is refused; for example, two
        // <connectors> under the root.
        if (once && c.next_sibling(c.name())) Refuse("element given twice: " + Where(c, nullptr));
    }
}

const char* RequiredValue(pugi::xml_node node, const char* name)
{
    pugi::xml_attribute a = node.attribute(name);
    // Every record field is required; unlike texts, a missing number is never defaulted.
    if (!a) Refuse("missing " + Where(node, name));
    return a.value();
}

double ReadDouble(pugi::xml_node node, const char* name)
{
    double v = 0;
    if (!TextToDouble(RequiredValue(node, name), v)) Refuse("not a number: " + Where(node, name));
    return v;
}

std::int32_t ReadInt32(pugi::xml_node node, const char* name)
{
    long long v = 0;
    // The range check runs on the long long before narrowing, so "4294967296" is refused instead
    // of wrapping.
    if (!TextToInt(RequiredValue(node, name), v) || v < INT32_MIN || v > INT32_MAX)
        Refuse("not a 32-bit integer: " + Where(node, name));
    return static_cast<std::int32_t>(v);
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void ReadReserved(pugi::xml_node node, std::uint8_t (&bytes)[4])
{
    std::string_view s = RequiredValue(node, "reserved");
    // Exactly 8 hex digits are required, in either case. "0A0B0C0D" gives bytes 10, 11, 12 and 13,
    // and ReservedText writes them back as "0a0b0c0d".
    if (s.size() != 8) Refuse("reserved bytes need 8 hex digits: " + Where(node, "reserved"));
    for (int i = 0; i < 4; ++i) {
        int hi = HexDigit(s[2 * i]), lo = HexDigit(s[2 * i + 1]);
        if (hi < 0 || lo < 0) Refuse("reserved bytes need 8 hex digits: " + Where(node, "reserved"));
        bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
}

std::string ReservedText(const std::uint8_t (&bytes)[4])
{
    // Lower-case digits, high nibble first, which is the order ReadReserved expects.
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (std::uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

bool IsSpace(char c)
{
    // The four whitespace characters of XML. A number in a row or a class list must end at one of
    // these or at the end of the text.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Reads the numbers of one table row; exactly `columns` are required.
void ReadRow(pugi::xml_node row, int columns, std::vector<double>& cells)
{
    // child_value is the element's first text child, so the numbers of a row must be given as
    // plain character data.
    std::string_view s = row.child_value();
    size_t i = 0;
    int n = 0;
    while (true) {
        while (i < s.size() && IsSpace(s[i])) ++i;
        if (i == s.size()) break;
        // Checked before parsing, so an over-long row is refused at its first extra number.
        if (n == columns) Refuse("too many values in a table row: " + Where(row, nullptr));
        double v = 0;
        // from_chars is locale-independent and does not accept a leading '+'.
        auto r = std::from_chars(s.data() + i, s.data() + s.size(), v);
        // "1.5e9x" is refused instead of being read as 1.5e9.
        if (r.ec != std::errc() || (r.ptr != s.data() + s.size() && !IsSpace(*r.ptr)))
            Refuse("not a number in a table row: " + Where(row, nullptr));
        // Appends to the table's cell vector, so successive rows land row-major as STable expects.
        cells.push_back(v);
        ++n;
        i = static_cast<size_t>(r.ptr - s.data());
    }
    if (n != columns) Refuse("too few values in a table row: " + Where(row, nullptr));
}

void ReadTable(pugi::xml_node node, STable& table)
{
    // A standard has at most one <table>; without one, the table stays empty.
    CheckChildren(node, {"table"}, true);
    pugi::xml_node t = node.child("table");
    if (!t) return;
    CheckChildren(t, {"row"}, false);
    std::int32_t rows = ReadInt32(t, "rows"), columns = ReadInt32(t, "columns");
    // Worked bounds: 64 rows of 1<<20 columns would be 2^26 cells, above the 2^23 cell limit. A
    // 9-row two-port table can therefore have at most 932067 columns.
    if (rows < 0 || columns < 0 || rows > EBK_MAX_TABLE_ROWS || columns > EBK_MAX_TABLE_COLUMNS ||
        static_cast<long long>(rows) * columns > EBK_MAX_TABLE_CELLS)
        Refuse("table size out of range: " + Where(t, nullptr));
    if (rows == 0 || columns == 0) {
        // A declared empty size with <row> children is contradictory and is refused.
        if (t.child("row")) Refuse("rows in an empty table: " + Where(t, nullptr));
        return;
    }
    std::vector<double> cells;
    int n = 0;
    for (pugi::xml_node row : t.children("row")) {
        // Row counting is checked while reading, so a surplus row is refused before its numbers
        // are parsed.
        if (n == rows) Refuse("too many table rows: " + Where(row, nullptr));
        ReadRow(row, columns, cells);
        ++n;
    }
    if (n != rows) Refuse("too few table rows: " + Where(t, nullptr));
    // The table is filled only after every row has passed its checks.
    table.rows = rows;
    table.columns = columns;
    table.cells = std::move(cells);
    // Row 0 is new, so the ascending-order check is redone at the first interpolation.
    table.frequencyOrder = -1;
}

void ReadConnector(pugi::xml_node node, SConnectorData& c)
{
    // A connector takes all its fields from attributes and has no child elements.
    CheckChildren(node, {}, false);
    c.record.gender = ReadInt32(node, "gender");
    ReadReserved(node, c.record.reserved);
    c.record.width = ReadDouble(node, "width");
    c.record.height = ReadDouble(node, "height");
    c.record.radius = ReadDouble(node, "radius");
    c.type = ReadText(node, "type");
    c.media = ReadText(node, "media");
}

void ReadStandard(pugi::xml_node node, SStandardData& s)
{
    StandardRecord& r = s.record;
    // Attribute names are the lower-case spellings that BuildDocument writes; a missing one
    // refuses the standard.
    r.C0 = ReadDouble(node, "c0");
    r.C1 = ReadDouble(node, "c1");
    r.C2 = ReadDouble(node, "c2");
    r.C3 = ReadDouble(node, "c3");
    r.fmin = ReadDouble(node, "fmin");
    r.fmax = ReadDouble(node, "fmax");
    r.delay = ReadDouble(node, "delay");
    r.loss = ReadDouble(node, "loss");
    r.Z0 = ReadDouble(node, "z0");
    r.reflection = ReadDouble(node, "reflection");
    r.switchTime = ReadDouble(node, "switch_time");
    r.connector1 = ReadInt32(node, "connector1");
    r.connector2 = ReadInt32(node, "connector2");
    r.ecalCode = ReadInt32(node, "ecal_code");
    r.ecalPort = ReadInt32(node, "ecal_port");
    r.type = ReadInt32(node, "type");
    ReadReserved(node, r.reserved);
    s.label = ReadText(node, "label");
    s.sn = ReadText(node, "sn");
    // The table comes last, after all record fields and texts.
    ReadTable(node, s.table);
}

// Which class last named each standard: a class's repeat is found in one look, so a kit whose classes
// name tens of thousands of standards reads in time proportional to its size.
struct SClassMarks {
    // Indexed by standard index; holds the stamp of the last class that named that standard.
    std::vector<int> lastClass;
    // Starts at 0 and lastClass is filled with 0, and the first stamp is 1, so no standard starts
    // out marked.
    int current = 0;
};

void ReadClass(pugi::xml_node node, SClassMarks& marks, SClassData& c)
{
    const size_t standardCount = marks.lastClass.size();
    // A fresh stamp for each class, across all calibrations. The same standard in two classes is
    // therefore allowed, but not twice in one class.
    const int stamp = ++marks.current;
    CheckChildren(node, {}, false);
    c.label = ReadText(node, "label");
    c.type = ReadText(node, "type");
    // A missing "standards" attribute reads as an empty text, which gives an empty class.
    std::string_view s = node.attribute("standards").value();
    size_t i = 0;
    while (true) {
        while (i < s.size() && IsSpace(s[i])) ++i;
        if (i == s.size()) break;
        long long index = -1;
        auto r = std::from_chars(s.data() + i, s.data() + s.size(), index);
        if (r.ec != std::errc() || (r.ptr != s.data() + s.size() && !IsSpace(*r.ptr)))
            Refuse("not a standard index: " + Where(node, "standards"));
        // With 3 standards in the kit, "0 2 3" is refused at 3. The upper bound is why ReadKit
        // reads standards before calibrations.
        if (index < 0 || static_cast<unsigned long long>(index) >= standardCount)
            Refuse("standard index out of range: " + Where(node, "standards"));
        int& last = marks.lastClass[static_cast<size_t>(index)];
        // "1 1" within one class is refused here.
        if (last == stamp) Refuse("standard named twice: " + Where(node, "standards"));
        last = stamp;
        c.standards.push_back(static_cast<int>(index));
        i = static_cast<size_t>(r.ptr - s.data());
    }
}

void ReadKit(pugi::xml_node root, SKitData& kit)
{
    // The root must be <calkit>; HasKitHeader has already checked this on the raw text.
    if (std::strcmp(root.name(), "calkit") != 0) Refuse("the root element is not <calkit>");
    std::int32_t version = ReadInt32(root, "version");
    if (version < 1) Refuse("bad format version: " + Where(root, "version"));
    // A newer format is refused with its own code, so callers can tell it apart from a damaged
    // file.
    if (version > KIT_FILE_VERSION)
        Refuse("format version " + std::to_string(version) + " is newer than this library",
               EBK_ERROR_UNSUPPORTED_VERSION);
    // The structure is checked before any values are read. For a missing list, root.child returns
    // an empty node: the check passes and the loop below reads nothing.
    CheckChildren(root, {"connectors", "standards", "calibrations"}, true);
    CheckChildren(root.child("connectors"), {"connector"}, false);
    CheckChildren(root.child("standards"), {"standard"}, false);
    CheckChildren(root.child("calibrations"), {"calibration"}, false);
    kit.label = ReadText(root, "label");
    kit.description = ReadText(root, "description");
    kit.sn = ReadText(root, "sn");
    if (root.attribute("z0")) {
        kit.z0 = ReadDouble(root, "z0");
        // !(z0 > 0) also rejects NaN, which compares false.
        if (!(kit.z0 > 0) || !std::isfinite(kit.z0)) Refuse("reference impedance out of range: " + Where(root, "z0"));
        // Marks the value as given, so BuildDocument writes z0 back only when the file had it.
        kit.z0Set = true;
    }
    for (pugi::xml_node n : root.child("connectors").children("connector")) {
        CheckCancel();
        kit.connectors.emplace_back();
        ReadConnector(n, kit.connectors.back());
    }
    for (pugi::xml_node n : root.child("standards").children("standard")) {
        CheckCancel();
        kit.standards.emplace_back();
        ReadStandard(n, kit.standards.back());
    }
    SClassMarks marks;
    // Sized by the standards just read; class indexes are checked against this size.
    marks.lastClass.assign(kit.standards.size(), 0);
    for (pugi::xml_node n : root.child("calibrations").children("calibration")) {
        kit.calibrations.emplace_back();
        SCalibrationData& cal = kit.calibrations.back();
        cal.label = ReadText(n, "label");
        cal.family = ReadText(n, "family");
        // The children are checked before the class loop, so a foreign element refuses the
        // calibration even if it has no classes.
        CheckChildren(n, {"class"}, false);
        for (pugi::xml_node c : n.children("class")) {
            CheckCancel();
            cal.classes.emplace_back();
            ReadClass(c, marks, cal.classes.back());
        }
    }
}

void AddText(pugi::xml_node node, const char* name, const std::string& value)
{
    // Empty texts are omitted; ReadText reads an absent attribute as empty, so the two round-trip.
    if (!value.empty()) node.append_attribute(name).set_value(value.c_str());
}

void AddNumber(pugi::xml_node node, const char* name, double value)
{
    node.append_attribute(name).set_value(DoubleToText(value).c_str());
}

void AddInt(pugi::xml_node node, const char* name, std::int32_t value)
{
    node.append_attribute(name).set_value(std::to_string(value).c_str());
}

void BuildDocument(const SKitData& kit, pugi::xml_document& doc)
{
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version").set_value("1.0");
    decl.append_attribute("encoding").set_value("UTF-8");
    pugi::xml_node root = doc.append_child("calkit");
    // Files are always written at this library's KIT_FILE_VERSION, which ReadKit accepts.
    AddInt(root, "version", KIT_FILE_VERSION);
    AddText(root, "label", kit.label);
    AddText(root, "description", kit.description);
    AddText(root, "sn", kit.sn);
    // Written only if z0Set; a kit that never set z0 keeps relying on the reader's default of 50.
    if (kit.z0Set) AddNumber(root, "z0", kit.z0);

    pugi::xml_node connectors = root.append_child("connectors");
    for (const SConnectorData& c : kit.connectors) {
        pugi::xml_node n = connectors.append_child("connector");
        AddText(n, "type", c.type);
        AddText(n, "media", c.media);
        AddInt(n, "gender", c.record.gender);
        AddNumber(n, "width", c.record.width);
        AddNumber(n, "height", c.record.height);
        AddNumber(n, "radius", c.record.radius);
        n.append_attribute("reserved").set_value(ReservedText(c.record.reserved).c_str());
    }

    pugi::xml_node standards = root.append_child("standards");
    for (const SStandardData& s : kit.standards) {
        const StandardRecord& r = s.record;
        pugi::xml_node n = standards.append_child("standard");
        AddText(n, "label", s.label);
        AddText(n, "sn", s.sn);
        AddInt(n, "type", r.type);
        AddNumber(n, "c0", r.C0);
        AddNumber(n, "c1", r.C1);
        AddNumber(n, "c2", r.C2);
        AddNumber(n, "c3", r.C3);
        AddNumber(n, "fmin", r.fmin);
        AddNumber(n, "fmax", r.fmax);
        AddNumber(n, "delay", r.delay);
        AddNumber(n, "loss", r.loss);
        AddNumber(n, "z0", r.Z0);
        AddNumber(n, "reflection", r.reflection);
        AddNumber(n, "switch_time", r.switchTime);
        AddInt(n, "connector1", r.connector1);
        AddInt(n, "connector2", r.connector2);
        AddInt(n, "ecal_code", r.ecalCode);
        AddInt(n, "ecal_port", r.ecalPort);
        n.append_attribute("reserved").set_value(ReservedText(r.reserved).c_str());
        // An empty table writes no <table> element, which ReadTable reads back as the default
        // empty table.
        if (!s.table.Empty()) {
            pugi::xml_node t = n.append_child("table");
            AddInt(t, "rows", s.table.rows);
            AddInt(t, "columns", s.table.columns);
            std::string line;
            char buf[64];
            for (int row = 0; row < s.table.rows; ++row) {
                line.clear();
                for (int col = 0; col < s.table.columns; ++col) {
                    if (col) line += ' ';
                    // to_chars without a precision writes the shortest text that reads back to the
                    // same double; 64 characters hold any such form.
                    auto res = std::to_chars(buf, buf + sizeof buf, s.table.At(row, col));
                    line.append(buf, res.ptr);
                }
                t.append_child("row").append_child(pugi::node_pcdata).set_value(line.c_str());
            }
        }
    }

    pugi::xml_node calibrations = root.append_child("calibrations");
    for (const SCalibrationData& cal : kit.calibrations) {
        pugi::xml_node n = calibrations.append_child("calibration");
        AddText(n, "label", cal.label);
        AddText(n, "family", cal.family);
        for (const SClassData& c : cal.classes) {
            pugi::xml_node cn = n.append_child("class");
            AddText(cn, "label", c.label);
            AddText(cn, "type", c.type);
            std::string list;
            // Classes hold standard indexes in this form, written space-separated as ReadClass
            // parses them.
            for (int index : c.standards) {
                if (!list.empty()) list += ' ';
                list += std::to_string(index);
            }
            // Written even when empty; ReadClass reads an empty list the same way as a missing
            // one.
            cn.append_attribute("standards").set_value(list.c_str());
        }
    }
}

struct SStringWriter : pugi::xml_writer {
    std::string text;
    // Collects pugixml's output into one string, so WriteKitFile can measure the text before
    // touching the disk.
    void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
};

// Saves of earlier versions wrote "<kit>.tmp<process>_<count>" beside the kit and left it when killed; such
// a file a minute old is nobody's work any more.
void RemoveOldStyleTemporaries(const std::string& path)
{
    // "/data/kit.okf" gives folder "/data" and prefix "kit.okf.tmp"; "kit.okf" gives "." and
    // "/kit.okf" gives "/".
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".tmp";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    const time_t now = ::time(nullptr);
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) continue;
        const std::string_view rest = name.substr(prefix.size());
        const size_t bar = rest.find('_');
        const auto digits = [](std::string_view t) {
            return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
        };
        // Only names of the form prefix, digits, '_', digits qualify, such as "kit.okf.tmp123_4";
        // other files beside the kit are left alone.
        if (bar == std::string_view::npos || !digits(rest.substr(0, bar)) || !digits(rest.substr(bar + 1))) continue;
        struct stat st {};
        // Only regular files, without following symlinks, untouched for at least 60 seconds, are
        // removed; failures are ignored.
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            now - st.st_mtime >= 60)
            ::unlinkat(::dirfd(dir), e->d_name, 0);
    }
    ::closedir(dir);
}

}  // namespace

ConnectorRecord DefaultConnectorRecord()
{
    ConnectorRecord r{};
    r.gender = CONNECTOR_FEMALE;
    return r;
}

StandardRecord DefaultStandardRecord()
{
    // Zeroing first also clears the reserved bytes and every double except Z0.
    StandardRecord r{};
    r.Z0 = 50.0;
    r.connector1 = -1;
    r.connector2 = -1;
    r.ecalCode = -1;
    r.ecalPort = -1;
    r.type = STANDARD_NONE;
    return r;
}

bool HasKitHeader(const char* data, size_t size)
{
    // Only the first KIT_HEAD_BYTES are looked at, so a header that starts later, behind long
    // comments, is not found.
    const std::string_view t(data, std::min(size, KIT_HEAD_BYTES));
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    size_t i = t.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;  // a byte order mark
    for (;;) {
        while (i < t.size() && space(t[i])) ++i;
        const std::string_view rest = t.substr(i);
        // "<calkit" must be followed by whitespace, '>' or '/', so "<calkitx>" is refused, and so
        // is a head that ends right after "<calkit".
        if (rest.substr(0, 7) == "<calkit") return rest.size() > 7 && (space(rest[7]) || rest[7] == '>' || rest[7] == '/');
        // The XML declaration and comments may come first.
        const char* close = rest.substr(0, 2) == "<?" ? "?>" : rest.substr(0, 4) == "<!--" ? "-->" : nullptr;
        if (!close) return false;
        // The search starts after the two opening characters, so in "<?>" the '?' of the opener
        // does not also count as part of the close.
        const size_t end = rest.find(close, 2);
        if (end == std::string_view::npos) return false;
        i += end + std::strlen(close);
    }
}

namespace {

// Parses the text of a kit; a writable text (a file just read) is parsed in place rather than copied.
int ParseKit(const char* data, char* writable, size_t size, SKitData& kit, std::string& detail, int* cancel)
{
    // Reset first, so every failure returns with an empty kit.
    kit = SKitData();
    if (!HasKitHeader(data, size)) {
        detail = "not a kit file (no <calkit> element at its start)";
        return EBK_ERROR_BAD_FILE;
    }
    // Bounds the parsed tree: a kit has a few hundred elements and attributes.
    if (SVCore::CountDocumentMarks(data, size) > SVCore::SInputLimits::kMaxDocumentMarks) {
        detail = SVCore::LimitText(SVCore::SInputLimits::kMaxDocumentMarks, "тегов и атрибутов");
        return EBK_ERROR_BAD_FILE;
    }
    pugi::xml_document doc;
    // Parsing in place modifies the buffer; only ReadKitFile's own text copy is passed as
    // writable.
    pugi::xml_parse_result parsed =
        writable ? doc.load_buffer_inplace(writable, size, pugi::parse_default, pugi::encoding_utf8)
                 : doc.load_buffer(data, size, pugi::parse_default, pugi::encoding_utf8);
    if (!parsed) {
        detail = std::string("not well-formed XML: ") + parsed.description() + " at byte " +
                 std::to_string(parsed.offset);
        return EBK_ERROR_BAD_FILE;
    }
    t_readNotes.clear();
    // Set only for the tree walk below; both exits clear it, so a later reading on this thread
    // starts clean.
    t_cancel = cancel;
    try {
        CheckCancel();  // parsing the tree is the one step that does not look at the flag
        ReadKit(doc.document_element(), kit);
        // On success, detail carries the reading notes, which may be empty.
        detail = std::move(t_readNotes);
        t_readNotes.clear();
        t_cancel = nullptr;
    } catch (const SRefusal& r) {
        t_readNotes.clear();
        t_cancel = nullptr;
        detail = r.why;
        kit = SKitData();
        return r.code;
    }
    return EBK_OK;
}

}  // namespace

int ParseKitText(const char* data, size_t size, SKitData& kit, std::string& detail)
{
    // No writable buffer and no cancel flag: the caller's text is copied by pugixml and left
    // unchanged.
    return ParseKit(data, nullptr, size, kit, detail, nullptr);
}

int ReadKitFile(const std::string& path, SKitData& kit, std::string& detail, std::string* reason, int* cancel)
{
    // O_NONBLOCK: a FIFO named as a kit must not wait for a writer; only regular files are read.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        detail = std::strerror(errno);
        if (reason) *reason = SystemReasonText(errno);
        return EBK_ERROR_FILE_OPEN;
    }
    struct stat st {};
    // Directories, devices and FIFOs are refused here, after the non-blocking open.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        detail = "not a regular file";
        if (reason) *reason = TrSarvena("это не обычный файл");
        return EBK_ERROR_FILE_OPEN;
    }
    // The size is checked before anything is read. Here reason is left unset; the code itself says
    // what went wrong.
    if (st.st_size > KIT_FILE_MAX_BYTES) {
        ::close(fd);
        detail = SVCore::LimitText(static_cast<size_t>(KIT_FILE_MAX_BYTES), "байт");
        return EBK_ERROR_FILE_TOO_LARGE;
    }
    std::string text;
    size_t done = 0;
    int readError = 0;
    // The head first: a file that does not begin as a kit (junk named .okf, in a folder scan) is refused
    // without reading the rest.
    for (const size_t want : {std::min(static_cast<size_t>(st.st_size), KIT_HEAD_BYTES), static_cast<size_t>(st.st_size)}) {
        text.resize(want);
        while (done < text.size()) {
            if (Cancelled(cancel)) {
                ::close(fd);
                detail = "cancelled";
                return EBK_ERROR_CANCELLED;
            }
            // In pieces, so that a cancel is seen while a large file comes from a slow disk.
            const size_t piece = std::min(text.size() - done, size_t(4) << 20);
            ssize_t n = ::read(fd, text.data() + done, piece);
            if (n < 0) {
                // A read interrupted by a signal is retried and is not counted as an error.
                if (errno == EINTR) continue;
                readError = errno;
                break;
            }
            if (n == 0) break;  // a file that shrank while being read is taken as far as it goes
            done += static_cast<size_t>(n);
        }
        // On an error or an early end, the second pass is skipped; the text is later cut to what
        // was read.
        if (readError || done < text.size()) break;
        // Skipped when the head is the whole file; ParseKit then makes the same check.
        if (want < static_cast<size_t>(st.st_size) && !HasKitHeader(text.data(), done)) {
            ::close(fd);
            detail = "not a kit file (no <calkit> element at its start)";
            return EBK_ERROR_BAD_FILE;
        }
    }
    ::close(fd);
    if (readError) {
        detail = std::strerror(readError);
        if (reason) *reason = SystemReasonText(readError);
        return EBK_ERROR_FILE_READ;
    }
    text.resize(done);
    // The text belongs to this function, so it is parsed in place.
    return ParseKit(text.data(), text.data(), text.size(), kit, detail, cancel);
}

std::string KitToText(const SKitData& kit)
{
    pugi::xml_document doc;
    BuildDocument(kit, doc);
    SStringWriter writer;
    // format_no_declaration only suppresses pugixml's own default declaration; the declaration
    // node added by BuildDocument is still written. Nested elements are indented by one space.
    doc.save(writer, " ", pugi::format_default | pugi::format_no_declaration, pugi::encoding_utf8);
    return writer.text;
}

int WriteKitFile(const std::string& path, const SKitData& kit, std::string& detail)
{
    // An empty path is refused before any rendering.
    if (path.empty()) {
        detail = "empty path";
        return EBK_ERROR_FILE_WRITE;
    }
    // A kit whose file the reader would refuse is not written: a file saved without complaint opens again.
    std::string text = KitToText(kit);
    // These are the same byte and mark bounds that ReadKitFile and ParseKit apply, so a file
    // written here can be read back.
    if (text.size() > static_cast<size_t>(KIT_FILE_MAX_BYTES)) {
        detail = SVCore::LimitText(static_cast<size_t>(KIT_FILE_MAX_BYTES), "байт");
        return EBK_ERROR_KIT_TOO_LARGE;
    }
    if (SVCore::CountDocumentMarks(text.data(), text.size()) > SVCore::SInputLimits::kMaxDocumentMarks) {
        detail = SVCore::LimitText(SVCore::SInputLimits::kMaxDocumentMarks, "тегов и атрибутов");
        return EBK_ERROR_KIT_TOO_LARGE;
    }
    // A read-only kit stays as it is, as it would for a write in place; the common writer keeps the mode of an
    // existing file, syncs the folder after the rename and removes temporaries that a killed save left.
    struct stat st {};
    // stat follows symlinks; a path that does not exist yet skips these checks, and the file is
    // created.
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            detail = TrSarvena("это папка");
            return EBK_ERROR_FILE_WRITE;
        }
        if (!S_ISREG(st.st_mode)) {
            detail = TrSarvena("это не обычный файл");
            return EBK_ERROR_FILE_WRITE;
        }
        // access checks with the real user ID. A refusal names a read-only file for EACCES or
        // EROFS and otherwise reports the system reason.
        if (::access(path.c_str(), W_OK) != 0) {
            detail = errno == EACCES || errno == EROFS ? TrSarvena("файл доступен только для чтения")
                                                       : SystemReasonText(errno);
            return EBK_ERROR_FILE_WRITE;
        }
    }
    // Runs before each write, whether or not the write then succeeds.
    RemoveOldStyleTemporaries(path);
    if (!platform::WriteFileAtomic(path, text)) {
        // detail is filled from errno as left by the failed WriteFileAtomic call.
        detail = SystemReasonText(errno);
        return EBK_ERROR_FILE_WRITE;
    }
    return EBK_OK;
}
