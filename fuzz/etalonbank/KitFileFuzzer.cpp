// libFuzzer target of the kit-file reader: any input is refused or read; what is read writes out and
// reads back the same, and every standard's model can be asked for without harm.
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "KitFile.h"
#include "StandardModel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    SKitData kit;
    std::string detail;
    if (ParseKitText(reinterpret_cast<const char*>(data), size, kit, detail) != EBK_OK) return 0;

    std::string text = KitToText(kit);
    SKitData again;
    if (ParseKitText(text.data(), text.size(), again, detail) != EBK_OK || KitToText(again) != text) std::abort();

    for (const SStandardData& s : kit.standards) {
        const SConnectorData* c = nullptr;
        if (s.record.connector1 >= 0 && static_cast<size_t>(s.record.connector1) < kit.connectors.size())
            c = &kit.connectors[s.record.connector1];
        std::complex<double> v[4];
        for (double f : {0.0, 1e6, 1e9, 1e11}) StandardSParameters(s, kit.z0, c, f, v);
    }
    return 0;
}
