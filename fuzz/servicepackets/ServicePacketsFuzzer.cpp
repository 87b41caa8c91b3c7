// Packet sequences through the controller's queues into the service modules: the column gatherer, the
// switch of command threads, the event log (writing its file) and the synchronisation port. Input: the
// module and its settings (1 byte), then the packet steps (see PacketFeed.h). Whatever arrives: no crash,
// every Process ends, no flood, no stall.
#include "Columnar.h"
#include "Journo.h"
#include "PacketFeed.h"
#include "Switchyard.h"
#include "Trigport.h"

namespace {

struct SVariant {
    int module;  // 0 Columnar, 1 Switchyard, 2 Journo, 3 Trigport
    const char* settings;
};

const SVariant kVariants[] = {
    {0, R"(count="2")"},
    {0, R"(count="1")"},
    {0, R"(count="3" parametric="1")"},
    {0, R"(count="2" merge="1")"},
    {0, R"(count="4" merge="1" parametric="1")"},
    {0, R"(count="0")"},
    {0, R"(count="-3")"},
    {0, R"(count="nan")"},
    {0, ""},
    {1, R"(count="2")"},
    {1, R"(count="3" index="0")"},
    {1, R"(count="3" index="2")"},
    {1, R"(count="1" index="5")"},
    {1, R"(count="0")"},
    {1, R"(count="2" index="-1")"},
    {1, ""},
    {2, ""},
    {2, R"(filename="journo.log")"},
    {2, R"(filename="journo.log" filesize="300")"},
    {3, ""},
};

const std::vector<std::string> kTexts = {"", "1", "0", "2", "-1", "3.5", "nan", "1e10", "событие", "a\nb\r\n",
                                         "\x1b[31m", "\xff\xfe", std::string(300, 'x')};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::StartPacketBench();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::CByteReader in(data, size);
    const SVariant& v = kVariants[in.Byte() % std::size(kVariants)];
    pugi::xml_document doc;
    std::string settings = v.settings;
    // The log file lands in the scratch folder.
    if (const auto at = settings.find("journo.log"); at != std::string::npos)
        settings.replace(at, 0, fuzz::ScratchDir() + "/");
    pugi::xml_node node = fuzz::Settings(doc, "<parameters " + settings + "/>");
    IBasePluginInterface* module = nullptr;
    switch (v.module) {
        case 0: module = new TColumnar(); break;
        case 1: module = new TSwitchyard(); break;
        case 2: module = new TJourno(); break;
        default: module = new TTrigport(); break;
    }
    fuzz::CPacketFeed feed(module, node);
    feed.Run(in, kTexts);
    return 0;
}
