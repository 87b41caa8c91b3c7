#include <gtest/gtest.h>

#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "FileUtil.h"
#include "PackedDocument.h"
#include "Folders.h"
#include "XMLDocument.h"
#include "XmlHelpers.h"

namespace fs = std::filesystem;
using SVCore::CXMLDocument;

namespace {

const std::string kSignature = std::string("SVP\x01", 4);

std::string Scratch(const std::string& name)
{
    std::string dir = platform::ConfigHome() + "/scratch/" + name;
    fs::remove_all(dir);
    platform::MakePath(dir);
    return dir;
}

std::string Read(const std::string& path)
{
    std::string b;
    platform::ReadFile(path, b, 1u << 30);
    return b;
}

// A compressed file as the document writes it: signature, tag, declared size, zlib stream.
std::string Packed(const std::string& content, uint32_t declared)
{
    uLongf size = compressBound(static_cast<uLong>(content.size()));
    std::string z(size, '\0');
    compress2(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(content.data()),
              static_cast<uLong>(content.size()), 6);
    z.resize(size);
    std::string out = kSignature + "SVZ1";
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((declared >> (8 * i)) & 0xFF));
    return out + z;
}


long PeakKiB()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

}  // namespace

TEST(XMLDocument, RoundTripsPlainAndCompressedWithSignature)
{
    std::string dir = Scratch("doc");
    for (bool compress : {false, true}) {
        for (const std::string& sig : {std::string(), kSignature}) {
            const std::string path = dir + "/profile.svp";
            CXMLDocument doc;
            doc.SetSignature(sig);
            doc.SetCompression(compress);
            EXPECT_FALSE(doc.Save(path));  // nothing open yet
            pugi::xml_node root = doc.New("profile");
            AddAttribute(root, "scheme", "Схема 1.sms");
            AddAttribute(AddElement(root, "node"), "name", "Correctix");
            ASSERT_TRUE(doc.Save(path)) << doc.LastError();
            EXPECT_EQ(fs::directory_iterator(dir)->path().filename(), "profile.svp");  // no temporaries

            const std::string bytes = Read(path);
            EXPECT_EQ(bytes.compare(0, sig.size(), sig), 0);
            EXPECT_EQ(bytes.find("Correctix") == std::string::npos, compress);

            CXMLDocument back;
            back.SetSignature(sig);
            ASSERT_TRUE(back.Open(path)) << back.LastError();
            EXPECT_TRUE(back.IsOpen());
            EXPECT_EQ(GetNodeStringValue(back.Doc(), "/profile/@scheme"), "Схема 1.sms");
            EXPECT_EQ(GetNodeStringValue(back.Doc(), "/profile/node/@name"), "Correctix");
            back.Close();
            EXPECT_FALSE(back.IsOpen());
            EXPECT_FALSE(back.Doc().document_element());
        }
    }
}

