#include "XMLDocument.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <filesystem>
#include <memory>
#include <sstream>
#include <utility>

#include "Catalogue.h"
#include "FileUtil.h"
#include "FormatArgs.h"
#include "TextHelpers.h"

namespace SVCore {
namespace {

// Compressed form, after the signature: this tag, the inflated size (4 bytes, little endian), then one zlib
// stream (its Adler-32 checks the content) and nothing after it.
constexpr char kTag[] = "SVZ1";
constexpr size_t kTagSize = 4;
constexpr size_t kHeaderSize = kTagSize + 4;

std::string MarksRefusal()
{
    return FormatArgs(TrSarvena("в документе %0"), LimitText(SInputLimits::kMaxDocumentMarks, "тегов и атрибутов").c_str());
}

pugi::xml_encoding GuessEncoding(const char* text, size_t size);

// What the parser found wrong, in the user's language (its own descriptions are English).
std::string ParseErrorText(pugi::xml_parse_status status)
{
    switch (status) {
    case pugi::status_out_of_memory: return TrSarvena("не хватило памяти");
    case pugi::status_unrecognized_tag: return TrSarvena("неизвестный вид тега");
    case pugi::status_bad_pi: return TrSarvena("ошибка в объявлении или инструкции обработки");
    case pugi::status_bad_comment: return TrSarvena("ошибка в комментарии");
    case pugi::status_bad_cdata: return TrSarvena("ошибка в разделе CDATA");
    case pugi::status_bad_doctype: return TrSarvena("ошибка в объявлении типа документа");
    case pugi::status_bad_pcdata: return TrSarvena("ошибка в тексте");
    case pugi::status_bad_start_element: return TrSarvena("ошибка в открывающем теге");
    case pugi::status_bad_attribute: return TrSarvena("ошибка в атрибуте");
    case pugi::status_bad_end_element: return TrSarvena("ошибка в закрывающем теге");
    case pugi::status_end_element_mismatch: return TrSarvena("закрывающий тег не тот или его нет");
    case pugi::status_no_document_element: return TrSarvena("нет корневого элемента");
    default: return TrSarvena("документ не разобран");
    }
}

// Unpacks into out (outSize bytes). The buffer grows as the text comes, never beyond the declared size and one
// byte (which shows content longer than declared): a few bytes that declare a large size allocate little.
template <class Buffer>
bool Inflate(const unsigned char* in, size_t inSize, size_t outSize, Buffer& out, size_t& marks, std::string& error,
             bool utf8Only = false)
{
    constexpr size_t kFirstRoom = size_t(1) << 20;
    size_t capacity = std::min(outSize + 1, kFirstRoom);
    out.reset(static_cast<char*>(std::malloc(capacity)));
    if (!out) {
        error = TrSarvena("не хватило памяти");
        return false;
    }
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) {
        error = TrSarvena("распаковка не началась");
        out.reset();
        return false;
    }
    zs.next_in = const_cast<unsigned char*>(in);
    zs.avail_in = static_cast<uInt>(inSize);
    constexpr size_t kStep = 1 << 20;  // marks are counted per step, so a flood of elements stops early
    size_t produced = 0;
    marks = 0;
    bool tooManyMarks = false;
    int rc = Z_OK;
    for (;;) {
        if (produced == capacity) {
            const size_t grown = std::min(outSize + 1, capacity * 2);
            char* bigger = static_cast<char*>(std::realloc(out.get(), grown));
            if (!bigger) {
                rc = Z_MEM_ERROR;
                break;
            }
            (void)out.release();
            out.reset(bigger);
            capacity = grown;
        }
        const size_t room = std::min(capacity, produced + kStep);
        zs.next_out = reinterpret_cast<unsigned char*>(out.get() + produced);
        zs.avail_out = static_cast<uInt>(room - produced);
        rc = inflate(&zs, Z_NO_FLUSH);
        const size_t before = produced;
        produced = room - zs.avail_out;
        // Counted as it unpacks: a small file of countless empty elements stops here, long before its
        // unpacked text, let alone its tree, fills the memory.
        marks += CountDocumentMarks(out.get() + before, std::min(produced, outSize) - std::min(before, outSize));
        tooManyMarks = marks > SInputLimits::kMaxDocumentMarks;
        // A wide text shows itself in its first bytes: a kind read only as UTF-8 stops before the rest unpacks.
        if (utf8Only && before == 0) {
            const pugi::xml_encoding e = GuessEncoding(out.get(), std::min(produced, outSize));
            if (e != pugi::encoding_utf8 && e != pugi::encoding_latin1) {
                inflateEnd(&zs);
                out.reset();
                error = TrSarvena("документ не в кодировке UTF-8");
                return false;
            }
        }
        if (tooManyMarks || rc != Z_OK || produced > outSize || (zs.avail_out != 0 && zs.avail_in == 0)) break;
    }
    const size_t left = zs.avail_in;
    inflateEnd(&zs);
    if (!tooManyMarks && rc == Z_STREAM_END && produced == outSize && left == 0) return true;
    if (tooManyMarks)
        error = MarksRefusal();
    else if (produced > outSize)
        error = TrSarvena("содержимое длиннее заявленного");
    else if (rc == Z_STREAM_END)
        error = produced != outSize ? TrSarvena("содержимое короче заявленного")
                                     : TrSarvena("после сжатого содержимого есть лишние данные");
    else if (rc == Z_MEM_ERROR)
        error = TrSarvena("не хватило памяти");
    else if (rc == Z_OK || rc == Z_BUF_ERROR)
        error = TrSarvena("сжатое содержимое обрезано");
    else
        error = TrSarvena("сжатое содержимое повреждено");
    out.reset();
    return false;
}

// The encoding of a document's text, as the XML rules tell it: a byte order mark, the first '<' in a wide
// form, or an ISO-8859-1 declaration; anything else is UTF-8.
pugi::xml_encoding GuessEncoding(const char* text, size_t size)
{
    if (size < 4) return pugi::encoding_utf8;
    const auto* u = reinterpret_cast<const unsigned char*>(text);
    const unsigned d0 = u[0], d1 = u[1], d2 = u[2], d3 = u[3];
    if ((d0 == 0 && d1 == 0 && d2 == 0xFE && d3 == 0xFF) || (d0 == 0 && d1 == 0 && d2 == 0 && d3 == 0x3C))
        return pugi::encoding_utf32_be;
    if ((d0 == 0xFF && d1 == 0xFE && d2 == 0 && d3 == 0) || (d0 == 0x3C && d1 == 0 && d2 == 0 && d3 == 0))
        return pugi::encoding_utf32_le;
    if ((d0 == 0xFE && d1 == 0xFF) || (d0 == 0 && d1 == 0x3C)) return pugi::encoding_utf16_be;
    if ((d0 == 0xFF && d1 == 0xFE) || (d0 == 0x3C && d1 == 0)) return pugi::encoding_utf16_le;
    if (std::string_view(text, 5) != "<?xml") return pugi::encoding_utf8;
    // The declaration's encoding="..." (within the declaration only).
    const std::string_view head(text, std::min(size, size_t(1024)));
    const std::string_view decl = head.substr(0, head.find("?>"));
    size_t at = decl.find("encoding");
    if (at == std::string_view::npos) return pugi::encoding_utf8;
    at += 8;
    auto skipSpace = [&] {
        while (at < decl.size() && (decl[at] == ' ' || decl[at] == '\t' || decl[at] == '\r' || decl[at] == '\n')) ++at;
    };
    skipSpace();
    if (at >= decl.size() || decl[at] != '=') return pugi::encoding_utf8;
    ++at;
    skipSpace();
    if (at >= decl.size() || (decl[at] != '"' && decl[at] != '\'')) return pugi::encoding_utf8;
    const size_t end = decl.find(decl[at], at + 1);
    if (end == std::string_view::npos) return pugi::encoding_utf8;
    std::string name(decl.substr(at + 1, end - at - 1));
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return name == "iso-8859-1" || name == "latin1" ? pugi::encoding_latin1 : pugi::encoding_utf8;
}

// The length of the text once converted to UTF-8 (what the parser allocates beside it).
size_t Utf8Length(const char* text, size_t size, pugi::xml_encoding encoding)
{
    const auto* u = reinterpret_cast<const unsigned char*>(text);
    auto length = [](uint32_t cp) -> size_t { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; };
    size_t n = 0;
    switch (encoding) {
    case pugi::encoding_latin1:
        for (size_t i = 0; i < size; ++i) n += u[i] < 0x80 ? 1 : 2;
        return n;
    case pugi::encoding_utf16_le:
    case pugi::encoding_utf16_be: {
        const bool le = encoding == pugi::encoding_utf16_le;
        auto unit = [&](size_t i) { return le ? uint32_t(u[i] | u[i + 1] << 8) : uint32_t(u[i] << 8 | u[i + 1]); };
        for (size_t i = 0; i + 1 < size; i += 2) {
            const uint32_t w = unit(i);
            if (w >= 0xD800 && w < 0xDC00 && i + 3 < size && unit(i + 2) >= 0xDC00 && unit(i + 2) < 0xE000) {
                n += 4;
                i += 2;
            } else {
                n += length(w);
            }
        }
        return n;
    }
    case pugi::encoding_utf32_le:
    case pugi::encoding_utf32_be:
        for (size_t i = 0; i + 3 < size; i += 4)
            n += length(encoding == pugi::encoding_utf32_le ? uint32_t(u[i] | u[i + 1] << 8 | u[i + 2] << 16 | uint32_t(u[i + 3]) << 24)
                                                           : uint32_t(uint32_t(u[i]) << 24 | u[i + 1] << 16 | u[i + 2] << 8 | u[i + 3]));
        return n;
    default:
        return size;
    }
}

struct StringWriter : pugi::xml_writer {
    std::string text;
    void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
};

// Measures the text a tree makes, without keeping it: a document too large to save is refused before any of
// its text is held.
struct CountingWriter : pugi::xml_writer {
    size_t size = 0;
    size_t marks = 0;
    void write(const void* data, size_t n) override
    {
        size += n;
        marks += CountDocumentMarks(static_cast<const char*>(data), n);
    }
};

}  // namespace

