#pragma once
// The simulated external generator on the device plug-in's "gen_cmd" link: it announces itself when the
// scheme starts, echoes every command and says goodbye when the scheme stops.
#include <cstdint>
#include <deque>
#include <mutex>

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

private:
    void Offer(CDevCommand* cmd);
    void Flush();

    mutable std::mutex m_lock;
    std::deque<CDevCommand*> m_pending;
    CInLinkPoint* m_pIn = nullptr;
    COutLinkPoint* m_pOut = nullptr;
    bool m_rfOn = false;
    double m_frequency = 0;
    unsigned long m_runs = 0;
};
