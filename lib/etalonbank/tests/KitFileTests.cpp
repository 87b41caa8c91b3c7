// Kit files: what is written comes back, damaged files are refused, a failed write keeps the old file.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FifoProbe.h"
#include "KitFile.h"
#include "Log.h"
#include "TestSupport.h"
#include "TextHelpers.h"

namespace fs = std::filesystem;

namespace {

std::wstring W(const fs::path& p)
{
    return p.wstring();
}

// A kit with every kind of object and awkward values.
void FillKit(EbkHandle kit)
{
    ASSERT_EQ(EbkSetParameter(kit, L"label", L"Набор «Эталон» 3,5 мм"), EBK_OK);
    ASSERT_EQ(EbkSetParameter(kit, L"description", L"строка 1\nстрока 2\t<&\"'>"), EBK_OK);
    ASSERT_EQ(EbkSetParameter(kit, L"sn", L"№ 12/34"), EBK_OK);
    ASSERT_EQ(EbkSetParameter(kit, L"z0", L"75"), EBK_OK);
    for (int i = 0; i < 2; ++i) {
        EbkHandle c;
        ASSERT_EQ(EbkAddConnector(kit, &c), EBK_OK);
        ConnectorRecord r{};
        r.gender = i;
        r.reserved[0] = 0xDE, r.reserved[1] = 0xAD, r.reserved[2] = static_cast<std::uint8_t>(i), r.reserved[3] = 0xEF;
        r.width = 0.02286 * (i + 1);
        r.height = 1.0 / 3.0;
        r.radius = 5e-324;  // the smallest subnormal
        ASSERT_EQ(EbkSetConnectorParams(c, &r), EBK_OK);
        ASSERT_EQ(EbkSetParameter(c, L"type", i ? L"" : L"3,5/SMA"), EBK_OK);
        ASSERT_EQ(EbkSetParameter(c, L"media", i ? L"waveguide" : L"coaxial"), EBK_OK);
    }
    EbkHandle st[3];
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(EbkAddStandard(kit, &st[i]), EBK_OK);
        StandardRecord r{};
        r.C0 = -0.0;
        r.C1 = 1e-300;
        r.C2 = std::numeric_limits<double>::max();
        r.C3 = 0.1 + 0.2;
        r.fmin = 45e6;
        r.fmax = 26.5e9;
        r.delay = 31.234;
        r.loss = 1.3;
        r.Z0 = 49.9;
        r.reflection = -0.25;
        r.switchTime = 0.002;
        r.connector1 = i;
        r.connector2 = -1;
        r.ecalCode = i == 0 ? -1 : 65535;
        r.ecalPort = i - 1;
        r.type = i + 1;
        r.reserved[1] = 0x7F;
        ASSERT_EQ(EbkSetStandardParams(st[i], &r), EBK_OK);
        ASSERT_EQ(EbkSetParameter(st[i], L"label", i == 2 ? L"" : L"Мера"), EBK_OK);
        ASSERT_EQ(EbkSetParameter(st[i], L"sn", L"SN-1"), EBK_OK);
    }
    ASSERT_EQ(EbkSetDataSize(st[2], 3, 4), EBK_OK);
    for (int c = 0; c < 4; ++c) {
        ASSERT_EQ(EbkSetDataValue(st[2], 0, c, 1e9 * (c + 1)), EBK_OK);
        ASSERT_EQ(EbkSetDataValue(st[2], 1, c, std::sin(c + 0.5)), EBK_OK);
        ASSERT_EQ(EbkSetDataValue(st[2], 2, c, -std::cos(c + 0.5) / 7), EBK_OK);
    }
    EbkHandle cal, empty, cls1, cls2;
    ASSERT_EQ(EbkAddCalibration(kit, &cal), EBK_OK);
    ASSERT_EQ(EbkSetParameter(cal, L"label", L"Основная"), EBK_OK);
    ASSERT_EQ(EbkAddClass(cal, &cls1), EBK_OK);
    ASSERT_EQ(EbkAddClass(cal, &cls2), EBK_OK);
    ASSERT_EQ(EbkSetParameter(cls2, L"type", L"isolation"), EBK_OK);
    ASSERT_EQ(EbkAddClassStandard(cls1, st[2], -1), EBK_OK);
    ASSERT_EQ(EbkAddClassStandard(cls1, st[0], -1), EBK_OK);
    ASSERT_EQ(EbkAddCalibration(kit, &empty), EBK_OK);
    ASSERT_EQ(EbkSetParameter(empty, L"family", L"TRL"), EBK_OK);
}

