// Touchstone files and plain number tables: every input is refused or read; what is read holds finite
// numbers, rows of the documented width at non-negative frequencies, and a refusal leaves the tables empty.
#include "FuzzSupport.h"
#include "Touchstone.h"

using namespace SVCore;

namespace {

void CheckNetwork(std::string_view text, unsigned portsHint)
{
    CDoubleTable table(1, 3), noise(1, 5);  // a refusal must not leave these behind
    STouchstoneInfo info;
    std::string error;
    const int rc = ParseTouchstone(text, portsHint, table, &info, &noise, &error);
    if (rc != TS_OK) {
        FUZZ_CHECK(rc == TS_ERROR_FORMAT || rc == TS_ERROR_UNSUPPORTED || rc == TS_ERROR_NO_DATA);
        FUZZ_CHECK(!error.empty());
        FUZZ_CHECK(table.Empty() && noise.Empty());
        return;
    }
    FUZZ_CHECK(info.ports == 1 || info.ports == 2);
    // A 1.x file takes the port count from its name; a 2.0 file says it itself.
    FUZZ_CHECK(portsHint == 0 || info.version == 2 || info.ports == portsHint);
    FUZZ_CHECK(table.Rows() > 0 && table.Cols() == (info.ports == 1 ? 3u : 9u));
    FUZZ_CHECK(fuzz::AllFinite(table.Data()));
    FUZZ_CHECK(fuzz::AllFinite(noise.Data()));
    FUZZ_CHECK(noise.Empty() || noise.Cols() == 5);
    FUZZ_CHECK(info.portReferences.size() == info.ports);
    for (double r : info.portReferences) FUZZ_CHECK(r > 0 && std::isfinite(r));
    for (std::size_t r = 0; r < table.Rows(); ++r) FUZZ_CHECK(table(r, 0) >= 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text = fuzz::Text(data, size);
    for (unsigned hint : {0u, 1u, 2u}) CheckNetwork(text, hint);

    CDoubleTable table(2, 2);
    std::string error;
    const int rc = ParseCustomMatrix(text, table, 0, &error);
    if (rc != TS_OK) {
        FUZZ_CHECK(table.Empty());
    } else {
        FUZZ_CHECK(table.Rows() > 0 && table.Cols() > 0 && table.Data().size() == table.Rows() * table.Cols());
        FUZZ_CHECK(fuzz::AllFinite(table.Data()));
    }
    return 0;
}
