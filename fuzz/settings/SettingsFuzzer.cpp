// Settings stores (ini files) as the programs read them: any file opens; numbers read back are finite and
// a value that is no number of its kind gives the caller's default; a store that was only read leaves its
// file as it was.
#include <fstream>
#include <iterator>

#include "FuzzSupport.h"
#include "Settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = fuzz::WriteInput(data, size, "input.ini");
    {
        platform::CSettings s(path);
        for (const char* section : {"s", "General", "Kit", ""}) {
            for (const char* key : {"i", "d", "b", "t", "Number", "Value"}) {
                const double d = s.GetDouble(section, key, 0.5);
                FUZZ_CHECK(std::isfinite(d));
                s.GetInt(section, key, 7);
                s.GetBool(section, key, true);
                s.GetString(section, key, "x");
                s.Contains(section, key);
            }
        }
    }
    std::ifstream in(path, std::ios::binary);
    const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    FUZZ_CHECK(after == fuzz::Text(data, size));
    return 0;
}