// Everything readable through the API, with handles replaced by positions.
std::string Dump(EbkHandle kit)
{
    std::string out;
    const auto text = [&](EbkHandle h, const wchar_t* name) {
        wchar_t buf[256];
        EXPECT_EQ(EbkGetParameter(h, name, buf, 256), EBK_OK);
        std::wstring w(buf);
        out += '[';
        for (wchar_t ch : w) out += std::to_string(static_cast<unsigned>(ch)) + ',';
        out += ']';
    };
    const auto bytes = [&](const void* p, size_t n) {
        for (size_t i = 0; i < n; ++i) out += std::to_string(static_cast<const unsigned char*>(p)[i]) + '.';
        out += ';';
    };
    text(kit, L"label");
    text(kit, L"description");
    text(kit, L"sn");
    text(kit, L"z0");
    for (int i = 0; i < EbkGetConnectorCount(kit); ++i) {
        EbkHandle c;
        ConnectorRecord r;
        EXPECT_EQ(EbkGetConnector(kit, i, &c), EBK_OK);
        EXPECT_EQ(EbkGetConnectorParams(c, &r), EBK_OK);
        bytes(&r, sizeof r);
        text(c, L"type");
        text(c, L"media");
    }
    std::vector<EbkHandle> standards;
    for (int i = 0; i < EbkGetStandardCount(kit); ++i) {
        EbkHandle s;
        StandardRecord r;
        EXPECT_EQ(EbkGetStandard(kit, i, &s), EBK_OK);
        standards.push_back(s);
        EXPECT_EQ(EbkGetStandardParams(s, &r), EBK_OK);
        bytes(&r, sizeof r);
        text(s, L"label");
        text(s, L"sn");
        int rows, cols;
        EXPECT_EQ(EbkGetDataSize(s, &rows, &cols), EBK_OK);
        out += "table " + std::to_string(rows) + "x" + std::to_string(cols) + ":";
        for (int rr = 0; rr < rows; ++rr)
            for (int cc = 0; cc < cols; ++cc) {
                double v;
                EXPECT_EQ(EbkGetDataValue(s, rr, cc, &v), EBK_OK);
                bytes(&v, sizeof v);
            }
    }
    for (int i = 0; i < EbkGetCalibrationCount(kit); ++i) {
        EbkHandle cal;
        EXPECT_EQ(EbkGetCalibration(kit, i, &cal), EBK_OK);
        out += "cal:";
        text(cal, L"label");
        text(cal, L"family");
        for (int k = 0; k < EbkGetClassCount(cal); ++k) {
            EbkHandle cls;
            EXPECT_EQ(EbkGetClass(cal, k, &cls), EBK_OK);
            out += "class:";
            text(cls, L"label");
            text(cls, L"type");
            for (int m = 0; m < EbkGetClassStandardCount(cls); ++m) {
                EbkHandle s;
                EXPECT_EQ(EbkGetClassStandard(cls, m, &s), EBK_OK);
                out += std::to_string(std::find(standards.begin(), standards.end(), s) - standards.begin()) + ",";
            }
        }
    }
    return out;
}

}  // namespace

TEST(EtalonbankFile, EverythingWrittenComesBack)
{
    fs::path dir = TestFolder("roundtrip");
    fs::path file = dir / "Набор.okf";  // a non-ASCII name reaches the file system as UTF-8
    std::string before;
    {
        CKit kit;
        FillKit(kit.h);
        before = Dump(kit.h);
        ASSERT_EQ(EbkSaveKitToFile(kit.h, (dir.wstring() + L"/Набор.okf").c_str()), EBK_OK);
    }
    ASSERT_TRUE(fs::exists(file));
    CKit again(dir.wstring() + L"/Набор.okf");
    ASSERT_EQ(again.rc, EBK_OK);
    EXPECT_EQ(Dump(again.h), before);
    // Writing what was read gives the same file.
    std::string first = ReadFile(file);
    ASSERT_EQ(EbkSaveKitToFile(again.h, L""), EBK_OK);
    EXPECT_EQ(ReadFile(file), first);
    // No temporary file is left behind.
    int files = 0;
    for (const auto& e : fs::directory_iterator(dir)) files += e.is_regular_file();
    EXPECT_EQ(files, 1);
}

