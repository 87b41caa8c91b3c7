#pragma once
// The four receivers of the receiver correction dialog (A1, B1, A2, B2 in this order): the working set the
// dialog shows and edits, the stored set it starts from and OK keeps, and what the plug-in tells it. No
// widgets.

enum EReceiverName { rnA1 = 0, rnB1 = 1, rnA2 = 2, rnB2 = 3, rnCount = 4 };

class CReceiversSettings {
public:
    struct SReceiver {
        bool enabled = false;
        double offset = 0;  // dB
    };

    static bool Valid(int receiver) { return receiver >= 0 && receiver < rnCount; }
    // The port that feeds the receiver: port 1 (0) for A1 and B2, port 2 (1) for B1 and A2.
    static int PortOf(int receiver) { return receiver == rnB1 || receiver == rnA2 ? 1 : 0; }

    // The set a refresh reads (working or stored); a bad receiver reads as off with no offset.
    SReceiver Get(int receiver, bool stored) const;
    void SetWorkingEnabled(int receiver, bool enabled);
    void SetWorkingOffset(int receiver, double offset);
    void SetStoredEnabled(int receiver, bool enabled);
    void SetStoredOffset(int receiver, double offset);
    bool HasCalibration(int receiver) const { return Valid(receiver) && m_bPresent[receiver]; }
    void SetCalibrationPresent(int receiver, bool present);
    void SetPortPower(int port, double power);
    double PortPower(int port) const { return port == 0 || port == 1 ? m_dPortPower[port] : 0; }
    // The power at the receiver's input: its offset of the chosen set plus its port's power.
    double InputPower(int receiver, bool stored) const;

    // OK: the working values become the stored ones; Execute: the dialog starts from the stored ones.
    void Store();
    void Restore();

    bool powerListSupported = false;

private:
    SReceiver m_Working[rnCount];
    SReceiver m_Stored[rnCount];
    bool m_bPresent[rnCount] = {};
    double m_dPortPower[2] = {0, 0};
};
