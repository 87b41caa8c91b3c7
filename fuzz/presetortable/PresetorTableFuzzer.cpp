// The element table of a parameter module as a scheme gives it (the module node and its "element"
// children), then a profile's "params" element over it. Input: the module node, optionally followed by a
// "params" node. Whatever they hold: counts stay within their limits, every element has a usable index
// (or none), a finite value and a multiplier that is finite and not 0; the packet the table makes stays
// small and decodes to finite numbers; a profile's damaged values leave the element values as they were.
#include <cmath>

#include <DevCommand.h>
#include <DeviceIDs.h>
#include <XmlHelpers.h>

#include "FuzzHost.h"
#include "Presetor.h"
#include "PresetorElements.h"

namespace {

constexpr int kMaxCount = 999;

void CheckTable(const std::vector<SControlParam>& elements)
{
    for (const SControlParam& e : elements) {
        FUZZ_CHECK(e.element >= -1 && e.element < kMaxCount);
        FUZZ_CHECK(std::isfinite(e.value) && std::isfinite(e.initValue));
        FUZZ_CHECK(std::isfinite(e.multiplier) && e.multiplier != 0);
        FUZZ_CHECK(std::isfinite(e.step) && e.step >= 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::StartHeadless();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    pugi::xml_document doc;
    if (!doc.load_buffer(data, size)) return 0;
    const pugi::xml_node node = doc.first_child();
    TPresetor m;
    m.SetName("scheme.p");
    m.DoRegister(node);
    m.DoInitialize(nullptr, node);
    FUZZ_CHECK(m.InputCount() >= 0 && m.InputCount() <= kMaxCount);
    FUZZ_CHECK(m.OutputCount() >= 0 && m.OutputCount() <= kMaxCount);
    const std::vector<SControlParam> table = m.Elements();
    CheckTable(table);

    // The packet of the table, as the module sends it, and its answer read back.
    const unsigned count = presetor::ElementCount(table);
    FUZZ_CHECK(count <= unsigned(kMaxCount));
    auto packet = presetor::BuildParameter(table, P_FREQUENCY, MI_SET, int(count), 6, 0, m.FlagA());
    FUZZ_CHECK(packet->ValuesCount() == int(count));
    for (const SControlParam& e : table) FUZZ_CHECK(std::isfinite(presetor::DecodeElement(*packet, e)));
    std::vector<SControlParam> decoded = table;
    presetor::SetControlValues(decoded, *packet);
    CheckTable(decoded);

    if (const pugi::xml_node profile = node.next_sibling("params")) {
        m.Deserialize(profile, "params");
        const std::vector<SControlParam> after = m.Elements();
        FUZZ_CHECK(after.size() == table.size());
        CheckTable(after);
        std::size_t i = 0;
        for (pugi::xml_node n : profile.children("element")) {
            if (i >= after.size()) break;
            const SControlParam& e = after[i];
            if (e.store && !std::isfinite(GetNodeDoubleValue(n, "@value", 0)))
                FUZZ_CHECK(e.value == table[i].value);
            ++i;
        }
    }
    m.DoFinalize();
    return 0;
}
