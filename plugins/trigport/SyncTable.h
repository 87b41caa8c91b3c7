#pragma once
// The sync-output table of the four-port analyser (device parameter 8) and the editing logic of its dialog,
// without widgets. For output k (0, 1, 2) and stride s (the parameter's FlagA): value k·s is the mode code,
// k·s + 1 the inversion (0 or 1), k·s + 2 the pulse duration in µs.
#include <memory>
#include <string>

class CDevParameter;
class CBasePacket;

namespace trigport {

constexpr int kSyncTableParameter = 8;
constexpr int kOutputs = 3;
constexpr int kSyncModes = 7;
constexpr int kMinDuration = 1;
constexpr int kMaxDuration = 255;
// The status a table sent to the device carries (the 16-bit pattern 0x8000).
constexpr int kApplyStatus = -32768;

// The mode list's texts, in list order.
extern const char* const kSyncModeTexts[kSyncModes];

// List index -> device code: 11 for index 6, the index itself otherwise.
int SyncModeToDeviceCode(int index);
// Device code -> list index: 6 for 11, the code for 0...5, -1 (no selection) for anything else.
int DeviceCodeToSyncMode(double code);

enum class EAnswer {
    Stored,     // the table was replaced
    Ignored,    // not a parameter 8 answer of MI_SET or MI_GET
    Refused,    // a parameter 8 answer with an error status: the table is kept
    Malformed,  // stride below 3 or too few values for three outputs: the table is kept
};

class CSyncTable {
public:
    CSyncTable();
    ~CSyncTable();
    CSyncTable(const CSyncTable&) = delete;
    CSyncTable& operator=(const CSyncTable&) = delete;

    // A device answer: stored when it is a well-formed parameter 8 answer (status 0 or 1) of MI_SET or
    // MI_GET; *why says what was wrong with a refused or malformed one.
    EAnswer Store(const CBasePacket* packet, std::string* why = nullptr);
    bool HasAnswer() const { return m_stored != nullptr; }
    const CDevParameter* Stored() const { return m_stored.get(); }
    void Clear();

    // ---- editing: a working copy of the stored answer
    // False without a stored answer.
    bool BeginEdit();
    void EndEdit();
    bool Editing() const { return m_working != nullptr; }
    int Stride() const { return m_stride; }

    struct SOutput {
        int modeIndex = -1;  // -1: a code the list does not know
        bool inverted = false;
        double duration = 0;  // as the table holds it (the dialog shows it within 1...255)
    };
    SOutput Output(int k) const;
    // The status-bar panel of the output is drawn (red, "ВЫХОД n") when its mode code is not 0.
    bool OutputActive(int k) const;

    // User changes: each writes the working copy and enables Apply when the value differs. An index outside
    // the list, a duration outside 1...255 or an output outside 0...2 changes nothing.
    void SetMode(int k, int index);
    void SetInverted(int k, bool inverted);
    void SetDuration(int k, int duration);
    bool ApplyEnabled() const { return m_applyEnabled; }

    // The table to send: a copy of the working copy as MI_SET of parameter 8 with status 0x8000.
    std::unique_ptr<CDevParameter> MakeApply() const;
    // After the send: a sent table disables Apply; a failed send keeps it enabled.
    void Applied(bool sent);

private:
    bool Valid(int k) const;
    double Value(int i) const;
    void SetValue(int i, double v);

    std::unique_ptr<CDevParameter> m_stored;
    std::unique_ptr<CDevParameter> m_working;
    int m_stride = 0;
    bool m_applyEnabled = false;
};

}  // namespace trigport
