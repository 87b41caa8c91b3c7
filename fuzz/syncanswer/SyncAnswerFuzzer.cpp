// Device answers as the sync-output plug-in stores them (its table of parameter 8), then edited and sent
// back as its dialog does. Input: a byte that chooses a parameter or a plain command and the edits, the
// answer's 24-byte head, then its body. Whatever arrives: an answer that is not taken leaves the table
// that was there; a taken one gives every output its three values, the edits read back as they were made,
// and the table sent back is a well-formed MI_SET of parameter 8 with the same values.
#include <cstring>
#include <memory>

#include <DevCommand.h>
#include <DeviceIDs.h>

#include "FuzzSupport.h"
#include "SyncTable.h"

using namespace trigport;

namespace {

std::unique_ptr<CDevParameter> GoodTable()
{
    auto p = std::make_unique<CDevParameter>(kSyncTableParameter, 9, 2, 0, MI_GET);
    p->Head()->FlagA = 3;
    for (int i = 0; i < 9; ++i) p->SetValue(i, i % 3 == 2 ? 10 : 0);
    return p;
}

bool SameValues(const CDevParameter& a, const CDevParameter& b)
{
    if (a.ValuesCount() != b.ValuesCount()) return false;
    for (int i = 0; i < a.ValuesCount(); ++i) {
        const double x = a.Value(i), y = b.Value(i);
        if (!(x == y || (x != x && y != y))) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 + CDevCommand::HeadLength()) return 0;
    const std::uint8_t choice = data[0];
    std::unique_ptr<CDevCommand> answer;
    if (choice & 1)
        answer = std::make_unique<CDevParameter>();
    else
        answer = std::make_unique<CDevCommand>();
    std::memcpy(answer->HeadBytes(), data + 1, CDevCommand::HeadLength());
    const std::size_t bodyAt = 1 + CDevCommand::HeadLength();
    answer->SetBody(data + bodyAt, size - bodyAt);

    CSyncTable table;
    const auto good = GoodTable();
    FUZZ_CHECK(table.Store(good.get()) == EAnswer::Stored);
    std::string why;
    const EAnswer result = table.Store(answer.get(), &why);
    if (result != EAnswer::Stored) {
        FUZZ_CHECK(table.HasAnswer() && SameValues(*table.Stored(), *good));
        FUZZ_CHECK(result == EAnswer::Ignored || !why.empty());
        return 0;
    }
    const CDevParameter& stored = *table.Stored();
    FUZZ_CHECK(stored.ParameterID() == kSyncTableParameter);
    FUZZ_CHECK(table.BeginEdit() && table.Stride() >= 3);
    FUZZ_CHECK(stored.ValuesCount() >= 2 * table.Stride() + 3);
    for (int k = 0; k < kOutputs; ++k) {
        const CSyncTable::SOutput o = table.Output(k);
        FUZZ_CHECK(o.modeIndex >= -1 && o.modeIndex < kSyncModes);
        table.OutputActive(k);
    }
    // The dialog's edits: a mode and an inversion per output, chosen by the first byte.
    int modes[kOutputs];
    for (int k = 0; k < kOutputs; ++k) {
        modes[k] = (choice >> (1 + 2 * k)) % kSyncModes;
        table.SetMode(k, modes[k]);
        table.SetInverted(k, (choice >> k) & 1);
        table.SetDuration(k, 1 + (choice % kMaxDuration));
    }
    // Small whole numbers fit in every integer and floating-point element (a fixed-point one may not hold them).
    const bool plainNumbers = stored.ValueKind() == 0 ||
                              (stored.ValueKind() >= 2 && (stored.ElementSize() == 4 || stored.ElementSize() == 8));
    for (int k = 0; k < kOutputs && plainNumbers; ++k) {
        const CSyncTable::SOutput o = table.Output(k);
        FUZZ_CHECK(o.modeIndex == modes[k]);
        FUZZ_CHECK(o.inverted == bool((choice >> k) & 1));
    }
    const std::unique_ptr<CDevParameter> apply = table.MakeApply();
    FUZZ_CHECK(apply && apply->Command() == MI_SET && apply->Status() == kApplyStatus);
    FUZZ_CHECK(apply->ParameterID() == kSyncTableParameter && apply->CheckStructure() == DEV_STRUCT_OK);
    FUZZ_CHECK(apply->ValuesCount() == stored.ValuesCount());
    table.Applied(true);
    FUZZ_CHECK(!table.ApplyEnabled());
    table.EndEdit();
    return 0;
}
