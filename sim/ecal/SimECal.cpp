/*
 * Runs the simulated calibrator on its own thread: Process only wakes it, and each cycle Handle
 * drains the connect, file name and command inputs in that order. A connect request sets the
 * connected flag under m_lock and answers. While connected, a file name reads the kit file, or
 * nothing, and sends progress values and then the text; an optional delay comes between them,
 * during which the input can cancel or restart the reading. State commands are looked up in the
 * loaded kit to tell the instrument which standards sit on the ports. They are then echoed after
 * the slowest matching standard's switching time.
 */
#include "SimECal.h"

#include <algorithm>
#include <chrono>

#include <DevCommand.h>
#include <DeviceIDs.h>
#include <FileUtil.h>
#include <FormatArgs.h>
#include <KitText.h>
#include <Log.h>
#include <Packets.h>
#include <SvFolders.h>
#include <XmlHelpers.h>

namespace {
// Longest single wait of the thread, so that a stop request or a full output is looked at again at
// least this often.
constexpr unsigned kWaitSliceMs = 20;

std::wstring Wide(const std::string& s) { return simwire::KitWide(s); }
}  // namespace

TSimECal::TSimECal() = default;

TSimECal::~TSimECal()
{
    // Stop is requested and the event set first, so that a thread waiting in ThreadCycle or Send
    // wakes, sees the request and returns before the join; the kit is unloaded only once the
    // thread that reads it has ended.
    ThreadStopAsync();
    m_wake.Set();
    ThreadJoin();
    if (m_kit) EbkUnloadKit(m_kit);
}

int TSimECal::Register(pugi::xml_node)
{
    m_inConnect = RegisterInLinkPoint("ec_connect", CClassSet(CDoublePacket::Class()));
    m_inFileName = RegisterInLinkPoint("ec_filename", CClassSet(CStringPacket::Class()));
    m_inCommand = RegisterInLinkPoint("ecal", CClassSet(CDevCommand::Class()));
    m_outError = RegisterOutLinkPoint("ec_error", CClassSet(CStringPacket::Class()));
    m_outKitData = RegisterOutLinkPoint("ec_kitdata", CClassSet(CStringPacket::Class()));
    m_outCommand = RegisterOutLinkPoint("ecal", CClassSet(CDevCommand::Class()));
    m_outConnect = RegisterOutLinkPoint("connect", CClassSet(CStringPacket::Class()));
    return 0;
}

int TSimECal::Initialize(IEnvironmentInterface*, pugi::xml_node p)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_kitFile = FormatPath(GetNodeStringValue(p, "@kit", ""));
    m_errorText = GetNodeStringValue(p, "@error", "");
    m_emptyDescription = GetNodeBoolValue(p, "@empty_description", false);
    m_silent = GetNodeBoolValue(p, "@silent", false);
    // Clamped to 0 .. 600000 ms; 0 sends the whole description with no delay.
    m_readMs = unsigned(std::clamp(GetNodeIntValue(p, "@read_ms", 0), 0, 600000));
    m_connected = false;
    // A second Initialize unloads the kit loaded before, so at most one is held.
    if (m_kit) EbkUnloadKit(m_kit);
    m_kit = 0;
    int result = 0;
    // With no kit attribute m_kit stays 0 and state codes then match no standard. A kit that fails
    // to load is logged and reported as -1, yet the thread still starts so that connect and
    // description requests are answered.
    if (!m_kitFile.empty() && EbkCreateKit(&m_kit, Wide(m_kitFile).c_str()) < 0) {
        m_kit = 0;
        LogEvent(FormatArgs("%0: описание калибратора \"%1\" не прочитано", Name(), m_kitFile.c_str()));
        result = -1;
    }
    ThreadStart();
    return result;
}

int TSimECal::Process()
{
    // Only wakes the thread; all input is handled there.
    m_wake.Set();
    return 0;
}

int TSimECal::Finalize()
{
    ThreadStopAsync();
    m_wake.Set();
    ThreadStop(1000);
    return 0;
}

void TSimECal::ThreadCycle()
{
    while (!ThreadShouldStop()) {
        Handle();
        // Returns early when Process or the destructor sets the event, otherwise after
        // kWaitSliceMs.
        m_wake.Wait(kWaitSliceMs);
    }
}

// Takes the packet: it is deleted when there is no output or the send fails with anything but -2,
// which is retried every slice until it goes through or the thread is told to stop.
void TSimECal::Send(COutLinkPoint* out, CBasePacket* packet)
{
    if (!out) {
        delete packet;
        return;
    }
    for (;;) {
        const int r = out->Send(packet);
        if (r == 0) return;
        if (r != -2 || ThreadShouldStop()) {
            delete packet;
            return;
        }
        m_wake.Wait(kWaitSliceMs);
    }
}

// In Handle this runs with m_lock held. A thru standard with the code wins over port standards;
// otherwise ports 0 and 1 are joined, so a code matched by #0 on port 0 and #3 on port 1 gives
// "port1=#0;port2=#3", and #3 alone gives "port2=#3". A later standard on the same port replaces
// an earlier one.
std::string TSimECal::StateConnection(int code) const
{
    std::string port[2], thru;
    const int count = m_kit ? EbkGetStandardCount(m_kit) : 0;
    for (int i = 0; i < count; ++i) {
        EbkHandle h = 0;
        StandardRecord r{};
        if (EbkGetStandard(m_kit, i, &h) < 0 || EbkGetStandardParams(h, &r) < 0 || r.ecalCode != code) continue;
        const std::string ref = "#" + std::to_string(i);
        if (r.type == STANDARD_THRU)
            thru = "thru=" + ref;
        else if (r.ecalPort == 0 || r.ecalPort == 1)
            port[r.ecalPort] = "port" + std::to_string(r.ecalPort + 1) + "=" + ref;
    }
    if (!thru.empty()) return thru;
    std::string text = port[0];
    if (!port[1].empty()) text += (text.empty() ? "" : ";") + port[1];
    return text;
}