TEST(EtalonbankFile, SaveTargetsAndFailures)
{
    fs::path dir = TestFolder("save");
    CKit kit;
    EXPECT_EQ(EbkSaveKitToFile(kit.h, L""), EBK_ERROR_NO_FILE_NAME) << "a new kit has no file of its own";
    ASSERT_EQ(EbkSetParameter(kit.h, L"label", L"первый"), EBK_OK);
    ASSERT_EQ(EbkSaveKitToFile(kit.h, W(dir / "a.okf").c_str()), EBK_OK);
    // Save As makes the new file the kit's own.
    ASSERT_EQ(EbkSaveKitToFile(kit.h, W(dir / "b.okf").c_str()), EBK_OK);
    ASSERT_EQ(EbkSetParameter(kit.h, L"label", L"второй"), EBK_OK);
    ASSERT_EQ(EbkSaveKitToFile(kit.h, L""), EBK_OK);
    {
        CKit a(W(dir / "a.okf")), b(W(dir / "b.okf"));
        ASSERT_EQ(a.rc, EBK_OK);
        ASSERT_EQ(b.rc, EBK_OK);
        EXPECT_EQ(Text(a.h, L"label"), L"первый");
        EXPECT_EQ(Text(b.h, L"label"), L"второй");
    }
    // A folder that does not exist, and a read-only kit: refused, and the old file stays whole. Each failure
    // says why in the user's language; a success leaves no reason behind.
    const auto lastReason = [] {
        wchar_t buffer[200] = L"?";
        EXPECT_EQ(EbkGetLastFileError(buffer, 200), EBK_OK);
        return WideToUtf8(buffer);
    };
    EXPECT_EQ(lastReason(), "");
    EXPECT_EQ(EbkSaveKitToFile(kit.h, W(dir / "missing" / "c.okf").c_str()), EBK_ERROR_FILE_WRITE);
    EXPECT_EQ(lastReason(), SystemReasonText(ENOENT));
    std::string old = ReadFile(dir / "a.okf");
    ::chmod((dir / "a.okf").c_str(), 0444);
    if (::access((dir / "a.okf").c_str(), W_OK) != 0) {  // not when the tests run as root
        EXPECT_EQ(EbkSaveKitToFile(kit.h, W(dir / "a.okf").c_str()), EBK_ERROR_FILE_WRITE);
        EXPECT_EQ(ReadFile(dir / "a.okf"), old);
    }
    ::chmod((dir / "a.okf").c_str(), 0644);
    EXPECT_EQ(EbkSaveKitToFile(kit.h, W(dir).c_str()), EBK_ERROR_FILE_WRITE) << "a folder is not a kit file";
    EXPECT_EQ(lastReason(), "это папка");
    EbkHandle none = 0;
    EXPECT_EQ(EbkCreateKit(&none, W(dir / "missing.okf").c_str()), EBK_ERROR_FILE_OPEN);
    EXPECT_EQ(lastReason(), SystemReasonText(ENOENT));
    ASSERT_EQ(EbkSaveKitToFile(kit.h, L""), EBK_OK);
    EXPECT_EQ(lastReason(), "");
    EXPECT_EQ(EbkSaveKitToFile(987654321, W(dir / "d.okf").c_str()), EBK_ERROR_INVALID_HANDLE);
}

// An open that the caller cancels gives no kit; the same open without the flag does.
TEST(EtalonbankFile, ACancelledOpenGivesNoKit)
{
    const fs::path dir = TestFolder("cancel");
    {
        CKit kit;
        ASSERT_EQ(EbkSetParameter(kit.h, L"label", L"набор"), EBK_OK);
        ASSERT_EQ(EbkSaveKitToFile(kit.h, W(dir / "kit.okf").c_str()), EBK_OK);
    }
    for (int flag : {1, 0}) {
        int cancel = flag;
        EbkHandle h = 77;
        EXPECT_EQ(EbkCreateKitCancellable(&h, W(dir / "kit.okf").c_str(), &cancel),
                  flag ? EBK_ERROR_CANCELLED : EBK_OK);
        EXPECT_EQ(h != 0, flag == 0);
        if (h) {
            EXPECT_EQ(Text(h, L"label"), L"набор");
            EbkUnloadKit(h);
        }
    }
}

// A save killed before its rename leaves a temporary beside the kit; the next save of the kit removes it
// (once it is some seconds old: a fresh one may be another save's at work) and leaves none of its own.
TEST(EtalonbankFile, SavesRemoveWhatKilledSavesLeft)
{
    const fs::path dir = TestFolder("stale");
    CKit kit;
    ASSERT_EQ(EbkSaveKitToFile(kit.h, W(dir / "kit.okf").c_str()), EBK_OK);
    WriteFile(dir / "kit.okf.tmpAbc123", std::string(1000, 'x'));
    WriteFile(dir / "kit.okf.tmpNew456", "fresh");
    WriteFile(dir / "other.okf.tmpOld789", "another file's");
    WriteFile(dir / "kit.okf.tmp4242_0", std::string(1000, 'y'));  // an earlier version's
    WriteFile(dir / "kit.okf.tmp4243_1", "fresh");
    WriteFile(dir / "kit.okf.tmp_my_notes", "the user's");
    const timespec old[2] = {{::time(nullptr) - 600, 0}, {::time(nullptr) - 600, 0}};
    for (const char* name : {"kit.okf.tmpAbc123", "other.okf.tmpOld789", "kit.okf.tmp4242_0", "kit.okf.tmp_my_notes"})
        ASSERT_EQ(::utimensat(AT_FDCWD, (dir / name).c_str(), old, 0), 0);
    ASSERT_EQ(EbkSetParameter(kit.h, L"label", L"после"), EBK_OK);
    ASSERT_EQ(EbkSaveKitToFile(kit.h, L""), EBK_OK);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"kit.okf", "kit.okf.tmp4243_1", "kit.okf.tmpNew456",
                                               "kit.okf.tmp_my_notes", "other.okf.tmpOld789"}));
    CKit again(W(dir / "kit.okf"));
    EXPECT_EQ(Text(again.h, L"label"), L"после");
}

