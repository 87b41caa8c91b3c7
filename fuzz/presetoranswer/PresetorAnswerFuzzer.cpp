// Device answers as the parameter module takes them on its "command" input, whatever the device sends. Input:
// the module's settings (one of a few, 1 byte), then answers: a byte whose low bit makes a parameter (else a
// plain command), the body length (2 bytes), the 24-byte head and the body. Whatever arrives: nothing
// crashes or overflows, and every element keeps a usable index, its finite initial value and a multiplier
// that is finite and not 0. (A value is the device's own: a floating-point answer may make it NaN.)
#include <cmath>
#include <cstring>
#include <memory>

#include <DevCommand.h>

#include "FuzzHost.h"
#include "Presetor.h"

namespace {

const char* const kSettings[] = {
    // a set of three elements packed into one value and a plain one
    R"(<p parameter="88" flaga="3"><element value="3" mask="0x0f" element="0"/>)"
    R"(<element value="5" mask="0xf0" multiplier="16" element="0"/><element element="1" signed="1" value="-7"/></p>)",
    // a read of three values, locked while the device runs, with dependent reads
    R"(<p parameter="66" command="MI_GET" get_count="3" lockonrun="1" depended="0,3,17">)"
    R"(<element element="0"/><element element="1" multiplier="1e-3"/><element element="2" fsm="2"/></p>)",
    // floating-point values
    R"(<p parameter="0" base="8" fract="2" flaga="1"><element element="0" value="1e9"/><element element="1"/></p>)",
    // fixed-point values, errors ignored while locked
    R"(<p parameter="79" base="4" fract="3" lockonrun="1" lockignored="1"><element element="0" value="1.5"/></p>)",
};

constexpr int kMaxCount = 999;

void CheckElements(TPresetor& m)
{
    for (const SControlParam& e : m.Elements()) {
        FUZZ_CHECK(e.element >= -1 && e.element < kMaxCount);
        FUZZ_CHECK(std::isfinite(e.initValue));
        FUZZ_CHECK(std::isfinite(e.multiplier) && e.multiplier != 0);
    }
    for (int i = 0; i < m.ControlCount(); ++i) {
        double v = 0;
        m.GetElementValue(i, v);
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
    if (size < 1) return 0;
    pugi::xml_document doc;
    doc.load_string(kSettings[data[0] % std::size(kSettings)]);
    const pugi::xml_node node = doc.first_child();
    TPresetor m;
    m.SetName("scheme.p");
    m.DoRegister(node);
    m.DoInitialize(nullptr, node);
    std::size_t at = 1;
    for (int n = 0; n < 32 && at + 3 + CDevCommand::HeadLength() <= size; ++n) {
        const bool parameter = data[at] & 1;
        std::size_t length = std::size_t(data[at + 1]) | std::size_t(data[at + 2]) << 8;
        at += 3;
        std::unique_ptr<CDevCommand> answer;
        if (parameter)
            answer = std::make_unique<CDevParameter>();
        else
            answer = std::make_unique<CDevCommand>();
        std::memcpy(answer->HeadBytes(), data + at, CDevCommand::HeadLength());
        at += CDevCommand::HeadLength();
        length = std::min(length, size - at);
        answer->SetBody(data + at, length);
        at += length;
        bool handled = false;
        m.InputCommand(nullptr, answer.get(), handled);
        CheckElements(m);
    }
    m.DoFinalize();
    return 0;
}
