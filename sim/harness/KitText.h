/*
 * Converts between UTF-8 and wide strings by hand, one code point per wchar_t, with no locale
 * involved.
 */
#pragma once
// UTF-8 texts to and from the kit library's wide texts (UTF-32 on Linux), for the simulated peers that read
// kit files.
#include <string>

namespace simwire {

inline std::wstring KitWide(const std::string& s)
{
    std::wstring w;
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the sequence length. A byte that fits no pattern, such as a stray
        // continuation byte, is taken alone as its own value.
        const int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        // The mask keeps the payload bits of the lead byte. For example, é is C3 A9: C3 >> 5 is 6,
        // so n is 2 and cp starts at 3; then (3 << 6) | 0x29 gives 0xE9.
        unsigned long cp = n == 1 ? c : c & (0x3f >> (n - 1));
        // A sequence cut off by the end of the text decodes only the bytes present.
        for (int k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
        w.push_back(wchar_t(cp));
        i += std::size_t(n);
    }
    return w;
}

// Reads up to the terminating null.
inline std::string KitNarrow(const wchar_t* w)
{
    std::string s;
    for (; *w; ++w) {
        const unsigned long cp = static_cast<unsigned long>(*w);
        if (cp < 0x80) {
            s.push_back(char(cp));
        } else if (cp < 0x800) {
            s.push_back(char(0xc0 | (cp >> 6)));
            s.push_back(char(0x80 | (cp & 0x3f)));
        } else if (cp < 0x10000) {
            s.push_back(char(0xe0 | (cp >> 12)));
            s.push_back(char(0x80 | ((cp >> 6) & 0x3f)));
            s.push_back(char(0x80 | (cp & 0x3f)));
        } else {
            // Every value from 0x10000 up takes four bytes.
            s.push_back(char(0xf0 | (cp >> 18)));
            s.push_back(char(0x80 | ((cp >> 12) & 0x3f)));
            s.push_back(char(0x80 | ((cp >> 6) & 0x3f)));
            s.push_back(char(0x80 | (cp & 0x3f)));
        }
    }
    return s;
}

}  // namespace simwire