// A kit whose file the reader would refuse (here: texts full of '=', each counted as an attribute) is not
// written: the save says why, the file already there stays as it was and nothing is left beside it. Below the
// bound the same kit saves and opens again.
TEST(EtalonbankFile, AKitThatWouldNotOpenAgainIsNotWritten)
{
    const fs::path dir = TestFolder("too_large");
    const fs::path file = dir / "kit.okf";
    CKit kit;
    ASSERT_EQ(EbkSaveKitToFile(kit.h, W(file).c_str()), EBK_OK);
    const std::string old = ReadFile(file);
    const std::wstring marks(EBK_MAX_TEXT_LENGTH, L'=');
    std::vector<EbkHandle> standards(4200);
    for (EbkHandle& s : standards) {
        ASSERT_EQ(EbkAddStandard(kit.h, &s), EBK_OK);
        ASSERT_EQ(EbkSetParameter(s, L"label", marks.c_str()), EBK_OK);
        ASSERT_EQ(EbkSetParameter(s, L"sn", marks.c_str()), EBK_OK);
    }
    std::vector<std::string> log;
    const int id = SubscribeLog([&](const std::string& t) { log.push_back(t); });
    EXPECT_EQ(EbkSaveKitToFile(kit.h, L""), EBK_ERROR_KIT_TOO_LARGE);
    UnsubscribeLog(id);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("больше 2097152 тегов и атрибутов"), std::string::npos) << log[0];
    EXPECT_EQ(ReadFile(file), old);
    int files = 0;
    for (const auto& e : fs::directory_iterator(dir)) files += e.is_regular_file();
    EXPECT_EQ(files, 1) << "a refused save left a file";
    wchar_t why[100];
    ASSERT_EQ(EbkGetErrorDescription(EBK_ERROR_KIT_TOO_LARGE, why, 100), EBK_OK);
    EXPECT_NE(std::wstring(why).find(L"предел входных данных"), std::wstring::npos) << "the box's text is whole";

    for (EbkHandle s : standards) ASSERT_EQ(EbkSetParameter(s, L"sn", L""), EBK_OK);
    ASSERT_EQ(EbkSaveKitToFile(kit.h, L""), EBK_OK);
    CKit again(W(file));
    ASSERT_EQ(again.rc, EBK_OK);
    EXPECT_EQ(EbkGetStandardCount(again.h), 4200);
}

TEST(EtalonbankFile, OpenFailuresLeaveNoKit)
{
    fs::path dir = TestFolder("open");
    EbkHandle h = 123;
    EXPECT_EQ(EbkCreateKit(&h, W(dir / "nothing.okf").c_str()), EBK_ERROR_FILE_OPEN);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(EbkCreateKit(&h, W(dir).c_str()), EBK_ERROR_FILE_OPEN);
    EXPECT_EQ(h, 0);
    const std::string fifo = testsupport::MakeFifo((dir / "pipe.okf").string());
    ASSERT_FALSE(fifo.empty());
    int rc = 0;
    EXPECT_TRUE(testsupport::ReturnsWithoutAWriter(fifo, [&] { rc = EbkCreateKit(&h, W(fifo).c_str()); }));
    EXPECT_EQ(rc, EBK_ERROR_FILE_OPEN);
    if (rc == EBK_OK)
        EbkUnloadKit(h);
}

