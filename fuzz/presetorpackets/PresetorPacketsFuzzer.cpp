// Packet sequences through the controller's queues into the parameter module: the device's answers on
// "command" and "update", values on its inputs, "active" switches, whatever their order. Input: the
// settings (1 byte), then the packet steps (see PacketFeed.h). Whatever arrives: no crash, every Process
// ends, no flood, no stall.
#include "PacketFeed.h"
#include "Presetor.h"

namespace {

const char* const kSettings[] = {
    // a set of three elements packed into one value and a plain one
    R"(parameter="88" flaga="3" validate_timeout="20"><element value="3" mask="0x0f" element="0"/>)"
    R"(<element value="5" mask="0xf0" multiplier="16" element="0"/><element element="1" signed="1" value="-7"/>)",
    // a read of three values, locked while the device runs, with dependent reads
    R"(parameter="66" command="MI_GET" get_count="3" lockonrun="1" depended="0 3 17" validate_timeout="20">)"
    R"(<element element="0"/><element element="1" multiplier="1e-3"/><element element="2" fsm="2"/>)",
    // floating-point values, status as numbers
    R"(parameter="0" base="8" fract="2" flaga="1" status_mode="number" validate_timeout="20">)"
    R"(<element element="0" value="1e9"/><element element="1"/>)",
    // fixed-point values, errors ignored while locked, no first send
    R"(parameter="79" base="4" fract="3" lockonrun="1" lockignored="1" initsend="0" validate_timeout="20">)"
    R"(<element element="0" value="1.5"/>)",
    // more inputs and outputs than elements
    R"(parameter="12" count="4" ocount="3" validate_timeout="20"><element element="0"/><element element="1"/>)",
    // hidden ports
    R"(parameter="5" hide_ports="1" validate_timeout="20"><element element="0"/>)",
    // a module with no element at all
    R"(parameter="7" validate_timeout="20">)",
    // writes followed by reads of dependent parameters (each successful write starts them again)
    R"(parameter="88" depended="0 3 17" validate_timeout="20"><element element="0" value="5"/>)",
};

const std::vector<std::string> kTexts = {"", "1", "0", "ok", "ошибка"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::StartPacketBench();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::CByteReader in(data, size);
    pugi::xml_document doc;
    const std::string settings = kSettings[in.Byte() % std::size(kSettings)];
    const pugi::xml_node node = fuzz::Settings(doc, "<p " + settings + "</p>");
    fuzz::SFeedOptions options;
    options.checkStall = false;  // its inputs are served one by one, each by its own handler
    // A write is followed by one read of each dependent parameter (three where there are any), besides the
    // module's own outputs ("command", "status", "value1").
    if (settings.find("depended=") != std::string::npos) options.outputsPerComputation = 3 + 3;
    fuzz::CPacketFeed feed(new TPresetor(), node, options);
    feed.Run(in, kTexts);
    return 0;
}
