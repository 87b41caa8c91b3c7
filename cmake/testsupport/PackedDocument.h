// Test helper: compressed documents as the document reader takes them ("SVZ1", declared size, one zlib stream,
// optionally after a signature), made a piece at a time so that a huge tree costs the test little memory.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>

// `<root>`, `count` empty elements and `</root>`: some 233 kB for 60 million, 240 MB unpacked.
inline std::string PackedEmptyElements(const std::string& root, std::size_t count, const std::string& signature = "")
{
    z_stream zs{};
    deflateInit(&zs, Z_DEFAULT_COMPRESSION);
    std::string z;
    auto feed = [&](const std::string& data, int flush) {
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        zs.avail_in = static_cast<uInt>(data.size());
        char out[65536];
        do {
            zs.next_out = reinterpret_cast<Bytef*>(out);
            zs.avail_out = sizeof out;
            deflate(&zs, flush);
            z.append(out, sizeof out - zs.avail_out);
        } while (zs.avail_out == 0);
    };
    std::string chunk;
    for (int i = 0; i < 16384; ++i) chunk += "<a/>";
    const std::string open = "<" + root + ">", close = "</" + root + ">";
    feed(open, Z_NO_FLUSH);
    for (std::size_t i = 0; i < count / 16384; ++i) feed(chunk, Z_NO_FLUSH);
    feed(chunk.substr(0, 4 * (count % 16384)), Z_NO_FLUSH);
    feed(close, Z_FINISH);
    deflateEnd(&zs);
    const auto declared = static_cast<std::uint32_t>(open.size() + 4 * count + close.size());
    std::string out = signature + "SVZ1";
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((declared >> (8 * i)) & 0xFF));
    return out + z;
}