// Each damaged file is refused with its code; none is half-read.
TEST(EtalonbankFile, DamagedFilesAreRefused)
{
    const std::string conn =
        R"(<connector gender="0" width="0" height="0" radius="0" reserved="00000000"/>)";
    const std::string stdAttrs =
        R"(type="1" c0="0" c1="0" c2="0" c3="0" fmin="0" fmax="1e10" delay="0" loss="0" z0="50" )"
        R"(reflection="0" switch_time="0" connector1="0" connector2="-1" ecal_code="-1" ecal_port="-1" )"
        R"(reserved="00000000")";
    const auto kit = [](const std::string& body, const std::string& rootAttrs = "") {
        return "<calkit version=\"1\"" + rootAttrs + ">" + body + "</calkit>";
    };
    const auto standard = [&](const std::string& attrs, const std::string& inner = "") {
        return "<standards><standard " + attrs + ">" + inner + "</standard></standards>";
    };
    const auto table = [&](const std::string& size, const std::string& rows) {
        return kit(standard(stdAttrs, "<table " + size + ">" + rows + "</table>"));
    };
    const auto withClass = [&](const std::string& members) {
        return kit(standard(stdAttrs) + "<calibrations><calibration><class standards=\"" + members +
                   "\"/></calibration></calibrations>");
    };
    const auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        return text.replace(text.find(from), from.size(), to);
    };
    struct {
        const char* what;
        std::string text;
        int code;
    } cases[] = {
        {"empty file", "", EBK_ERROR_BAD_FILE},
        {"not XML", "okf\x01\x02", EBK_ERROR_BAD_FILE},
        {"cut short", kit("<connectors>" + conn).substr(0, 40), EBK_ERROR_BAD_FILE},
        {"another root", "<scheme version=\"1\"/>", EBK_ERROR_BAD_FILE},
        {"no version", "<calkit/>", EBK_ERROR_BAD_FILE},
        {"version 0", "<calkit version=\"0\"/>", EBK_ERROR_BAD_FILE},
        {"newer version", "<calkit version=\"2\"/>", EBK_ERROR_UNSUPPORTED_VERSION},
        {"connector without gender",
         kit(R"(<connectors><connector width="0" height="0" radius="0" reserved="00000000"/></connectors>)"),
         EBK_ERROR_BAD_FILE},
        {"width not a number",
         kit(R"(<connectors><connector gender="0" width="0,5" height="0" radius="0" reserved="00000000"/></connectors>)"),
         EBK_ERROR_BAD_FILE},
        {"gender beyond 32 bits",
         kit(R"(<connectors><connector gender="4294967296" width="0" height="0" radius="0" reserved="00000000"/></connectors>)"),
         EBK_ERROR_BAD_FILE},
        {"short reserved", kit(R"(<connectors><connector gender="0" width="0" height="0" radius="0" reserved="000000"/></connectors>)"),
         EBK_ERROR_BAD_FILE},
        {"reserved not hex", kit(R"(<connectors><connector gender="0" width="0" height="0" radius="0" reserved="0000000g"/></connectors>)"),
         EBK_ERROR_BAD_FILE},
        {"number out of range", kit(standard(replaced(stdAttrs, "c1=\"0\"", "c1=\"1e999\""))), EBK_ERROR_BAD_FILE},
        {"standard without type", kit(standard(replaced(stdAttrs, "type=\"1\" ", ""))), EBK_ERROR_BAD_FILE},
        {"text not UTF-8", "<calkit version=\"1\" label=\"\xC3\x28\"/>", EBK_ERROR_BAD_FILE},
        {"bad reference impedance", "<calkit version=\"1\" z0=\"-50\"/>", EBK_ERROR_BAD_FILE},
        {"negative table size", table(R"(rows="-3" columns="2")", ""), EBK_ERROR_BAD_FILE},
        {"table too large", table(R"(rows="64" columns="1048576")", "<row>1</row>"), EBK_ERROR_BAD_FILE},
        {"table claims more rows", table(R"(rows="3" columns="2")", "<row>1 2</row><row>0 0</row>"),
         EBK_ERROR_BAD_FILE},
        {"table has more rows", table(R"(rows="1" columns="2")", "<row>1 2</row><row>0 0</row>"),
         EBK_ERROR_BAD_FILE},
        {"row too short", table(R"(rows="1" columns="3")", "<row>1 2</row>"), EBK_ERROR_BAD_FILE},
        {"row too long", table(R"(rows="1" columns="1")", "<row>1 2</row>"), EBK_ERROR_BAD_FILE},
        {"row value not a number", table(R"(rows="1" columns="2")", "<row>1 x</row>"), EBK_ERROR_BAD_FILE},
        {"rows in an empty table", table(R"(rows="0" columns="0")", "<row>1</row>"), EBK_ERROR_BAD_FILE},
        {"two tables", kit(standard(stdAttrs, R"(<table rows="0" columns="0"/><table rows="0" columns="0"/>)")),
         EBK_ERROR_BAD_FILE},
        {"class index out of range",
         kit(R"(<calibrations><calibration><class standards="0"/></calibration></calibrations>)"), EBK_ERROR_BAD_FILE},
        {"class index negative", withClass("-1"), EBK_ERROR_BAD_FILE},
        {"standard outside its list", kit("<standard " + stdAttrs + "/>"), EBK_ERROR_BAD_FILE},
        {"two standard lists", kit(standard(stdAttrs) + standard(stdAttrs)), EBK_ERROR_BAD_FILE},
        {"unknown element in a table", table(R"(rows="1" columns="1")", "<row>1</row><col>2</col>"),
         EBK_ERROR_BAD_FILE},
        {"class names a standard twice", withClass("0 0"), EBK_ERROR_BAD_FILE},
        {"class index not a number", withClass("0x1"), EBK_ERROR_BAD_FILE},
        {"class index past the standards", withClass("1"), EBK_ERROR_BAD_FILE},
    };
    fs::path dir = TestFolder("damaged");
    int n = 0;
    for (const auto& c : cases) {
        fs::path file = dir / ("case" + std::to_string(n++) + ".okf");
        WriteFile(file, c.text);
        EbkHandle h = 77;
        EXPECT_EQ(EbkCreateKit(&h, W(file).c_str()), c.code) << c.what << ": " << c.text.substr(0, 300);
        EXPECT_EQ(h, 0) << c.what;
        if (h) EbkUnloadKit(h);
    }

    // The skeleton the cases are made from is itself a good kit: each refusal is the damage's doing.
    for (const std::string& good : {kit(standard(stdAttrs)),
                                    table(R"(rows="3" columns="2")", "<row>1 2</row><row>0 0</row><row> 0\n-1e-3 </row>"),
                                    withClass(" 0 ")}) {
        fs::path file = dir / "good.okf";
        WriteFile(file, good);
        CKit kit(W(file));
        EXPECT_EQ(kit.rc, EBK_OK) << good;
        EXPECT_EQ(EbkGetStandardCount(kit.h), 1);
    }
}

