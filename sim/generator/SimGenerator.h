#pragma once
// The simulated external generator. On the device plug-in's "gen_cmd" link it announces itself when the
// scheme starts, echoes every command and says goodbye when the scheme stops. On the calibration plug-in's
// link it connects on "gen_connect" 1 (answering "" on "gen_error", or its error text), echoes the commands
// it gets on "gen" while connected and lets go on "gen_connect" 0. Settings: sim/README.md.
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <BasePlugin.h>

class CDevCommand;

class TSimGenerator : public CExBasePlugin {
public:
    TSimGenerator();
    ~TSimGenerator() override;

    int Register(pugi::xml_node parameters) override;
    int Initialize(IEnvironmentInterface* environment, pugi::xml_node parameters) override;
    int Process() override;
    int Finalize() override;

    // What the generator was told last.
    bool RFOn() const;
    double Frequency() const;
    unsigned long Runs() const;
    // The calibration plug-in's link: connected now, and what arrived in order: "connect=1", "connect=0",
    // "C<command>" (with ":<run word>" when it is not 0) and "P<id>=<value>,<value>,...".
    bool Connected() const;
    std::vector<std::string> Received() const;
    void ClearReceived();
    // Why a connection request fails ("" connects).
    void SetErrorText(const std::string& text);

private:
    void Offer(COutLinkPoint* out, CBasePacket* packet);
    void Flush();
    void HandleConnect();
    void HandleCommands();

    mutable std::mutex m_lock;
    std::deque<std::pair<COutLinkPoint*, CBasePacket*>> m_pending;
    CInLinkPoint* m_pIn = nullptr;
    COutLinkPoint* m_pOut = nullptr;
    CInLinkPoint *m_pConnectIn = nullptr, *m_pGenIn = nullptr;
    COutLinkPoint *m_pErrorOut = nullptr, *m_pGenOut = nullptr;
    bool m_rfOn = false;
    double m_frequency = 0;
    unsigned long m_runs = 0;
    bool m_connected = false;
    bool m_silent = false;
    std::string m_errorText;
    std::vector<std::string> m_received;
};
