/*
 * Runs a sim::CSimInstrument as a scheme plug-in whose worker thread answers device requests.
 * Initialize finds the four link points and builds the instrument from the scheme node, unless
 * SetConfig came first. It then publishes the instrument's output levels for the power meter and
 * starts the thread. Process applies waiting connection texts and wakes the worker. ThreadCycle
 * takes each request, applies connections first, gets a delay and answers from the instrument,
 * waits the delay and sends. m_lock guards m_instrument, which the scheme thread, the worker and
 * the published level callback all share.
 */
#include "SimInstrumentModule.h"

#include "SimLevels.h"

#include <chrono>

#include <Assert.h>
#include <DevCommand.h>
#include <FormatArgs.h>
#include <Packets.h>
#include <Log.h>

namespace {
// Upper bound of every wait on m_wake, so the worker checks its input and the stop request at
// least this often even when nothing calls Set.
constexpr unsigned kWaitSliceMs = 20;
}

// An instrument with the default config exists from construction, so WithInstrument has one before
// Initialize or SetConfig runs.
TSimInstrument::TSimInstrument() : m_instrument(std::make_unique<sim::CSimInstrument>(sim::SSimConfig{})) {}

TSimInstrument::~TSimInstrument()
{
    // Withdrawn before anything is torn down: the published callback captures this, and
    // withdrawing takes the lock a reading holds, so no reading can still be inside this object
    // afterwards.
    sim::WithdrawOutputLevels(this);
    ThreadStopAsync();
    // Wakes the worker out of its wait so it sees the stop at once rather than after a slice.
    m_wake.Set();
    ThreadJoin();
}

// Replacing the instrument discards its state, and m_configured keeps Initialize from replacing it
// again with the node's config.
void TSimInstrument::SetConfig(const sim::SSimConfig& config)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_instrument = std::make_unique<sim::CSimInstrument>(config);
    m_configured = true;
}

int TSimInstrument::Register(pugi::xml_node)
{
    RegisterInLinkPoint("devcmd", CClassSet(CDevCommand::Class()), LP_DEFAULT);
    RegisterOutLinkPoint("devcmd", CClassSet(CDevCommand::Class()), LP_DEFAULT);
    RegisterInLinkPoint("connect", CClassSet(CStringPacket::Class()), LP_DEFAULT);
    RegisterOutLinkPoint("connected", CClassSet(CStringPacket::Class()), LP_DEFAULT);
    return SVA_OK;
}

int TSimInstrument::Initialize(IEnvironmentInterface*, pugi::xml_node node)
{
    m_pIn = GetInLinkPoint("devcmd");
    m_pOut = GetOutLinkPoint("devcmd");
    m_pConnect = GetInLinkPoint("connect");
    m_pConnected = GetOutLinkPoint("connected");
    int result = SVA_OK;
    // A bad node is logged and reported as SVA_ERROR, yet an instrument is still built from
    // whatever FromXml left in config and the thread still starts.
    if (!m_configured) {
        sim::SSimConfig config;
        std::string error;
        if (!sim::SSimConfig::FromXml(node, config, &error)) {
            LogEvent(FormatArgs("%0: неверная настройка имитатора прибора: %1", Name(), error.c_str()));
            result = SVA_ERROR;
        }
        std::lock_guard<std::mutex> g(m_lock);
        m_instrument = std::make_unique<sim::CSimInstrument>(config);
    }
    // The simulated power meter reads what the ports put out.
    sim::PublishOutputLevels(this, [this](int port, double f, bool whenDriving) {
        // Yields kNoOutput while no instrument exists, so the meter never dereferences null.
        std::lock_guard<std::mutex> g(m_lock);
        return m_instrument ? m_instrument->OutputLevel(port, f, whenDriving) : sim::CSimInstrument::kNoOutput;
    });
    // Started only after the levels are published and the links are looked up, because the worker
    // uses m_pIn and m_pOut.
    ThreadStart();
    return result;
}

int TSimInstrument::Process()
{
    TakeConnections();
    // Lets a request that arrived during this cycle be taken now instead of after the current wait
    // slice.
    m_wake.Set();
    return SVA_OK;
}

int TSimInstrument::Finalize()
{
    sim::WithdrawOutputLevels(this);
    ThreadStopAsync();
    m_wake.Set();
    ThreadStop(1000);
    return SVA_OK;
}

// Owns answer in every case: it goes to the link on SVA_OK, and on any other outcome it is
// deleted. A full queue is retried after each wait slice until it takes the packet or a stop is
// requested.
int TSimInstrument::SendAnswer(CDevCommand* answer)
{
    if (!m_pOut) {
        delete answer;
        return SVA_ERROR_NO_LINK;
    }
    for (;;) {
        const int r = m_pOut->Send(answer);
        if (r == SVA_OK) return r;
        if (r != SVA_ERROR_QUEUE_FULL || ThreadShouldStop()) {
            delete answer;
            return r;
        }
        m_wake.Wait(kWaitSliceMs);
    }
}

void TSimInstrument::ThreadCycle()
{
    while (!ThreadShouldStop()) {
        if (!m_pIn || !m_pIn->GetPacketReady()) {
            m_wake.Wait(kWaitSliceMs);
            continue;
        }
        // What the operator connected before this request counts for its answer.
        TakeConnections();
        // Packets that are not CDevCommand are skipped, and the unique_ptr frees them.
        std::unique_ptr<CBasePacket> packet(m_pIn->GetPacketCopyAndRelease());
        auto* request = dynamic_cast<CDevCommand*>(packet.get());
        if (!request) continue;
        std::vector<std::unique_ptr<CDevCommand>> answers;
        double delay = 0;
        {
            std::lock_guard<std::mutex> g(m_lock);
            // Delay and answers come from one lock hold, so no connection or SetConfig can land
            // between them.
            delay = m_instrument->AnswerDelay(*request);
            answers = m_instrument->Handle(*request);
        }
        // Seconds to rounded milliseconds: 0.0125 s gives 12.5 + 0.5, so 13 ms. If a stop arrives
        // during the wait, the answers are never sent and are freed.
        if (delay > 0 && ThreadWaitStop(static_cast<unsigned long>(delay * 1000.0 + 0.5))) return;
        for (auto& a : answers) SendAnswer(a.release());
        // Counts the request even if SendAnswer failed, and the atomic lets Answered read it from
        // another thread.
        ++m_answered;
    }
}

// Called from both Process and the worker. Each string packet is applied under m_lock, and a
// failed one is logged and gets no echo.
void TSimInstrument::TakeConnections()
{
    while (m_pConnect && m_pConnect->GetPacketReady()) {
        std::unique_ptr<CBasePacket> packet(m_pConnect->GetPacketCopyAndRelease());
        auto* text = dynamic_cast<CStringPacket*>(packet.get());
        if (!text) continue;
        std::string error;
        bool applied = false;
        {
            std::lock_guard<std::mutex> g(m_lock);
            applied = m_instrument->Connect(text->GetString(), &error);
        }
        if (!applied)
            LogEvent(FormatArgs("%0: неверное подключение \"%1\": %2", Name(), text->GetString().c_str(), error.c_str()));
        // The echo tells the operator that every request from now on sees this connection.
        if (applied && m_pConnected) {
            auto* echo = new CStringPacket(text->GetString());
            // An echo the output refuses is freed here.
            if (m_pConnected->Send(echo) != SVA_OK) delete echo;
        }
    }
}