// A standard may stand in many classes but once in each: a repeat is found wherever it stands in the list,
// also after other classes named the same standards.
TEST(EtalonbankFile, EachClassNamesAStandardOnce)
{
    std::string standards = "<standards>";
    for (int i = 0; i < 4; ++i)
        standards += R"(<standard type="1" c0="0" c1="0" c2="0" c3="0" fmin="0" fmax="1e10" delay="0" loss="0" )"
                     R"(z0="50" reflection="0" switch_time="0" connector1="-1" connector2="-1" ecal_code="-1" )"
                     R"(ecal_port="-1" reserved="00000000"/>)";
    standards += "</standards>";
    const auto kit = [&](const std::vector<std::vector<std::string>>& calibrations) {
        std::string x = "<calkit version=\"1\">" + standards + "<calibrations>";
        for (const auto& classes : calibrations) {
            x += "<calibration>";
            for (const std::string& members : classes) x += "<class standards=\"" + members + "\"/>";
            x += "</calibration>";
        }
        return x + "</calibrations></calkit>";
    };
    const fs::path dir = TestFolder("class_members");
    const struct {
        std::vector<std::vector<std::string>> calibrations;
        int code;
    } cases[] = {
        {{{"0 1 2 3", "3 2 1 0"}, {"1 3"}}, EBK_OK},
        {{{"0 1 2 3"}, {"2 0 2"}}, EBK_ERROR_BAD_FILE},
        {{{"0 1 2 3 0"}}, EBK_ERROR_BAD_FILE},
        {{{"3", "3"}, {"3 1 2 0 1"}}, EBK_ERROR_BAD_FILE},
    };
    for (const auto& c : cases) {
        const std::string text = kit(c.calibrations);
        WriteFile(dir / "kit.okf", text);
        CKit k(W(dir / "kit.okf"));
        EXPECT_EQ(k.rc, c.code) << text;
        if (c.code != EBK_OK) continue;
        // The members keep their order and stand for the standards they name.
        EbkHandle cal = 0, cls = 0, member = 0, standard = 0;
        ASSERT_EQ(EbkGetCalibration(k.h, 0, &cal), EBK_OK);
        ASSERT_EQ(EbkGetClass(cal, 1, &cls), EBK_OK);
        ASSERT_EQ(EbkGetClassStandardCount(cls), 4);
        ASSERT_EQ(EbkGetClassStandard(cls, 0, &member), EBK_OK);
        ASSERT_EQ(EbkGetStandard(k.h, 3, &standard), EBK_OK);
        EXPECT_EQ(member, standard);
    }
}

