#pragma once
// The progress of a power correction run as its dialog shows it: the running flag, the bar and the time
// left. No widgets; the dialog enables its controls and sets its texts from what SetProgress reports.
#include <atomic>
#include <functional>
#include <string>

class CPowerProgress {
public:
    // Milliseconds of a steady clock (tests give their own).
    using Clock = std::function<long long()>;
    explicit CPowerProgress(Clock now = {});

    enum EChange {
        pcMoved,    // the bar (and perhaps the text) moved
        pcStarted,  // 0: a run started
        pcEnded,    // 1 or more: the run ended (also when it had ended already)
    };
    // The plug-in's progress of the run: 0 starts it, 1 or more ends it, anything else moves the bar.
    EChange SetProgress(double fraction);
    // Progress that arrives after the fact (a posted notice): it moves the bar while a run goes on and
    // never starts or ends one; false when ignored.
    bool Move(double fraction);

    bool Calibrating() const { return m_bCalibrating.load(); }
    bool BarVisible() const { return m_bBarVisible; }
    int Bar() const { return m_nBar; }
    const std::string& Text() const { return m_sText; }

    // "Выполняется калибровка. До завершения осталось[ M мин.] S сек." for whole seconds left.
    static std::string TimeLeftText(long long seconds);

private:
    void Step(double fraction);

    Clock m_Now;
    std::atomic<bool> m_bCalibrating{false};
    bool m_bBarVisible = false;
    int m_nBar = 0;
    std::string m_sText;
    long long m_nStart = 0;
    long long m_nLastText = 0;
};
