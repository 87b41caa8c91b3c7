// Test helper: compressed documents as the document reader takes them ("SVZ1", declared size, one zlib stream,
// optionally after a signature), made a piece at a time so that a huge tree costs the test little memory.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>

// head, `count` times unit, then tail, packed at `level`; the repeats are fed about a megabyte at a time.
inline std::string PackedRepeat(const std::string& signature, const std::string& head, std::size_t count,
                                const std::string& unit, const std::string& tail, int level = Z_DEFAULT_COMPRESSION)
{
    const auto declared = static_cast<std::uint32_t>(head.size() + count * unit.size() + tail.size());
    std::string out = signature + "SVZ1";
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((declared >> (8 * i)) & 0xFF));
    z_stream zs{};
    deflateInit(&zs, level);
    auto feed = [&](const char* data, std::size_t n, int flush) {
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        zs.avail_in = static_cast<uInt>(n);
        char z[65536];
        do {
            zs.next_out = reinterpret_cast<Bytef*>(z);
            zs.avail_out = sizeof z;
            deflate(&zs, flush);
            out.append(z, sizeof z - zs.avail_out);
        } while (zs.avail_out == 0);
    };
    const std::size_t perBlock = ((std::size_t(1) << 20) + unit.size() - 1) / unit.size();
    std::string block;
    for (std::size_t i = 0; i < perBlock && i < count; ++i) block += unit;
    feed(head.data(), head.size(), Z_NO_FLUSH);
    for (std::size_t left = count; left;) {
        const std::size_t n = left < perBlock ? left : perBlock;
        feed(block.data(), n * unit.size(), Z_NO_FLUSH);
        left -= n;
    }
    feed(tail.data(), tail.size(), Z_FINISH);
    deflateEnd(&zs);
    return out;
}

// `<root>`, `count` empty elements and `</root>`: some 233 kB for 60 million, 240 MB unpacked.
inline std::string PackedEmptyElements(const std::string& root, std::size_t count, const std::string& signature = "")
{
    return PackedRepeat(signature, "<" + root + ">", count, "<a/>", "</" + root + ">");
}
