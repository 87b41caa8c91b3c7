/*
 * Routes packets from one of several numbered data inputs to a single output, with the choice made
 * by packets on the index input and echoed back on the index output. Process calls Step until
 * nothing moves. Step reads an index packet only when neither the echo nor a forwarded packet is
 * still waiting, and hands it to Select. It then reads the data inputs into m_last and copies the
 * selected input's packet into PacketToSend. Register fixes the input count from the scheme,
 * Initialize resolves the link points and the starting selection, and Clear frees every owned
 * packet on initialise, finalize and destruction.
 */
#include "Switchyard.h"

#include <exception>
#include <string>

#include <Catalogue.h>
#include <FormatArgs.h>
#include <Log.h>
#include <DevCommand.h>
#include <OperationSupport.h>
#include <Packets.h>
#include <TextHelpers.h>
#include <XmlHelpers.h>

namespace {

const char* const kClass = "TSwitchyard";

}  // namespace

TSwitchyard::~TSwitchyard()
{
    Clear();
}

// Deletes the kept packets but leaves m_last at its size; Initialize and Finalize empty the
// vectors themselves.
void TSwitchyard::Clear()
{
    for (CBasePacket*& p : m_last) {
        delete p;
        p = nullptr;
    }
    delete PacketToSend;
    delete m_echo;
    PacketToSend = m_echo = nullptr;
}

int TSwitchyard::Register(pugi::xml_node parameters)
{
    // Without parameters the count is 5. A count that TruncChecked rejects is clamped and logged
    // rather than reported: 1000 becomes 999 and -3 becomes 0.
    m_count = 5;
    if (parameters) {
        const double v = GetNodeDoubleValue(parameters, "@count", 5.0);
        if (auto n = TruncChecked(v, 0, kMaxCount)) {
            m_count = static_cast<int>(*n);
        } else {
            m_count = v > kMaxCount ? kMaxCount : 0;
            // A mistake in the scheme, not in the program: one plain line naming the module and the text.
            LogEvent(FormatArgs(TrSarvena("%0: неверное число входов count (\"%1\"); берётся %2"), Name(),
                                parameters.attribute("count").value(), std::to_string(m_count).c_str()));
        }
    }
    // The index input takes text or numbers, but the echo is always a number, because Select turns
    // text into 0 or 1.
    RegisterInLinkPoint("index", CClassSet(CStringPacket::Class()).Add(CDoublePacket::Class()));
    RegisterOutLinkPoint("index", CClassSet(CDoublePacket::Class()));
    RegisterOutLinkPoint("thread", CClassSet(CDevCommand::Class())
                                       .Add(CDoubleVector::Class())
                                       .Add(CDoubleMatrix::Class())
                                       .Add(CStringPacket::Class())
                                       .Add(CDoublePacket::Class()));
    const CClassSet data = CClassSet(CDevCommand::Class())
                               .Add(CDoublePacket::Class())
                               .Add(CDoubleVector::Class())
                               .Add(CDoubleVectorPart::Class())
                               .Add(CDoubleMatrix::Class())
                               .Add(CStringPacket::Class());
    // Each data input is named thread1 to threadN, so position u in iThread and m_last belongs to
    // input u+1.
    for (int i = 1; i <= m_count; ++i) RegisterInLinkPoint(("thread" + stdex::itos(i, 10)).c_str(), data);
    return 0;
}

int TSwitchyard::Initialize(IEnvironmentInterface*, pugi::xml_node parameters)
{
    // Frees the kept packets before the vectors are emptied below, so none leak on a second
    // Initialize.
    Clear();
    if (!(iIndex = GetInLinkPoint("index")))
        OP_REPORT(kClass, "Initialize", Name(), "( iIndex = GetInLinkPoint(\"index\") )!=NULL");
    if (!(oIndex = GetOutLinkPoint("index")))
        OP_REPORT(kClass, "Initialize", Name(), "( oIndex = GetOutLinkPoint(\"index\") )!=NULL");
    m_selection = -1;
    if (parameters) {
        // Whole numbers only; anything else names no input, like an out-of-range one.
        const double v = GetNodeDoubleValue(parameters, "@index", -1.0);
        auto n = TruncChecked(v, -1, kMaxCount);
        m_selection = n && double(*n) == v ? *n : kNowhere;
    }
    iThread.clear();
    m_last.clear();
    for (int i = 1; i <= m_count; ++i) {
        CInLinkPoint* link = GetInLinkPoint("thread" + stdex::itos(i, 10));
        if (!link) OP_REPORT(kClass, "Initialize", Name(), "iThread.back()");
        // Kept even when missing (never read then), so positions still match the names.
        iThread.push_back(link);
        m_last.push_back(nullptr);
    }
    if (!(oThread = GetOutLinkPoint("thread")))
        OP_REPORT(kClass, "Initialize", Name(), "( oThread = GetOutLinkPoint(\"thread\") )!=NULL");
    return 0;
}

