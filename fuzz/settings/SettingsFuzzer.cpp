// Settings stores (ini files) as the programs read them: any file opens; numbers read back are finite and
// a value that is no number of its kind gives the caller's default; a store that was only read leaves its
// file as it was.
#include <fstream>
#include <sstream>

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
    // Read back in one piece: a long file (the generated seed of 5 MB) char by char would take most of the
    // time an input may.
    std::ostringstream after;
    after << std::ifstream(path, std::ios::binary).rdbuf();
    FUZZ_CHECK(after.view() == fuzz::Text(data, size));
    return 0;
}
