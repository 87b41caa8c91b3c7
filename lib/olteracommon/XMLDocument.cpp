#include "XMLDocument.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <utility>

#include "Catalogue.h"
#include "FileUtil.h"
#include "FormatArgs.h"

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

// Unpacks into out (outSize bytes, allocated once and never cleared: the pages are touched only as the data
// fills them, so a few damaged bytes cannot make the whole declared size resident, and nothing is copied
// when the text grows).
bool Inflate(const unsigned char* in, size_t inSize, size_t outSize, std::unique_ptr<char[]>& out, size_t& marks,
             std::string& error)
{
    out.reset(new char[outSize + 1]);  // one byte beyond the declared size shows content longer than declared
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) {
        error = "zlib cannot start";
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
        const size_t room = std::min(outSize + 1, produced + kStep);
        zs.next_out = reinterpret_cast<unsigned char*>(out.get() + produced);
        zs.avail_out = static_cast<uInt>(room - produced);
        rc = inflate(&zs, Z_NO_FLUSH);
        const size_t before = produced;
        produced = room - zs.avail_out;
        // Counted as it unpacks: a small file of countless empty elements stops here, long before its
        // unpacked text, let alone its tree, fills the memory.
        marks += CountDocumentMarks(out.get() + before, std::min(produced, outSize) - std::min(before, outSize));
        tooManyMarks = marks > SInputLimits::kMaxDocumentMarks;
        if (tooManyMarks || rc != Z_OK || produced > outSize || (zs.avail_out != 0 && zs.avail_in == 0)) break;
    }
    const size_t left = zs.avail_in;
    const std::string msg = zs.msg ? zs.msg : "";
    inflateEnd(&zs);
    if (!tooManyMarks && rc == Z_STREAM_END && produced == outSize && left == 0) return true;
    if (tooManyMarks)
        error = MarksRefusal();
    else if (produced > outSize)
        error = "the content is longer than declared";
    else if (rc == Z_STREAM_END)
        error = produced != outSize ? "the content is shorter than declared" : "data follows the compressed content";
    else if (rc == Z_OK || rc == Z_BUF_ERROR)
        error = "the compressed content is truncated";
    else
        error = "the compressed content is damaged (" + (msg.empty() ? std::string("zlib error") : msg) + ")";
    out.reset();
    return false;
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
    if (!platform::ReadFile(path, bytes, fileLimit, &err)) return Fail(err);

    size_t pos = 0;
    if (!m_signature.empty()) {
        if (bytes.compare(0, m_signature.size(), m_signature) != 0)
            return Fail("\"" + path + "\" is not a document of this kind (signature missing)");
        pos = m_signature.size();
    }

    // The text is parsed where it lies and kept as long as the tree: it is held once.
    char* text = nullptr;
    size_t size = 0;
    if (bytes.size() - pos >= kTagSize && bytes.compare(pos, kTagSize, kTag) == 0) {
        if (bytes.size() - pos < kHeaderSize) return Fail("\"" + path + "\": the compressed header is truncated");
        const auto* h = reinterpret_cast<const unsigned char*>(bytes.data() + pos + kTagSize);
        uint32_t declared = uint32_t(h[0]) | uint32_t(h[1]) << 8 | uint32_t(h[2]) << 16 | uint32_t(h[3]) << 24;
        if (declared > kMaxDocumentBytes)
            return Fail(FormatArgs(TrSarvena("\"%0\": заявленный размер — %1"), path.c_str(),
                                   LimitText(kMaxDocumentBytes, "байт после распаковки").c_str()));
        if (declared > m_maxBytes) return Fail(SizeRefusal(path));
        pos += kHeaderSize;
        if (!Inflate(reinterpret_cast<const unsigned char*>(bytes.data() + pos), bytes.size() - pos, declared,
                     m_unpacked, m_marks, err))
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

    pugi::xml_parse_result r = m_doc.load_buffer_inplace(text, size, pugi::parse_default, pugi::encoding_auto);
    if (!r) {
        Close();
        return Fail("\"" + path + "\": XML error at offset " + std::to_string(r.offset) + ": " + r.description());
    }
    if (!m_doc.document_element()) {
        Close();
        return Fail("\"" + path + "\": the document has no root element");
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
    if (!m_open) return Fail("no document is open");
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
            return Fail("compression failed");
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
    std::string err;
    if (!platform::WriteFileAtomic(path, out, &err)) return Fail(err);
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
