#pragma once
// The example's power step: the operator connects the simulated power meter through the source power dialog
// (its headless stand-in), levels port 1 of the analyser and reads, at every point of the next sweep, what
// the simulated port really puts out against the target.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <ostream>
#include <string>

#include "CalibrationOperator.h"
#include "Correctix.h"
#include "PowerDialogs.h"
#include "SimLevels.h"

// Levels port 1 with the allowed deviation (dB); the worst remaining output error (dB) of the corrected
// sweep, or a negative value with the reason in error.
inline double LevelPort1(TCorrectix& cal, double excursion, std::ostream& out, std::string& error)
{
    CLoggingSourcePowerDialog source;
    CLoggingReceiversDialog receivers;
    cal.SetPowerDialogs(&source, &receivers);
    struct SDetach {
        TCorrectix& c;
        ~SDetach() { c.SetPowerDialogs(nullptr, nullptr); }
    } detach{cal};
    source.Showing = true;
    source.ClickConnect();
    if (!PumpUntil([&] { return cal.PowerMeterConnected() && source.GetPowerMeterInfo() != "-"; }, 5000)) {
        error = "the power meter does not connect";
        return -1;
    }
    out << "power meter: " << source.GetPowerMeterInfo() << "\n";
    const CSweepParameters sweep = cal.CurrentSweep();
    const double target = sweep.dPower - sweep.V1;
    // The worst difference from the target over the sweep's points (false while a level is unknown).
    double worst = -1;
    auto measure = [&] {
        worst = 0;
        for (unsigned i = 0; i < sweep.nFreqPoints; ++i) {
            double level = 0;
            if (!sim::PublishedOutputLevel(0, double(sweep.GetFreq(i)), level, true)) return false;
            worst = std::max(worst, std::fabs(level - target));
        }
        return true;
    };
    const auto started = std::chrono::steady_clock::now();
    source.ClickCalibrate(0, excursion, 0);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!cal.GetCalibration("SRC1") || cal.GetCalibration("SRC1")->GetCorrectionMask() == 0) {
        error = "the source power calibration of port 1 did not finish";
        return -1;
    }
    out << "port 1 levelled to " << target << " dBm (allowed deviation " << excursion << " dB) in " << took
        << " s\n";
    // A sweep with the table in force; the device plug-in sends each point's level with it.
    if (!cal.Running()) cal.Run(3);
    PumpUntil([&] { return measure() && worst <= 0.01; }, 5000);
    source.ClickConnect();  // disconnect
    return worst;
}
