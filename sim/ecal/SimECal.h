#pragma once
// The simulated electronic calibrator, the peer of the calibration plug-in's calibrator link. It connects
// on "ec_connect" 1 (answering "" on "ec_error", or its error text), sends its description (a kit file) on
// "ec_kitdata" after progress values when "ec_filename" names a kit ("" cancels), takes the stop command
// without an answer, echoes every state command (P_ECAL_STATE) on "ecal" after the state's switching time,
// and tells the simulated instrument on "connect" which of its standards the state puts on the ports;
// "ec_connect" 0 disconnects it and gives the ports back to the device under test. Settings: sim/README.md.
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include <BasePlugin.h>
#include <Etalonbank.h>
#include <Event.h>

class TSimECal : public CBasePlugin {
public:
    TSimECal();
    ~TSimECal() override;

    int Register(pugi::xml_node parameters) override;
    int Initialize(IEnvironmentInterface* environment, pugi::xml_node parameters) override;
    int Process() override;
    int Finalize() override;
    void ThreadCycle() override;

    // The connection text of a state code ("port1=#0;port2=#3", "thru=#5"); "" when no standard has it.
    std::string StateConnection(int code) const;

private:
    void Handle();
    void Send(COutLinkPoint* out, CBasePacket* packet);

    std::mutex m_lock;
    platform::CEvent m_wake{false, false};
    CInLinkPoint *m_inConnect = nullptr, *m_inFileName = nullptr, *m_inCommand = nullptr;
    COutLinkPoint *m_outError = nullptr, *m_outKitData = nullptr, *m_outCommand = nullptr, *m_outConnect = nullptr;
    std::string m_kitFile;
    std::string m_errorText;
    bool m_emptyDescription = false;
    bool m_silent = false;
    unsigned m_readMs = 0;  // the reading of the description takes this long
    bool m_connected = false;
    EbkHandle m_kit = 0;
};