// A text longer than a record holds does not cost the kit: it is cut to 255 characters (not bytes) and the
// log names each cut; a text of 255 characters is kept whole and not logged.
TEST(EtalonbankFile, TooLongTextsAreCutAndLogged)
{
    std::vector<std::string> log;
    const int id = SubscribeLog([&log](const std::string& line) { log.push_back(line); });
    const std::string stdAttrs =
        R"(type="1" c0="0" c1="0" c2="0" c3="0" fmin="0" fmax="1e10" delay="0" loss="0" z0="50" )"
        R"(reflection="0" switch_time="0" connector1="0" connector2="-1" ecal_code="-1" ecal_port="-1" )"
        R"(reserved="00000000")";
    auto repeat = [](const std::string& unit, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += unit;
        return s;
    };
    const std::string text = "<calkit version=\"1\" label=\"" + repeat("Ж", 300) + "\" sn=\"" + repeat("9", 255) +
                             "\"><standards><standard " + stdAttrs + " label=\"" + repeat("x", 256) +
                             "\"/></standards></calkit>";
    fs::path file = TestFolder("long") / "long.okf";
    WriteFile(file, text);
    {
        CKit kit(W(file));
        ASSERT_EQ(kit.rc, EBK_OK);
        wchar_t buffer[256] = {};
        ASSERT_EQ(EbkGetParameter(kit.h, L"label", buffer, 256), EBK_OK);
        EXPECT_EQ(std::wstring(buffer), std::wstring(255, L'Ж'));
        ASSERT_EQ(EbkGetParameter(kit.h, L"sn", buffer, 256), EBK_OK);
        EXPECT_EQ(std::wstring(buffer), std::wstring(255, L'9'));
        EbkHandle s = 0;
        ASSERT_EQ(EbkGetStandard(kit.h, 0, &s), EBK_OK);
        ASSERT_EQ(EbkGetParameter(s, L"label", buffer, 256), EBK_OK);
        EXPECT_EQ(std::wstring(buffer), std::wstring(255, L'x'));
        // The same changes for the program to tell its user, one line each.
        wchar_t notes[1024] = {};
        ASSERT_EQ(EbkGetKitReadNotes(kit.h, notes, 1024), EBK_OK);
        const std::string told = WideToUtf8(notes);
        EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
        EXPECT_NE(told.find("текст \"label\" элемента <calkit>"), std::string::npos) << told;
        EXPECT_NE(told.find("текст \"label\" элемента <standard>"), std::string::npos) << told;
        EXPECT_NE(told.find("сокращён до 255 символов"), std::string::npos) << told;
    }
    CKit fresh;
    wchar_t none[8] = {L'?'};
    ASSERT_EQ(EbkGetKitReadNotes(fresh.h, none, 8), EBK_OK);
    EXPECT_EQ(std::wstring(none), L"");
    UnsubscribeLog(id);
    std::vector<std::string> cuts;
    for (const std::string& line : log)
        if (line.find("сокращён до 255 символов") != std::string::npos) cuts.push_back(line);
    ASSERT_EQ(cuts.size(), 1u) << ::testing::PrintToString(log);
    EXPECT_NE(cuts[0].find("long.okf"), std::string::npos) << cuts[0];
    EXPECT_NE(cuts[0].find("<calkit>"), std::string::npos) << cuts[0];
    EXPECT_NE(cuts[0].find("<standard>"), std::string::npos) << cuts[0];
    EXPECT_EQ(cuts[0].find("\"sn\""), std::string::npos) << cuts[0];
}

// A long text costs what it keeps, not what the file holds: a description of 16 MiB is cut to 255 characters
// with the memory of about the file's bytes, never a wide copy of it (9 times its size before).
TEST(EtalonbankFile, ALongTextIsCutBeforeItIsConverted)
{
    const fs::path file = TestFolder("long_description") / "kit.okf";
    const size_t bytes = size_t(16) << 20;
    std::string text = "<calkit version=\"1\" description=\"";
    text.reserve(bytes + 64);
    for (size_t i = 0; i < bytes / 2; ++i) text += "Ж";
    text += "\"/>";
    WriteFile(file, text);
    text = std::string();
    const auto peakKiB = [] {
        rusage u{};
        ::getrusage(RUSAGE_SELF, &u);
        return u.ru_maxrss;
    };
    const long before = peakKiB();
    {
        CKit kit(W(file));
        ASSERT_EQ(kit.rc, EBK_OK);
        wchar_t buffer[256] = {};
        ASSERT_EQ(EbkGetParameter(kit.h, L"description", buffer, 256), EBK_OK);
        EXPECT_EQ(std::wstring(buffer), std::wstring(255, L'Ж'));
    }
    // The file's text and the parser's copy of it; a wide copy alone would be 64 MiB more.
    EXPECT_LT(peakKiB() - before, long(2 * bytes / 1024) + 16 * 1024) << "peak memory grew with a wide copy";
}