void TSimECal::Handle()
{
    while (m_inConnect && m_inConnect->GetPacketReady()) {
        std::unique_ptr<CBasePacket> p(m_inConnect->GetPacketCopyAndRelease());
        auto* d = dynamic_cast<CDoublePacket*>(p.get());
        if (!d) continue;
        std::lock_guard<std::mutex> g(m_lock);
        // A nonzero value connects unless an error text is set; that text, empty on success, is
        // the answer either way.
        if (d->Value() != 0) {
            m_connected = m_errorText.empty();
            Send(m_outError, new CStringPacket(m_errorText));
        } else {
            m_connected = false;
            // Disconnecting gives the ports back to the device under test.
            Send(m_outConnect, new CStringPacket("dut"));
        }
    }
    bool reread = false;
    // reread set means a newer name arrived during the delay, so the loop runs again without
    // taking another packet.
    while (m_inFileName && (reread || m_inFileName->GetPacketReady())) {
        if (!reread) {
            std::unique_ptr<CBasePacket> p(m_inFileName->GetPacketCopyAndRelease());
            auto* s = dynamic_cast<CStringPacket*>(p.get());
            if (!s || s->GetString().empty()) continue;  // "" cancels a reading that has already ended here
        }
        reread = false;
        std::string text;
        {
            std::lock_guard<std::mutex> g(m_lock);
            // Names that arrive while disconnected are dropped with no answer.
            if (!m_connected) continue;
            // The scheme may name anything as the description: only a regular file within the size of a
            // kit is read (a FIFO would wait for a writer for ever, a device would never end); what cannot
            // be read is sent as no description, as an empty calibrator's is.
            std::string why;
            if (!m_emptyDescription && !platform::ReadFile(m_kitFile, text, EBK_MAX_FILE_BYTES, &why)) {
                text.clear();
                LogEvent(FormatArgs("%0: описание калибратора не прочитано: %1", Name(), why.c_str()));
            }
        }
        // The first progress value goes out before the delay, the other two and the text only
        // after it.
        Send(m_outKitData, new CDoublePacket(0.25));
        // The reading takes its time; "" on the input meanwhile stops it (nothing more is sent), another
        // name starts it again.
        bool cancelled = false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_readMs);
        while (m_readMs && !cancelled && !reread) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            // Waits in slices of at most kWaitSliceMs so the input is polled; a stop request ends
            // Handle with the description unsent.
            if (ThreadWaitStop(unsigned(std::min<long long>(left.count(), kWaitSliceMs)))) return;
            while (m_inFileName->GetPacketReady()) {
                std::unique_ptr<CBasePacket> p(m_inFileName->GetPacketCopyAndRelease());
                auto* s = dynamic_cast<CStringPacket*>(p.get());
                if (!s) continue;
                if (s->GetString().empty()) {
                    cancelled = true;
                    reread = false;
                } else {
                    reread = true;
                }
            }
        }
        if (cancelled) {
            LogEvent(FormatArgs("%0: чтение описания прервано", Name()));
            continue;
        }
        // A new name restarts the reading from the file, and the text read here is dropped.
        if (reread) continue;
        for (double f : {0.5, 1.0}) Send(m_outKitData, new CDoublePacket(f));
        Send(m_outKitData, new CStringPacket(text));
    }
    while (m_inCommand && m_inCommand->GetPacketReady()) {
        std::unique_ptr<CBasePacket> p(m_inCommand->GetPacketCopyAndRelease());
        auto* cmd = dynamic_cast<CDevCommand*>(p.get());
        if (!cmd) continue;
        auto* prm = dynamic_cast<CDevParameter*>(cmd);
        // The stop command only stops the calibrator: the calibration plug-in hears state echoes alone.
        if (!prm) continue;
        // Parameters other than a state with a value are echoed unchanged.
        if (prm->ParameterID() == P_ECAL_STATE && prm->ValuesCount() >= 1) {
            const int code = int(prm->Value(0));
            double settle = 0;
            std::string connection;
            bool silent = false;
            {
                std::lock_guard<std::mutex> g(m_lock);
                connection = StateConnection(code);
                silent = m_silent;
                // The slowest of the code's standards sets the wait.
                for (int i = 0; m_kit && i < EbkGetStandardCount(m_kit); ++i) {
                    EbkHandle h = 0;
                    StandardRecord r{};
                    if (EbkGetStandard(m_kit, i, &h) >= 0 && EbkGetStandardParams(h, &r) >= 0 && r.ecalCode == code)
                        settle = std::max(settle, r.switchTime);
                }
            }
            if (connection.empty()) {
                // A code with no standard is still echoed unless silent, marked failed with status
                // -1.
                cmd->SetStatus(-1);
            } else {
                Send(m_outConnect, new CStringPacket(connection));
            }
            // switchTime is in seconds and is rounded to milliseconds, so 0.0123 gives 12 ms; a
            // stop request during the wait drops the echo.
            if (settle > 0 && ThreadWaitStop(static_cast<unsigned long>(settle * 1000.0 + 0.5))) return;
            // When silent, the instrument is still told the connection and the wait is kept; only
            // the echo is withheld.
            if (silent) continue;
        }
        Send(m_outCommand, p.release());
    }
}