int TSwitchyard::Finalize()
{
    Clear();
    iThread.clear();
    m_last.clear();
    return 0;
}

// An exception from Step is reported and ends this call's loop; the next Process resumes with
// whatever is still pending.
int TSwitchyard::Process()
{
    try {
        while (Step()) {
        }
    } catch (const std::exception& e) {
        OP_REPORT(kClass, "Process", Name(), "false", e.what());
    }
    return 0;
}

// Takes ownership of packet. Text selects 1 only for exactly "true" or "1", so "TRUE" selects 0. A
// number is echoed unchanged and truncated: 2.9 selects position 2 (thread3), and -0.5 selects 0.
void TSwitchyard::Select(CBasePacket* packet)
{
    const long long n = static_cast<long long>(iThread.size());
    long long idx = kNowhere;
    if (auto* text = dynamic_cast<CStringPacket*>(packet)) {
        idx = text->GetString() == "true" || text->GetString() == "1" ? 1 : 0;
        delete packet;
        m_echo = new CDoublePacket(static_cast<double>(idx));
    } else if (auto* number = dynamic_cast<CDoublePacket*>(packet)) {
        // NaN, infinities and numbers past any input never reach an integer conversion.
        if (auto t = TruncChecked(number->Value(), -1, n)) idx = *t;
        m_echo = packet;
    } else {
        OP_REPORT(kClass, "Process", Name(), "1==0", TrSarvena("Неверное значение на входе index"));
        delete packet;
        return;  // the previous selection stays
    }
    // A number of -1 passes TruncChecked but lands here, so the selection becomes kNowhere rather
    // than -1 and the inputs keep being read.
    if (idx < 0 || idx >= n) {
        // Out of range: nothing is forwarded and no kept packet is touched; the inputs are still read.
        OP_REPORT(kClass, "Process", Name(), "idx>=0 && idx<iThread.size()");
        m_selection = kNowhere;
        return;
    }
    // If the selected input has a kept packet, a copy goes out at once; otherwise nothing is sent
    // until that input delivers.
    if (CBasePacket* last = m_last[static_cast<std::size_t>(idx)]) {
        if (!(PacketToSend = last->Copy())) OP_REPORT(kClass, "Process", Name(), "PacketToSend");
    }
    m_selection = idx;
}

bool TSwitchyard::Step()
{
    bool did = false;
    // A new index is read only after both the echo and the forwarded packet have left, so a full
    // output also holds back the index queue.
    if (!m_echo && !PacketToSend && iIndex && iIndex->GetPacketReady()) {
        CBasePacket* p = iIndex->GetPacketCopyAndRelease();
        did = true;
        if (p) Select(p);
    }
    // With the initial -1 no data input is read, and packets wait in their queues.
    if (m_selection != -1) {
        // The loop ends once PacketToSend is set, so each step forwards at most one packet. Every
        // packet read replaces the one kept for its input, selected or not.
        for (std::size_t u = 0; u < iThread.size() && !PacketToSend; ++u) {
            CInLinkPoint* link = iThread[u];
            if (!link || !link->GetPacketReady()) continue;
            CBasePacket* p = link->GetPacketCopyAndRelease();
            did = true;
            if (!p) continue;
            delete m_last[u];
            m_last[u] = p;
            if (static_cast<long long>(u) == m_selection && !(PacketToSend = p->Copy()))
                OP_REPORT(kClass, "Process", Name(), "PacketToSend");
        }
    }
    // A refused send keeps the pointer for a retry on the next step. If nothing else moved, did
    // stays false and Process returns instead of spinning.
    if (m_echo && oIndex && TrySend(m_echo, oIndex) == 0) {
        m_echo = nullptr;
        did = true;
    }
    if (PacketToSend && oThread && TrySend(PacketToSend, oThread) == 0) {
        PacketToSend = nullptr;
        did = true;
    }
    return did;
}
