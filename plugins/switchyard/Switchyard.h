#pragma once
// Switchyard: forwards the packets of the data input chosen on "index" ("thread1", "thread2", ...) to
// "thread" and echoes each selection on "index". The last packet of every data input is kept, so a new
// selection re-sends (a copy of) the chosen input's last packet at once.
#include <vector>

#include <BasePlugin.h>

class CBasePacket;

class TSwitchyard : public CBasePlugin {
public:
    static constexpr int kMaxCount = 999;  // the input names hold at most three digits
    // A selection that names no data input: the inputs are still read, nothing is forwarded.
    static constexpr long long kNowhere = -2;

    TSwitchyard() = default;
    ~TSwitchyard() override;

    int Register(pugi::xml_node parameters) override;
    int Initialize(IEnvironmentInterface* environment, pugi::xml_node parameters) override;
    int Process() override;
    int Finalize() override;

    long long Selection() const { return m_selection; }
    int InputCount() const { return m_count; }

private:
    // One step; true when it read or sent something.
    bool Step();
    void Select(CBasePacket* packet);
    void Clear();

    CInLinkPoint* iIndex = nullptr;
    std::vector<CInLinkPoint*> iThread;
    COutLinkPoint* oThread = nullptr;
    COutLinkPoint* oIndex = nullptr;
    long long m_selection = -1;
    std::vector<CBasePacket*> m_last;
    CBasePacket* PacketToSend = nullptr;
    CBasePacket* m_echo = nullptr;
    int m_count = 0;
};