TEST(XMLDocument, RefusesDamagedFilesWithAClearError)
{
    std::string dir = Scratch("damaged");
    const std::string xml = "<?xml version=\"1.0\"?><profile scheme=\"a\"><node name=\"x\"/></profile>";
    const std::string good = Packed(xml, static_cast<uint32_t>(xml.size()));
    std::string flipped = good;
    flipped[flipped.size() - 6] ^= 0x55;
    const std::string bomb = Packed(std::string(10u << 20, '<'), 1000);  // inflates far beyond its word

    struct Case {
        const char* name;
        std::string bytes;  // empty name of file: not written at all
        const char* error;  // a part of the expected text
    } cases[] = {
        {"missing", "", "не прочитан: нет такого файла или папки"},
        {"empty", std::string(), "нет его подписи"},
        {"no signature", "<profile/>", "нет его подписи"},
        {"wrong signature", "SVP\x02<profile/>", "нет его подписи"},
        {"not xml", kSignature + "plain text", "ошибка XML в позиции"},
        {"no root", kSignature + "<?xml version=\"1.0\"?>", "нет корневого элемента"},
        {"short header", kSignature + "SVZ1\x10", "заголовок сжатого документа обрезан"},
        {"oversized", kSignature + "SVZ1" + std::string("\xff\xff\xff\x7f", 4) + "xx", "предел входных данных"},
        {"longer than declared", Packed(xml, static_cast<uint32_t>(xml.size() - 1)), "длиннее заявленного"},
        {"shorter than declared", Packed(xml, static_cast<uint32_t>(xml.size() + 1)), "короче заявленного"},
        {"truncated", good.substr(0, good.size() - 10), "сжатое содержимое обрезано"},
        {"bit flip", flipped, "сжатое содержимое повреждено"},
        {"trailing data", good + "junk", "лишние данные"},
        {"bomb", bomb, "длиннее заявленного"},
        {"broken tag", kSignature + "<profile><node", "ошибка XML в позиции"},
    };
    for (const auto& c : cases) {
        const std::string path = dir + "/" + c.name + ".svp";
        if (std::string(c.name) != "missing") {
            ASSERT_TRUE(platform::WriteFileAtomic(path, c.bytes));
        }
        CXMLDocument doc;
        doc.SetSignature(kSignature);
        doc.SetCompression(true);
        doc.New("previous");
        EXPECT_FALSE(doc.Open(path)) << c.name;
        EXPECT_FALSE(doc.IsOpen()) << c.name;
        EXPECT_FALSE(doc.Doc().document_element()) << c.name;
        EXPECT_NE(doc.LastError().find(c.error), std::string::npos) << c.name << ": " << doc.LastError();
        // The reason reaches the user: Russian words around the file's name, none of the reader's English.
        std::string words = doc.LastError();
        for (const std::string& name : {path, std::string("XML")})
            for (std::size_t at; (at = words.find(name)) != std::string::npos;) words.erase(at, name.size());
        EXPECT_EQ(std::count_if(words.begin(), words.end(), [](unsigned char ch) { return std::isalpha(ch); }), 0)
            << c.name << ": " << doc.LastError();
    }

    // The intact file opens, which shows the table's faults are the only ones.
    ASSERT_TRUE(platform::WriteFileAtomic(dir + "/good.svp", good));
    CXMLDocument doc;
    doc.SetSignature(kSignature);
    EXPECT_TRUE(doc.Open(dir + "/good.svp")) << doc.LastError();
}

// A few bytes that declare the whole limit unpacked must not make the reader take the limit in memory.
TEST(XMLDocument, ADeclaredSizeAloneAllocatesNothing)
{
    const std::string path = Scratch("declared") + "/tiny.svp";
    ASSERT_TRUE(platform::WriteFileAtomic(path, Packed("<a/>", static_cast<uint32_t>(CXMLDocument::kMaxDocumentBytes))));
    auto peakKiB = [] {
        rusage u{};
        ::getrusage(RUSAGE_SELF, &u);
        return u.ru_maxrss;
    };
    const long before = peakKiB();
    CXMLDocument doc;
    doc.SetSignature(kSignature);
    EXPECT_FALSE(doc.Open(path));
    EXPECT_NE(doc.LastError().find("короче заявленного"), std::string::npos) << doc.LastError();
    EXPECT_LT(peakKiB() - before, 64 * 1024) << "peak memory grew by more than 64 MiB";
}

