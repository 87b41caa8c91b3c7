#pragma once
#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>

#include <pugixml.hpp>

#include "InputLimits.h"

namespace SVCore {

// An XML document kept in a file: plain XML text, or (with compression set) a compressed form of our own.
// With a signature set, every file starts with it, plain or compressed. Open reads either form.
class CXMLDocument {
public:
    // Largest document accepted, as file and as declared inflated size.
    static constexpr size_t kMaxDocumentBytes = SInputLimits::kMaxDocumentBytes;

    CXMLDocument() = default;
    CXMLDocument(const CXMLDocument&) = delete;
    CXMLDocument& operator=(const CXMLDocument&) = delete;

    void SetSignature(const std::string& signature) { m_signature = signature; }
    // The largest (unpacked) text a document of this kind may have; Open refuses a longer one by name.
    void SetMaxBytes(size_t bytes) { m_maxBytes = std::min(bytes, kMaxDocumentBytes); }
    // Documents of a kind this program writes only in UTF-8 (calibration files): Open refuses other encodings
    // instead of converting them. Other kinds are converted, within the same bound as their text.
    void SetUtf8Only(bool utf8Only) { m_utf8Only = utf8Only; }
    // Compressed files are written when set.
    void SetCompression(bool compress) { m_compress = compress; }

    // Reads the file; false with LastError when it is missing, lacks the signature or is damaged. The
    // document is closed (empty) after a failure.
    bool Open(const std::string& path);
    // An empty document with a root element of that name; returns the root.
    pugi::xml_node New(const char* rootName);
    // Writes the document (atomically); false with LastError when nothing is open or the write fails. A
    // document that Open would refuse (longer than the bound of its kind, too many tags) is not written at
    // all: the file already there stays as it was.
    bool Save(const std::string& path);
    void Close();

    bool IsOpen() const { return m_open; }
    pugi::xml_document& Doc() { return m_doc; }
    const std::string& LastError() const { return m_error; }
    // Tags and attributes of the open document (what its tree holds), counted in its text.
    size_t Marks() const { return m_marks; }
    // Bytes of the text the open document was parsed from (held as long as the tree).
    size_t Bytes() const { return m_bytes; }

private:
    bool Fail(const std::string& text);

    std::string SizeRefusal(const std::string& path) const;
    // The largest file Open reads: a compressed file may be a little longer than its content.
    size_t FileLimit() const;

    // The text the tree was parsed in (in place): plain files and unpacked ones. Declared before the tree,
    // so that the tree goes first.
    struct SFree {
        void operator()(char* p) const;
    };
    std::string m_text;
    std::unique_ptr<char, SFree> m_unpacked;
    pugi::xml_document m_doc;
    size_t m_maxBytes = kMaxDocumentBytes;
    size_t m_marks = 0;
    size_t m_bytes = 0;
    std::string m_signature;
    std::string m_error;
    bool m_compress = false;
    bool m_utf8Only = false;
    bool m_open = false;
};

}  // namespace SVCore
