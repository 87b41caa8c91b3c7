#pragma once
// The simulated instrument as a scheme module: its input "devcmd" takes the requests of the device
// plug-in, its output "devcmd" gives the answers. A worker thread answers, so that the time the device
// works on a run never holds up the scheme's processing thread.
#include <memory>
#include <mutex>

#include <BasePlugin.h>
#include <Event.h>

#include "SimInstrument.h"

class TSimInstrument : public CBasePlugin {
public:
    TSimInstrument();
    ~TSimInstrument() override;

    int Register(pugi::xml_node parameters) override;
    int Initialize(IEnvironmentInterface* environment, pugi::xml_node parameters) override;
    int Process() override;
    int Finalize() override;
    void ThreadCycle() override;

    // For tests that build the module without a scheme node.
    void SetConfig(const sim::SSimConfig& config);
    // Runs f on the instrument under its lock (transcript, state).
    template <class F>
    auto WithInstrument(F f)
    {
        std::lock_guard<std::mutex> g(m_lock);
        return f(*m_instrument);
    }
    // Requests answered so far.
    unsigned long Answered() const { return m_answered.load(); }

private:
    int SendAnswer(CDevCommand* answer);
    // Applies the texts waiting on "connect" (see SimConnection.h) and echoes each applied text on
    // "connected".
    void TakeConnections();

    std::mutex m_lock;
    std::unique_ptr<sim::CSimInstrument> m_instrument;
    bool m_configured = false;
    CInLinkPoint* m_pIn = nullptr;
    COutLinkPoint* m_pOut = nullptr;
    CInLinkPoint* m_pConnect = nullptr;
    COutLinkPoint* m_pConnected = nullptr;
    platform::CEvent m_wake{false, false};
    std::atomic<unsigned long> m_answered{0};
};
