#include "ModuleSchemePort.h"

#include <cstdint>
#include <exception>
#include <limits>
#include <string>

#include "Assert.h"
#include "BasePacket.h"
#include "DevCommand.h"
#include "Log.h"
#include "ModuleSchemeManager.h"
#include "PacketQueue.h"
#include "Packets.h"

namespace {

constexpr const char* kSource = "ModuleSchemePort";
constexpr const char* kCls = "TPluginSchemePort";

}  // namespace

#define PORT_CONTRACT(cond, text, method) \
    ((cond) ? true : (PAssertFunction(__DATE__, kSource, kCls, method, text, __LINE__, m_sName.c_str()), false))

CClassSet TPluginSchemePort::PortClasses()
{
    CClassSet set;
    set.Add(CDevCommand::Class())
        .Add(CDoubleVector::Class())
        .Add(CDoubleMatrix::Class())
        .Add(CDoublePacket::Class())
        .Add(CStringPacket::Class())
        .Add(CStructure::Class());
    return set;
}

TPluginSchemePort::TPluginSchemePort(bool output) : bOutput(output) {}

TPluginSchemePort::~TPluginSchemePort()
{
    Unbind();
    delete pending;
    pending = nullptr;
}

CInLinkPoint* TPluginSchemePort::GetInLinkPoint(int index)
{
    PORT_CONTRACT(index == 0, "index==0", "GetInLinkPoint");
    return m_pInLinkPoint;
}

COutLinkPoint* TPluginSchemePort::GetOutLinkPoint(int index)
{
    PORT_CONTRACT(index == 0, "index==0", "GetOutLinkPoint");
    return m_pOutLinkPoint;
}

int TPluginSchemePort::DoRegister(pugi::xml_node)
{
    if (registered) return 0;
    Unbind();
    m_pInLinkPoint = nullptr;
    m_pOutLinkPoint = nullptr;
    const CClassSet set = PortClasses();
    if (bOutput) {
        m_pOwnIn = std::make_unique<CInLinkPoint>("link", set, this, LP_DEFAULT);
        m_pInLinkPoint = m_pOwnIn.get();
    } else {
        m_pOwnOut = std::make_unique<COutLinkPoint>("link", set, this, LP_DEFAULT);
        m_pOutLinkPoint = m_pOwnOut.get();
    }
    registered = true;
    return 0;
}

int TPluginSchemePort::DoInitialize(IEnvironmentInterface*, pugi::xml_node)
{
    delete pending;
    pending = nullptr;
    m_bInitialized = true;
    return 0;
}

int TPluginSchemePort::DoFinalize()
{
    m_bInitialized = false;
    if (pending) {
        delete pending;
        pending = nullptr;
        LogEvent(std::string("Неотправленный пакет в модуле порта \"") + m_sName + "\"");
    }
    return 0;
}

void TPluginSchemePort::Unbind()
{
    if (m_pBoundIn && m_pInLinkPoint == m_pBoundIn) m_pInLinkPoint = nullptr;
    if (m_pBoundOut && m_pOutLinkPoint == m_pBoundOut) m_pOutLinkPoint = nullptr;
    m_pBoundIn = nullptr;
    m_pBoundOut = nullptr;
}

void TPluginSchemePort::SetInput(IInLinkPoint* input)
{
    // An output port's input is its own "link": binding an enclosing input there would orphan it.
    if (!PORT_CONTRACT(bOutput == false, "bOutput==false", "SetInput")) return;
    Unbind();
    if (!input) return;
    auto* lp = dynamic_cast<CInLinkPoint*>(input);
    if (!PORT_CONTRACT(lp != nullptr, "dynamic_cast<CInLinkPoint*>(input)!=NULL", "SetInput")) return;
    m_pBoundIn = lp;
    m_pInLinkPoint = lp;
}

void TPluginSchemePort::SetOutput(IOutLinkPoint* output)
{
    if (!PORT_CONTRACT(bOutput == true, "bOutput==true", "SetOutput")) return;
    Unbind();
    if (!output) return;
    auto* lp = dynamic_cast<COutLinkPoint*>(output);
    if (!PORT_CONTRACT(lp != nullptr, "dynamic_cast<COutLinkPoint*>(output)!=NULL", "SetOutput")) return;
    m_pBoundOut = lp;
    m_pOutLinkPoint = lp;
}