void CXMLDocument::SFree::operator()(char* p) const
{
    std::free(p);
}

bool CXMLDocument::Fail(const std::string& text)
{
    m_error = text;
    return false;
}

std::string CXMLDocument::SizeRefusal(const std::string& path) const
{
    return FormatArgs(TrSarvena("\"%0\": документ больше допустимого для документов этого вида размера (%1 байт)"),
                      path.c_str(), std::to_string(m_maxBytes).c_str());
}

size_t CXMLDocument::FileLimit() const
{
    return std::min(kMaxDocumentBytes, m_maxBytes + m_maxBytes / 64 + 1024 + m_signature.size());
}

bool CXMLDocument::Open(const std::string& path)
{
    Close();
    m_error.clear();
    // Anything longer than a file of this kind can be is refused before it is read.
    const size_t fileLimit = FileLimit();
    std::error_code ec;
    const auto fileSize = std::filesystem::file_size(path, ec);
    if (!ec && fileSize > fileLimit) return Fail(SizeRefusal(path));
    std::string bytes, err;
    // The reason in the user's language, not in the reader's English.
    if (!platform::ReadFile(path, bytes, fileLimit))
        return Fail(FormatArgs(TrSarvena("файл \"%0\" не прочитан: %1"), path.c_str(), SystemReasonText(errno).c_str()));

    size_t pos = 0;
    if (!m_signature.empty()) {
        if (bytes.compare(0, m_signature.size(), m_signature) != 0)
            return Fail(FormatArgs(TrSarvena("\"%0\" — не документ этого вида (нет его подписи)"), path.c_str()));
        pos = m_signature.size();
    }

    // The text is parsed where it lies and kept as long as the tree: it is held once.
    char* text = nullptr;
    size_t size = 0;
    if (bytes.size() - pos >= kTagSize && bytes.compare(pos, kTagSize, kTag) == 0) {
        if (bytes.size() - pos < kHeaderSize) return Fail(FormatArgs(TrSarvena("\"%0\": заголовок сжатого документа обрезан"), path.c_str()));
        const auto* h = reinterpret_cast<const unsigned char*>(bytes.data() + pos + kTagSize);
        uint32_t declared = uint32_t(h[0]) | uint32_t(h[1]) << 8 | uint32_t(h[2]) << 16 | uint32_t(h[3]) << 24;
        if (declared > kMaxDocumentBytes)
            return Fail(FormatArgs(TrSarvena("\"%0\": заявленный размер — %1"), path.c_str(),
                                   LimitText(kMaxDocumentBytes, "байт после распаковки").c_str()));
        if (declared > m_maxBytes) return Fail(SizeRefusal(path));
        pos += kHeaderSize;
        if (!Inflate(reinterpret_cast<const unsigned char*>(bytes.data() + pos), bytes.size() - pos, declared,
                     m_unpacked, m_marks, err, m_utf8Only))
            return Fail("\"" + path + "\": " + err);
        std::string().swap(bytes);  // the packed form is done with
        text = m_unpacked.get();
        size = declared;
    } else {
        if (bytes.size() - pos > m_maxBytes) return Fail(SizeRefusal(path));
        // Bounds the parsed tree (the compressed form was counted as it unpacked).
        m_marks = CountDocumentMarks(bytes.data() + pos, bytes.size() - pos);
        if (m_marks > SInputLimits::kMaxDocumentMarks) return Fail("\"" + path + "\": " + MarksRefusal());
        m_text = std::move(bytes);
        text = m_text.data() + pos;
        size = m_text.size() - pos;
    }

    // A text in another encoding is parsed into a converted copy beside it: the copy is bounded as the text
    // is, and the original goes once the copy is made. The encoding is given, so the parser converts nothing
    // that was not measured here.
    pugi::xml_encoding encoding = GuessEncoding(text, size);
    // ISO-8859-1 text of ASCII only is its own UTF-8 (and the parser would take it in place).
    if (encoding == pugi::encoding_latin1 && Utf8Length(text, size, encoding) == size) encoding = pugi::encoding_utf8;
    if (encoding != pugi::encoding_utf8) {
        if (m_utf8Only)
            return Fail(FormatArgs(TrSarvena("\"%0\": документ не в кодировке UTF-8"), path.c_str()));
        if (Utf8Length(text, size, encoding) > m_maxBytes) return Fail(SizeRefusal(path));
    }
    pugi::xml_parse_result r = m_doc.load_buffer_inplace(text, size, pugi::parse_default, encoding);
    if (encoding != pugi::encoding_utf8) {
        std::string().swap(m_text);
        m_unpacked.reset();
    }
    if (!r) {
        Close();
        return Fail(FormatArgs(TrSarvena("\"%0\": ошибка XML в позиции %1: %2"), path.c_str(),
                               std::to_string(r.offset).c_str(), ParseErrorText(r.status).c_str()));
    }
    if (!m_doc.document_element()) {
        Close();
        return Fail(FormatArgs(TrSarvena("\"%0\": в документе нет корневого элемента"), path.c_str()));
    }
    m_bytes = size;
    m_open = true;
    return true;
}

