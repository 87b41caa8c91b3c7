// Noise-source tables (.ngd): every file is refused or read. A read table holds finite, non-negative,
// strictly monotonic frequencies and ratios within the documented bound, and interpolates to finite
// values; a refused file leaves the table that was loaded before.
#include "FuzzSupport.h"
#include "NoiseSourceTable.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CNoiseSourceTable table;
    FUZZ_CHECK(table.Parse("10 15\n20 14.5\n") == CNoiseSourceTable::NGD_OK);
    const std::vector<double> oldF = table.Frequencies(), oldE = table.ENR();

    std::string error;
    const std::string path = fuzz::WriteInput(data, size, "input.ngd");
    if (table.Load(path, &error) != CNoiseSourceTable::NGD_OK) {
        FUZZ_CHECK(table.Frequencies() == oldF && table.ENR() == oldE);
        FUZZ_CHECK(!error.empty());
        return 0;
    }
    const auto& f = table.Frequencies();
    const auto& e = table.ENR();
    FUZZ_CHECK(!f.empty() && f.size() == e.size());
    FUZZ_CHECK(fuzz::AllFinite(f) && fuzz::AllFinite(e));
    const bool rising = f.size() < 2 || f[1] > f[0];
    for (std::size_t i = 0; i < f.size(); ++i) {
        FUZZ_CHECK(f[i] >= 0);
        FUZZ_CHECK(std::fabs(e[i]) <= CNoiseSourceTable::kMaxENRdB);
        if (i) FUZZ_CHECK(rising ? f[i] > f[i - 1] : f[i] < f[i - 1]);
    }
    for (double at : {-1.0, f.front(), (f.front() + f.back()) / 2, f.back(), f.back() * 2 + 1, 1e300}) {
        const double v = table.ENRdB(at);
        FUZZ_CHECK(std::isfinite(v) && std::fabs(v) <= CNoiseSourceTable::kMaxENRdB);
    }
    return 0;
}
