// Plain and compressed XML documents, with and without a signature: every file is refused or opened; an
// opened document has a root and survives a compressed save and a reopen unchanged, unless the save is
// refused (with its reason, nothing written) because the copy would not open; a refused file leaves the
// document closed and says why.
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

#include "FuzzSupport.h"
#include "XMLDocument.h"

using namespace SVCore;

namespace {

// The tree as text, appended straight to a string (a string stream would copy a long text twice more).
std::string Print(pugi::xml_document& doc)
{
    struct Writer : pugi::xml_writer {
        std::string text;
        void write(const void* data, std::size_t size) override { text.append(static_cast<const char*>(data), size); }
    } w;
    doc.save(w, "", pugi::format_raw);
    return std::move(w.text);
}

void Check(const std::string& path, const std::string& signature)
{
    CXMLDocument doc;
    doc.SetSignature(signature);
    doc.New("previous");
    if (!doc.Open(path)) {
        FUZZ_CHECK(!doc.IsOpen());
        FUZZ_CHECK(!doc.Doc().first_child());
        FUZZ_CHECK(!doc.LastError().empty());
        return;
    }
    FUZZ_CHECK(doc.IsOpen());
    FUZZ_CHECK(doc.Doc().document_element());
    const std::string text = Print(doc.Doc());

    doc.SetCompression(true);
    const std::string copy = fuzz::ScratchDir() + "/copy.xml";
    std::remove(copy.c_str());
    if (!doc.Save(copy)) {
        // Written out again it would be refused (entities that become tags, indentation): nothing is written.
        FUZZ_CHECK(!doc.LastError().empty());
        FUZZ_CHECK(!std::filesystem::exists(copy));
        return;
    }
    CXMLDocument again;
    again.SetSignature(signature);
    FUZZ_CHECK(again.Open(copy));
    FUZZ_CHECK(Print(again.Doc()) == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = fuzz::WriteInput(data, size, "input.xml");
    Check(path, "");
    Check(path, std::string("SVP\x01", 4));
    return 0;
}