// A 233 kB file of 60 million empty elements (240 MB unpacked, within the unpacked limit) would make a tree of
// gigabytes: it is refused by its count of tags while it unpacks, naming the limit; so is the plain form.
// A document at the limit still opens.
TEST(XMLDocument, TagsAndAttributesAreBoundedBeforeTheTreeIsBuilt)
{
    const std::string dir = Scratch("marks");
    const std::string packed = PackedEmptyElements("scheme", 60'000'000, kSignature);
    EXPECT_LT(packed.size(), 300'000u);
    ASSERT_TRUE(platform::WriteFileAtomic(dir + "/empty.svp", packed));
    const long before = PeakKiB();
    {
        CXMLDocument doc;
        doc.SetSignature(kSignature);
        EXPECT_FALSE(doc.Open(dir + "/empty.svp"));
        EXPECT_NE(doc.LastError().find("больше 2097152 тегов и атрибутов (предел входных данных)"), std::string::npos)
            << doc.LastError();
    }
    EXPECT_LT(PeakKiB() - before, 64 * 1024) << "peak memory grew by more than 64 MiB";

    const std::size_t limit = SVCore::SInputLimits::kMaxDocumentMarks;
    auto plain = [](std::size_t elements, std::size_t attributes) {
        std::string t = "<scheme";
        for (std::size_t i = 0; i < attributes; ++i) t += " a" + std::to_string(i) + "=\"\"";
        t += ">";
        for (std::size_t i = 0; i < elements; ++i) t += "<a/>";
        return t + "</scheme>";
    };
    struct Case {
        const char* what;
        std::size_t elements, attributes;
        bool opens;
    } cases[] = {
        {"at the limit", limit - 3, 1, true},  // the root's two tags and one attribute count too
        {"one element over", limit - 2, 1, false},
        {"attributes count as well", 0, limit, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(platform::WriteFileAtomic(dir + "/plain.sms", plain(c.elements, c.attributes)));
        CXMLDocument doc;
        EXPECT_EQ(doc.Open(dir + "/plain.sms"), c.opens) << doc.LastError();
        if (!c.opens) {
            EXPECT_NE(doc.LastError().find("тегов и атрибутов"), std::string::npos) << doc.LastError();
        }
    }
}

// head, then count times c, then tail: written a megabyte at a time (packed as the document writes it, or
// plain), so that making the file leaves no peak of memory behind.
void WriteLong(const std::string& path, bool packed, const std::string& head, std::size_t count, const std::string& tail)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string block(1 << 20, 'x');
    if (!packed) {
        out << head;
        for (std::size_t left = count; left;) {
            const std::size_t n = std::min(left, block.size());
            out.write(block.data(), std::streamsize(n));
            left -= n;
        }
        out << tail;
        return;
    }
    out << PackedRepeat(kSignature, head, count, "x", tail);
}

// One long attribute passes the count of tags: the text is bounded by what a document of its kind may need
// (refused by name, in Russian), and a document within the bound is held once, parsed where it unpacked.
TEST(XMLDocument, LongTextsAreBoundedByTheKindAndHeldOnce)
{
    const std::string dir = Scratch("long");
    const std::size_t length = std::size_t(64) << 20;
    WriteLong(dir + "/long.svp", true, "<scheme a=\"", length, "\"/>");
    WriteLong(dir + "/long.sms", false, "<scheme a=\"", std::size_t(40) << 20, "\"/>");
    for (const char* file : {"/long.svp", "/long.sms"}) {
        SCOPED_TRACE(file);
        CXMLDocument doc;
        doc.SetSignature(std::string(file) == "/long.svp" ? kSignature : "");
        doc.SetMaxBytes(SVCore::SInputLimits::kMaxSchemeBytes);
        EXPECT_FALSE(doc.Open(dir + file));
        EXPECT_NE(doc.LastError().find("документ больше допустимого для документов этого вида размера (33554432 байт)"),
                  std::string::npos)
            << doc.LastError();
    }
    const long before = PeakKiB();
    {
        CXMLDocument doc;
        doc.SetSignature(kSignature);
        ASSERT_TRUE(doc.Open(dir + "/long.svp")) << doc.LastError();
        EXPECT_EQ(std::strlen(doc.Doc().child("scheme").attribute("a").value()), length);
    }
    // The sanitizers' allocators copy on every growth of the buffer and keep what was freed in quarantine, so
    // the resident peak says nothing there about how often the text is held.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LT(PeakKiB() - before, long(length * 3 / 2 / 1024)) << "the text was held more than once";
#endif
}

// A text in another encoding is converted into a copy beside it: the copy is held to the bound of the kind as
// the text is; a kind this program writes only in UTF-8 refuses other encodings by name. Both forms of a
// small document still open where they may.
TEST(XMLDocument, TextsInOtherEncodingsAreBoundedOrRefused)
{
    const std::string dir = Scratch("encodings");
    std::string utf16 = "\xFF\xFE";  // little-endian with its byte order mark
    for (char c : std::string("<r a=\"x\"/>")) utf16 += std::string(1, c) + '\0';
    const std::string latin1 =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r a=\"" + std::string(600, '\xE9') + "\"/>";
    const std::string asciiLatin1 = "<?xml version=\"1.0\" encoding=\"latin1\"?><r a=\"x\"/>";
    ASSERT_TRUE(platform::WriteFileAtomic(dir + "/utf16.svp", Packed(utf16, static_cast<uint32_t>(utf16.size()))));
    ASSERT_TRUE(platform::WriteFileAtomic(dir + "/latin1.svp", Packed(latin1, static_cast<uint32_t>(latin1.size()))));
    ASSERT_TRUE(platform::WriteFileAtomic(dir + "/latin1.xml", latin1));
    ASSERT_TRUE(platform::WriteFileAtomic(dir + "/ascii.xml", asciiLatin1));
    const struct {
        const char* file;
        std::size_t maxBytes;
        bool utf8Only;
        const char* refusal;  // part of the reason; null: opens
        std::string a;        // the attribute, read as UTF-8
    } cases[] = {
        {"/utf16.svp", 4096, false, nullptr, "x"},
        {"/latin1.svp", 4096, false, nullptr, [] { std::string s; for (int i = 0; i < 600; ++i) s += "\xC3\xA9"; return s; }()},
        // 660 bytes as stored, 1260 converted: over a bound of 1000.
        {"/latin1.svp", 1000, false, "документ больше допустимого для документов этого вида размера (1000 байт)", ""},
        {"/latin1.xml", 1000, false, "документ больше допустимого для документов этого вида размера (1000 байт)", ""},
        {"/utf16.svp", 4096, true, "документ не в кодировке UTF-8", ""},
        {"/latin1.svp", 4096, true, "документ не в кодировке UTF-8", ""},
        {"/ascii.xml", 4096, true, nullptr, "x"},  // Latin-1 of ASCII only is UTF-8 as well
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.maxBytes) + (c.utf8Only ? " UTF-8 only" : ""));
        CXMLDocument doc;
        doc.SetSignature(std::string(c.file).ends_with(".svp") ? kSignature : "");
        doc.SetMaxBytes(c.maxBytes);
        doc.SetUtf8Only(c.utf8Only);
        const bool opened = doc.Open(dir + c.file);
        if (c.refusal) {
            EXPECT_FALSE(opened);
            EXPECT_FALSE(doc.IsOpen());
            EXPECT_NE(doc.LastError().find(c.refusal), std::string::npos) << doc.LastError();
        } else {
            ASSERT_TRUE(opened) << doc.LastError();
            EXPECT_EQ(std::string(doc.Doc().child("r").attribute("a").value()), c.a);
        }
    }
}