int TPluginSchemePort::TrySend(CBasePacket* packet, IOutLinkPoint* output)
{
    int result;
    try {
        result = output ? output->Send(packet) : SVA_ERROR_NO_LINK;
    } catch (const std::exception& e) {
        // A damaged packet cannot be offered again: it is dropped with a line in the log.
        LogEvent(std::string("Повреждённый пакет в модуле порта \"") + m_sName + "\": " + e.what());
        return 0;
    }
    if (result == 0) return 0;
    if (result == SVA_ERROR_NO_LINK) {
        delete packet;
        return 0;
    }
    PORT_CONTRACT(result == SVA_ERROR_QUEUE_FULL, "result == SVA_ERROR_QUEUE_FULL", "TrySend");
    return result;
}

int TPluginSchemePort::DoProcess()
{
    bool deferred = false;
    // Called on its own (at the start, or when the far queue has room again): a port that let this one's name go
    // first is passed again by the module.
    if (Pass(deferred) > 0 && m_bCarriesNames.load() && m_pBoundIn)
        if (auto* module = dynamic_cast<CPluginSchemeManager*>(m_pBoundIn->GetPlugin())) module->WakeForNames(this);
    return 0;
}

std::uint64_t TPluginSchemePort::WaitingArrival()
{
    if (pending) return m_nPendingArrival;
    const std::uint64_t arrival = m_pInLinkPoint ? NextArrivalAt(m_pInLinkPoint) : 0;
    return arrival == std::numeric_limits<std::uint64_t>::max() ? 0 : arrival;
}

int TPluginSchemePort::Pass(bool& deferred)
{
    int passed = 0;
    deferred = false;
    // Only names need their place in the order: other packets cross without looking it up.
    const bool carriesNames = m_bCarriesNames.load();
    const CPluginSchemeManager* module =
        carriesNames && m_pBoundIn ? dynamic_cast<const CPluginSchemeManager*>(m_pBoundIn->GetPlugin()) : nullptr;
    // The ports that carry names pass them on in the order they came, across ports: a switch of a module further
    // in reaches it before a name that came after it for a module inside that one, and the reverse.
    const auto older = [&](std::uint64_t arrival) {
        if (module && arrival && module->OlderNameWaiting(this, arrival)) {
            deferred = true;
            return true;
        }
        return false;
    };
    // A refused packet goes first, so that the order of packets through the port never changes.
    // A packet keeps, across the border, where it first came in the order of arrival: a port further in
    // tells a name that came before a switch from one that came after it.
    if (pending) {
        if (older(m_nPendingArrival)) return passed;
        KeepArrivalOfNextPacket(m_nPendingArrival);
        const int r = TrySend(pending, m_pOutLinkPoint);
        KeepArrivalOfNextPacket(0);  // not left for another packet when this one reached no queue
        if (r == 0) {
            pending = nullptr;
            ++passed;
        }
    }
    // The nested module is about to replace the scheme this port belongs to: a name for a module inside that
    // reached the input after the name of the switch is meant for the next scheme's module. Names that came
    // before it, and other packets, go on to the running scheme (answers to what it asked among them).
    const std::uint64_t switchArrival = module ? module->SwitchArrival() : 0;
    while (!pending && m_pInLinkPoint && m_pInLinkPoint->GetPacketReady()) {
        std::uint64_t arrival = carriesNames ? NextArrivalAt(m_pInLinkPoint) : 0;
        if (switchArrival && arrival > switchArrival) break;
        if (arrival == std::numeric_limits<std::uint64_t>::max()) arrival = 0;
        if (older(arrival)) break;
        if (m_pOutLinkPoint && m_pOutLinkPoint->IsLinked()) {
            CBasePacket* p = m_pInLinkPoint->GetPacketCopyAndRelease();
            if (!p) break;
            KeepArrivalOfNextPacket(arrival);
            const int r = TrySend(p, m_pOutLinkPoint);
            KeepArrivalOfNextPacket(0);
            if (r != 0) {
                pending = p;
                m_nPendingArrival = arrival;
            } else {
                ++passed;
            }
        } else {
            // Nobody on the far side: the packet is skipped so that it does not block the queue.
            m_pInLinkPoint->SkipPacket();
            ++passed;
        }
    }
    return passed;
}