// A file larger than a kit file may be is refused with its own code before anything of it is read, and the
// writer refuses what would make one.
TEST(EtalonbankFile, AFileOverTheBoundIsRefusedAsTooLarge)
{
    const fs::path file = TestFolder("over_bound") / "kit.okf";
    {
        CKit kit;
        ASSERT_EQ(EbkSaveKitToFile(kit.h, W(file).c_str()), EBK_OK);
    }
    fs::resize_file(file, static_cast<std::uintmax_t>(EBK_MAX_FILE_BYTES) + 1);  // sparse
    CKit big(W(file));
    EXPECT_EQ(big.rc, EBK_ERROR_FILE_TOO_LARGE);
    wchar_t why[100];
    ASSERT_EQ(EbkGetErrorDescription(EBK_ERROR_FILE_TOO_LARGE, why, 100), EBK_OK);
    EXPECT_NE(std::wstring(why).find(L"64 МиБ"), std::wstring::npos) << WideToUtf8(why);
    fs::resize_file(file, static_cast<std::uintmax_t>(EBK_MAX_FILE_BYTES));
    CKit atTheBound(W(file));
    EXPECT_NE(atTheBound.rc, EBK_ERROR_FILE_TOO_LARGE) << "a file at the bound is read";
}

// A kit begins as one: a byte order mark, the XML declaration, comments and white space may come before the
// root element, nothing else. Anything else is refused as no kit file, before it is parsed.
TEST(EtalonbankFile, TheHeadTellsAKitFromJunk)
{
    const std::string longComment = "<!--" + std::string(KIT_HEAD_BYTES, '-') + "-->";
    const std::pair<std::string, bool> cases[] = {
        {"<calkit version=\"1\"/>", true},
        {"\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- made by hand -->\r\n\t<calkit\nversion=\"1\"/>", true},
        {"<calkit>", true},  // a kit by its head, refused later for its missing version
        {"", false},
        {std::string(4096, '\0'), false},
        {"<calkitx version=\"1\"/>", false},
        {"<calkit", false},  // cut off where the name might go on
        {"text<calkit version=\"1\"/>", false},
        {"<scheme/>", false},
        {"<?xml version=\"1.0\"", false},
        {"<!-- never closed <calkit/>", false},
        {longComment + "<calkit version=\"1\"/>", false},  // the root must begin within the head
    };
    fs::path dir = TestFolder("head");
    for (const auto& [text, kit] : cases) {
        SCOPED_TRACE(text.substr(0, 60));
        WriteFile(dir / "k.okf", text);
        std::vector<std::string> log;
        const int id = SubscribeLog([&](const std::string& t) { log.push_back(t); });
        CKit k(W(dir / "k.okf"));
        UnsubscribeLog(id);
        const bool junk = !log.empty() && log[0].find("not a kit file") != std::string::npos;
        EXPECT_EQ(junk, !kit) << (log.empty() ? "" : log[0]);
        if (text == "<calkit version=\"1\"/>") {
            EXPECT_EQ(k.rc, EBK_OK);
        }
    }
}

namespace {

// Bytes this process has read through read() so far.
long long BytesRead()
{
    std::ifstream io("/proc/self/io");
    for (std::string key; io >> key;) {
        long long value = 0;
        io >> value;
        if (key == "rchar:") return value;
    }
    return -1;
}

}  // namespace

// Junk named as a kit is refused from its head, without being read whole (a folder scan meets it on every
// pass); a small kit of countless empty elements is refused by its count of tags before a tree is built.
TEST(EtalonbankFile, JunkAndHugeTreesAreRefusedBeforeParsing)
{
    fs::path dir = TestFolder("junk");
    std::vector<std::string> log;
    const int id = SubscribeLog([&](const std::string& t) { log.push_back(t); });
    {
        const fs::path sparse = dir / "sparse.okf";
        WriteFile(sparse, "");
        fs::resize_file(sparse, 63u << 20);
        const long long before = BytesRead();
        EbkHandle h = 0;
        EXPECT_EQ(EbkCreateKit(&h, W(sparse).c_str()), EBK_ERROR_BAD_FILE);
        EXPECT_EQ(h, 0);
        if (before >= 0) {
            EXPECT_LT(BytesRead() - before, 1 << 20);
        }
    }
    {
        std::string many = "<calkit version=\"1\">";
        for (int i = 0; i < 3'000'000; ++i) many += "<a/>";
        WriteFile(dir / "many.okf", many + "</calkit>");
        EbkHandle h = 0;
        EXPECT_EQ(EbkCreateKit(&h, W(dir / "many.okf").c_str()), EBK_ERROR_BAD_FILE);
        EXPECT_EQ(h, 0);
    }
    UnsubscribeLog(id);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[0].find("not a kit file"), std::string::npos) << log[0];
    EXPECT_NE(log[1].find("больше 2097152 тегов и атрибутов"), std::string::npos) << log[1];
}