// A document that would not open again is not saved, plain or packed: the refusal names the bound of its
// kind, and the file already there is left as it was with nothing written beside it. At the bound it saves
// and opens.
TEST(XMLDocument, ADocumentBeyondItsBoundIsNotSaved)
{
    const std::string dir = Scratch("bound");
    std::size_t text = 0;  // the length of the document's text, as the writer writes it
    {
        CXMLDocument doc;
        doc.New("calibData").append_attribute("a") = std::string(3000, 'x').c_str();
        ASSERT_TRUE(doc.Save(dir + "/measure.xml"));
        text = Read(dir + "/measure.xml").size();
        fs::remove(dir + "/measure.xml");
    }
    for (const bool packed : {false, true}) {
        SCOPED_TRACE(packed ? "packed" : "plain");
        const std::string path = dir + (packed ? "/doc.svp" : "/doc.xml");
        auto kind = [&](CXMLDocument& doc, std::size_t bound) {
            doc.SetSignature(packed ? kSignature : "");
            doc.SetCompression(packed);
            doc.SetMaxBytes(bound);
        };
        CXMLDocument doc;
        kind(doc, text);
        pugi::xml_node root = doc.New("calibData");
        root.append_attribute("a") = std::string(100, 'o').c_str();
        ASSERT_TRUE(doc.Save(path)) << doc.LastError();
        const std::string old = Read(path);

        root.attribute("a") = std::string(3000, 'x').c_str();
        kind(doc, text - 1);
        EXPECT_FALSE(doc.Save(path));
        EXPECT_NE(doc.LastError().find("документ больше допустимого для документов этого вида размера (" +
                                       std::to_string(text - 1) + " байт, в нём " + std::to_string(text) + " байт)"),
                  std::string::npos)
            << doc.LastError();
        EXPECT_EQ(Read(path), old);

        kind(doc, text);
        ASSERT_TRUE(doc.Save(path)) << doc.LastError();
        CXMLDocument again;
        kind(again, text);
        ASSERT_TRUE(again.Open(path)) << again.LastError();
        EXPECT_EQ(std::string(again.Doc().child("calibData").attribute("a").value()), std::string(3000, 'x'));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2) << "a refused save left a file";
}

TEST(XMLDocument, FailedSaveKeepsTheOldFile)
{
    std::string dir = Scratch("keep");
    CXMLDocument doc;
    doc.New("scheme");
    ASSERT_TRUE(doc.Save(dir + "/a.sms"));
    const std::string before = Read(dir + "/a.sms");
    EXPECT_FALSE(doc.Save(dir + "/missing/a.sms"));
    // The reason in the user's language: no temporary file could be made in a folder that is not there.
    EXPECT_EQ(doc.LastError(), "файл \"" + dir + "/missing/a.sms\" не записан: нет такого файла или папки");
    EXPECT_EQ(Read(dir + "/a.sms"), before);
}
