/*
 * Gives the wizard tests a calibration whose answers to Apply, AllMeasured and GetParameter are
 * set through public fields, and an IWizardCore that records every call in counters and vectors
 * without driving a device. A test sets fields such as allMeasured, kits or sweep.nFreqPoints
 * before driving the wizard, then reads runs, posted, page, stops or stepEnds afterwards. Each
 * page-change, measure-start and measure-stop notification also checks through LockFree whether
 * the data lock is free at that moment, adding the result to unlockedWrites.
 */
#pragma once
// Stand-ins of the calibration plug-in's core and of a calibration for the wizard's tests.
#include <future>
#include <string>
#include <vector>

#include <SafeObject.h>

#include "Calibration.h"
#include "CalibrationWizard.h"
#include "ConversionZ.h"
#include "SweepParameters.h"

// True when another thread can take the lock now (the caller does not hold it).
inline bool LockFree(CSafeObject& lock)
{
    // The try runs on a new thread and get() blocks until it finishes, so a lock held by the
    // calling thread reads as taken; when the try succeeds the lock is released at once, leaving
    // its state as it was.
    return std::async(std::launch::async, [&] {
               if (!lock.TryLock()) return false;
               lock.Unlock();
               return true;
           }).get();
}

class CTestCalibration : public CCustomCalibration {
public:
    // The base is always named "test"; the id, "TP12" unless given, is what GetParameter("id")
    // returns.
    explicit CTestCalibration(std::string id = "TP12") : CCustomCalibration("test"), m_id(std::move(id)) {}
    // Counts the call in checks or stores by checkOnly, copies note into the base's m_sApplyNote,
    // and returns checkResult or storeResult, so a test can make either phase fail on its own.
    int Apply(bool checkOnly) override
    {
        (checkOnly ? checks : stores)++;
        m_sApplyNote = note;
        // Only a store records kitAtStore, letting a test see what was current when the store
        // happened.
        if (!checkOnly) storedBeforeFinish = kitAtStore;
        // With completesOnStore set, a store fills one frequency (100) and mask 15 and completes
        // the calibration before returning.
        if (!checkOnly && completesOnStore) {
            // A method whose failed fit completes the calibration with the terms as computed.
            m_vFrequencies = {100};
            m_nCorrectionMask = 15;
            CompleteCalibration();
        }
        return checkOnly ? checkResult : storeResult;
    }
    void ProcessData(const SDataMatrixView*, int) override {}
    bool AllMeasured() override { return allMeasured; }
    std::string GetParameter(const char* key) const override
    {
        const std::string k = key;
        // Any key other than "id" or "name" gives an empty string.
        return k == "id" ? m_id : k == "name" ? "Тестовая калибровка" : std::string();
    }
    // lastMask stays -1 until the wizard calls UpdateState, so a test can tell "never called" from
    // mask 0.
    void UpdateState(std::uint16_t mask) override { lastMask = int(mask); }
    // The steps are the test's own: building for a kit keeps them.
    int SetCalibration(SCalParams*, int, bool) override { return 0; }
    int checkResult = 0, storeResult = 0, checks = 0, stores = 0, lastMask = -1;
    bool allMeasured = true, completesOnStore = false;
    std::string note;  // what Apply tells beyond its verdict
    int kitAtStore = 0, storedBeforeFinish = 0;

private:
    std::string m_id;
};

class CFakeCore : public IWizardCore {
public:
    // params.Sweep points at this object's own sweep, so a test that sets core.sweep.nFreqPoints
    // (0 in the point-less case) changes what the wizard reads through Params().
    CFakeCore()
    {
        sweep.nSweepType = SWEEP_FREQUENCY;
        sweep.nFreqPoints = 3;
        params.Sweep = &sweep;
    }
    CSafeObject& DataLock() override { return lock; }
    SCalParams& Params() override { return params; }
    void PageChanged(unsigned p, bool ecalSwitching) override
    {
        unlockedWrites += LockFree(lock);
        page = p;
        switching = ecalSwitching;
    }
    void MeasureStarted(const SMeasureStart& s) override
    {
        unlockedWrites += LockFree(lock);
        start = s;
        measuring = true;
        // run is copied from the start record and cleared to 0 on stop; tests pass core.run with
        // WM_HAVE_DATA_NOTIFY so the notification matches the started run.
        run = s.run;
    }
    void MeasureStopped() override
    {
        unlockedWrites += LockFree(lock);
        measuring = false;
        run = 0;
    }
    void SetStartPending() override { startPending = true; }
    void SetECalSwitching(bool on) override { switching = on; }
    std::vector<CCustomCalibration*> CalibrationList() override { return calibrations; }
    CCustomCalibration* MixerCalibration() override { return mixer; }
    // Reports a missing local oscillator only when loMissing is set and the calibration asked
    // about is the mixer one.
    bool LocalOscillatorMissing(CCustomCalibration* c) override { return loMissing && c == mixer; }
    CConversionZ* ConversionZ() override { return &conversion; }
    CSweepParameters& Sweep() override { return sweep; }
    // The comma operator counts the stop and returns 0; RunByMask does the same with resumes.
    int CancelRun() override { return ++stops, 0; }
    // Only records the flags and returns 0; no data notification follows, so tests post
    // WM_HAVE_DATA_NOTIFY themselves.
    int Run(std::uint16_t flags) override
    {
        runs.push_back(flags);
        return 0;
    }
    int RunByMask(std::uint16_t) override { return ++resumes, 0; }
    void SendPreMeasurementCommands(CCalibrationMeasurement*) override { ++preCommands; }
    int SwitchECal(int code) override
    {
        ecal.push_back(code);
        return 0;
    }
    void SendParametersToDevice(CCustomCalibration*) override { ++deviceTables; }
    void ClearRunMode() override {}
    void SetFromAutomation(bool) override {}
    bool DeviceWasRunning() override { return deviceRunning; }
    // A fixed mask of 3 is returned whatever the parameters say.
    int PortMask() override { return 3; }
    bool IsECalConnected() override { return ecalConnected; }
    void SetECalConnection(bool on) override { ecalConnected = on; }
    std::string& ECalTempFileName() override { return tempFile; }
    void SetCorrectionEnabled(bool on) override { correction = on; }
    void UpdateCalibStatus() override {}
    void NotifyStepEnded() override { ++stepEnds; }
    int KitCount(bool) override { return kits; }
    void ShowKitList() override { ++kitListShown; }
    // Records only the message id, drops both arguments, delivers nothing and always reports
    // success.
    bool PostToWizard(unsigned msg, std::uintptr_t, std::intptr_t) override
    {
        posted.push_back(msg);
        return true;
    }
    bool ParentShowing() override { return parentShowing; }
    // The tick count never advances, which is why the tests set the wizard's settle time to 0.
    long long TickCount() override { return 1000; }

    CSafeObject lock;
    SCalParams params;
    CSweepParameters sweep;
    CConversionZ conversion;
    std::vector<CCustomCalibration*> calibrations;
    CCustomCalibration* mixer = nullptr;
    bool loMissing = false;
    SMeasureStart start;
    unsigned page = 0, run = 0;
    bool measuring = false, switching = false, startPending = false, deviceRunning = false, ecalConnected = false,
         correction = false, parentShowing = false;
    int stops = 0, resumes = 0, preCommands = 0, deviceTables = 0, stepEnds = 0, kits = 1, kitListShown = 0,
        unlockedWrites = 0;
    std::vector<std::uint16_t> runs;
    std::vector<int> ecal;
    std::vector<unsigned> posted;
    std::string tempFile;
};