pugi::xml_node CXMLDocument::New(const char* rootName)
{
    Close();
    m_error.clear();
    pugi::xml_node decl = m_doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    m_open = true;
    return m_doc.append_child(rootName);
}

bool CXMLDocument::Save(const std::string& path)
{
    if (!m_open) return Fail(TrSarvena("нет открытого документа"));
    // What Open would refuse is never written: a file saved without complaint must open again.
    auto tooLarge = [this](size_t bound, size_t size) {
        return Fail(FormatArgs(TrSarvena("документ больше допустимого для документов этого вида размера (%0 байт, "
                                         "в нём %1 байт): такой файл не открылся бы, поэтому он не записан"),
                               std::to_string(bound).c_str(), std::to_string(size).c_str()));
    };
    CountingWriter count;
    m_doc.save(count, "\t", pugi::format_default, pugi::encoding_utf8);
    if (count.size > m_maxBytes) return tooLarge(m_maxBytes, count.size);
    if (count.marks > SInputLimits::kMaxDocumentMarks)
        return Fail(FormatArgs(TrSarvena("%0: такой файл не открылся бы, поэтому он не записан"), MarksRefusal().c_str()));
    StringWriter w;
    w.text.reserve(count.size);
    m_doc.save(w, "\t", pugi::format_default, pugi::encoding_utf8);

    std::string out = m_signature;
    if (m_compress) {
        uLongf size = compressBound(static_cast<uLong>(w.text.size()));
        std::string packed(size, '\0');
        if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
                      reinterpret_cast<const Bytef*>(w.text.data()), static_cast<uLong>(w.text.size()),
                      Z_DEFAULT_COMPRESSION) != Z_OK)
            return Fail(TrSarvena("документ не сжат"));
        packed.resize(size);
        uint32_t n = static_cast<uint32_t>(w.text.size());
        out.append(kTag, kTagSize);
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
        out += packed;
    } else if (out.empty()) {
        out = std::move(w.text);  // a large plain document is not copied
    } else {
        out += w.text;
    }
    // The file itself (a signature, a packed form longer than its content) must fit as well.
    if (out.size() > FileLimit()) return tooLarge(FileLimit(), out.size());
    if (!platform::WriteFileAtomic(path, out))
        return Fail(FormatArgs(TrSarvena("файл \"%0\" не записан: %1"), path.c_str(), SystemReasonText(errno).c_str()));
    return true;
}

void CXMLDocument::Close()
{
    m_doc.reset();
    m_marks = 0;
    m_bytes = 0;
    m_unpacked.reset();
    std::string().swap(m_text);
    m_open = false;
}

}  // namespace SVCore
