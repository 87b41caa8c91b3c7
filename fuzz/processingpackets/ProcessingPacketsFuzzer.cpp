// Packet sequences through the controller's queues into the processing modules (the vector operations, the
// expressions over lettered inputs, the number operations), each in every mode. Input: the module and its
// settings (1 byte; a byte with the high bit set reads the operation's text from the input, 1 byte of
// length first), then the packet steps (see PacketFeed.h). Whatever arrives: no crash, every Process ends,
// no flood, no stall.
#include "Arithmo.h"
#include "Arraycalc.h"
#include "Numcalc.h"
#include "PacketFeed.h"

namespace {

struct SVariant {
    int module;  // 0 Arraycalc, 1 Arithmo, 2 Numcalc
    const char* operation;
    const char* flags;
};

const SVariant kVariants[] = {
    {0, "vector1+vector2", ""},
    {0, "vector1", ""},
    {0, "vector2", ""},
    {0, "/", ""},
    {0, "F", ""},
    {0, "=", ""},
    {0, "c", ""},
    {0, "h", ""},
    {0, "det_max", ""},
    {0, "det_min", ""},
    {0, "det_sample", ""},
    {0, "cFFT", ""},
    {0, "cFFTc", ""},
    {0, "icFFTc", ""},
    {0, "cut", ""},
    {0, "(vector1+vector2)/2", ""},
    {0, "cycle_shift", ""},
    {0, "vector1*vector2-i", ""},
    {0, "vector1+vector2", R"(parametric="1")"},
    {0, "vector1+vector2", R"(parametric2="1")"},
    {0, "/", R"(parametric="1" parametric2="1")"},
    {0, "cut", R"(parametric2="1")"},
    {0, "det_max", R"(parametric2="1")"},
    {0, "cycle_shift", R"(parametric2="1")"},
    {1, "a+b", ""},
    {1, "a", ""},
    {1, "a*2", ""},
    {1, "a*b+c", ""},
    {1, "sin(a)/b", ""},
    {1, "a>b?a:b", ""},
    {1, "a+b", R"(parametric="1")"},
    {1, "a*2", R"(parametric="1")"},
    {1, "a*b*c-z", R"(parametric="1")"},
    {1, "", ""},
    {2, "value1+value2", ""},
    {2, "value1", ""},
    {2, "=", ""},
    {2, "t", ""},
    {2, "|", ""},
    {2, "&", ""},
    {2, "!=", ""},
    {2, "content", ""},
    {2, "trim", ""},
    {2, "units", ""},
    {2, "log2", ""},
    {2, "log10", ""},
    {2, "floor", ""},
    {2, "round", ""},
    {2, "roundf", ""},
    {2, "max", ""},
    {2, "lt", ""},
    {2, "ge", ""},
    {2, "value1/value2", R"(parametric="1")"},
    {2, "t", R"(parametric="1")"},
    {2, "=", R"(parametric="1")"},
    // Appended, so that the seeds above keep the module they were made for.
    {2, "ceil", ""},
    {2, "min", ""},
    {2, "or", ""},
    {2, "and", ""},
    {2, "gt", ""},
    {2, "le", ""},
    {2, "lt", R"(parametric="1")"},
    {0, "interpreter", ""},
};

// Texts the operation inputs and the text inputs meet.
const std::vector<std::string> kTexts = {"vector1+vector2", "/", "cut", "cycle_shift", "det_sample", "cFFTc", "F",
                                         "h", "c", "vector1*i", "1", "", "12.5", "-3e2", " 7 ", "abc", "1,5",
                                         "nan", "inf", "1e400", "0x10", "value1*2"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::StartPacketBench();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::CByteReader in(data, size);
    const std::uint8_t pick = in.Byte();
    const SVariant& v = kVariants[(pick & 0x7f) % std::size(kVariants)];
    std::string operation = v.operation;
    if (pick & 0x80) operation = in.Text(in.Byte() & 0x3f);
    pugi::xml_document doc;
    pugi::xml_node node = doc.append_child("parameters");
    pugi::xml_document flags;
    flags.load_string((std::string("<f ") + v.flags + "/>").c_str());
    for (pugi::xml_attribute a : flags.first_child().attributes()) node.append_attribute(a.name()) = a.value();
    node.append_attribute("operation") = operation.c_str();
    IBasePluginInterface* module = v.module == 0   ? static_cast<IBasePluginInterface*>(new TArraycalc())
                                   : v.module == 1 ? static_cast<IBasePluginInterface*>(new TArithmo())
                                                   : static_cast<IBasePluginInterface*>(new TNumcalc());
    fuzz::CPacketFeed feed(module, node);
    // One computation takes a packet from every operand input, but the latched one (Arraycalc's "operation"
    // input is no operand; its second parametric mode computes on every new packet of either input).
    const std::string mode = v.flags;
    const bool latched = mode.find("parametric=") != std::string::npos;
    const bool either = mode.find("parametric2=") != std::string::npos;
    const int operands = feed.Inputs() - (v.module == 0 ? 1 : 0);
    feed.SetPacketsPerComputation(either ? 1 : operands - (latched ? 1 : 0));
    feed.Run(in, kTexts);
    return 0;
}
