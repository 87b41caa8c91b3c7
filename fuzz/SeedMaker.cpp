// Writes the generated seeds of the fuzz targets into <folder>/<target>/: inputs of the faults that need more
// than a fuzzer's default length (one long text in a small compressed file, frequencies that fall, a hash of
// a cost no store may carry, a settings file beyond its bound). Made at test time, never stored; the corpus
// replay of each target named here reads them beside its corpus.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "PackedDocument.h"

namespace {

namespace fs = std::filesystem;

// head, count times unit, tail, packed at the highest level.
std::string Packed(const std::string& signature, const std::string& head, std::size_t count, const std::string& unit,
                   const std::string& tail)
{
    return PackedRepeat(signature, head, count, unit, tail, 9);
}

bool Write(const fs::path& folder, const std::string& target, const std::string& name, const std::string& bytes)
{
    std::error_code ec;
    fs::create_directories(folder / target, ec);
    std::ofstream out(folder / target / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const fs::path folder = argv[1];
    const std::size_t longText = std::size_t(40) << 20;  // beyond a scheme's or a profile's bound
    const std::string signature("SVP\x01", 4);
    bool ok = true;
    // A long text in a small file, yet one that a fuzzing run opens, writes and opens again within its time-out.
    ok &= Write(folder, "xmldocument", "long_attribute.bin", Packed("", "<scheme a=\"", std::size_t(1) << 20, "x", "\"/>"));
    // Character references that are no tags as read but become tags ('=') as written again: a document that
    // opens, whose copy would not (the writer refuses it). Plain '=' bring it to a few marks under the reader's
    // bound (2^21 tags and attributes) in 2 MB of text; the references take the copy a few over.
    std::string references;
    for (int i = 0; i < 16; ++i) references += "&#61;";
    ok &= Write(folder, "xmldocument", "references_become_marks.bin",
                Packed("", "<scheme a=\"" + references, (std::size_t(1) << 21) - 10, "=", "\"/>"));
    ok &= Write(folder, "scheme", "long_attribute.smz", Packed("", "<scheme name=\"x\" a=\"", longText, "x", "\"/>"));
    ok &= Write(folder, "scheme", "long_text.smz", Packed("", "<scheme name=\"x\"><t>", longText, "x", "</t></scheme>"));
    ok &= Write(folder, "profile", "long_attribute.svp",
                Packed(signature, "<profile a=\"", longText, "x", "\"/>"));
    // A long grid in one column, beyond a fuzzer's default length yet read within a fuzzing run's time-out
    // (the bound of 2^20 points itself is the calibration tests' to reach).
    std::string grid;
    for (int i = 0; i < 1 << 16; ++i) grid += "1000000000 ";
    ok &= Write(folder, "calibrationfile", "long_grid.vx7c",
                Packed("", "<calibData><calibration type=\"SP1\"><column type=\"frequency\" mode=\"FreqSweep\">" + grid,
                       0, " ", "</column></calibration></calibData>"));
    ok &= Write(folder, "touchstone", "falling.s1p", "# MHz S RI R 50\n300 0 0\n200 0 0\n200 0 0\n100 0 0\n");
    ok &= Write(folder, "hushstore", "costly_hash.ini",
                "[Hushmode]\npassword=$argon2id$v=19$m=2097152,t=8,p=1$c2FsdHNhbHRzYWx0c2FsdA$"
                "aGFzaGhhc2hoYXNoaGFzaGhhc2hoYXNoaGFzaGhhc2g\n");
    ok &= Write(folder, "settings", "oversized.ini", "[Files]\nMRU0=" + std::string(std::size_t(5) << 20, 'x') + "\n");
    return ok ? 0 : 1;
}
