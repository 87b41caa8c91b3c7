#pragma once
// The gating filter: each sweep of a trace's complex frequency response is taken to the time domain,
// weighted with a Kaiser gate (keeping or suppressing a time or distance interval) and taken back.
//
// Centre and band are kept in seconds; in distance mode they are shown and set in metres:
// length = velocity · time · (0.5 for a reflection path, 1 for a transmission path), with the velocity
// c0 / sqrt(ε) of the line.
#include <complex>
#include <string>
#include <vector>

#include <Filter.h>
#include <FourierTransform.h>
#include <WeightWindow.h>

#define TEMPORA_API __attribute__((visibility("default")))

class TTempora_COMImpl;

enum EStimulusType : unsigned char { stTime = 0, stDistance = 1 };
enum EWindowActionType : unsigned char { watBandPass = 0, watNotch = 1 };

class TEMPORA_API CTempora : public CDynamicFilter {
public:
    static constexpr double kLightSpeed = 299792458.0;
    static constexpr double kDefaultCenter = 1e-9;
    static constexpr double kDefaultBand = 2e-9;
    static constexpr double kDefaultBeta = 6.0;
    // Sweeps longer than this are passed unfiltered: their work arrays would not be sensible to allocate.
    static constexpr int kMaxPoints = 1 << 22;

    CTempora();
    ~CTempora() override;

    void TraceChanged() override;
    void MeasurementChanged(bool& flag, EMeasureParam kind) override;
    int Serialize(pugi::xml_node element, const char* name) override;
    int Deserialize(pugi::xml_node element, const char* name) override;
    void DrawFilter() override {}
    void Assign(CFilter* other) override;
    void UpdateFilter() override;
    IAutomationObject* GetAutomationInterface() override;
    void UpdateStatus() override;
    void ProcessData(bool& reset, int& total, int& first, int& count, double*& x, double*& y, double*& z) override;

    // Settings. The setters refuse (false, nothing changes) what would break the gate: a centre that is not
    // finite, a band not greater than 0 or not finite, ε not greater than 0 or not finite, β negative or
    // beyond CWeightWindow::kMaxBeta, a stimulus or action type other than 0 and 1.
    double GetCenter() const;
    bool SetCenter(double value);
    double GetBand() const;
    bool SetBand(double value);
    double GetPermittivity() const { return m_permittivity; }
    bool SetPermittivity(double epsilon);
    EStimulusType GetStimulusType() const { return m_stimulusType; }
    bool SetStimulusType(EStimulusType type);
    EWindowActionType GetActionType() const { return m_actionType; }
    bool SetActionType(EWindowActionType type);
    double GetBetaKaiser() const { return m_beta; }
    bool SetBetaKaiser(double beta);
    bool IsAutoZeroMode() const { return m_autoZero; }
    void SetAutoZeroMode(bool on) { m_autoZero = on; }
    double GetResponseZeroValue() const { return m_zeroValue; }
    bool SetResponseZeroValue(double value);
    bool GetExtrapolMode() const { return m_extrapolation; }
    void SetExtrapolMode(bool on) { m_extrapolation = on; }
    bool IsBlockedLowPass() const { return m_blockedLowPass; }
    // Distances count the reflection path (half the path travelled); false for transmissions.
    bool IsTwoWay() const { return m_twoWay; }
    double GetVelocity() const { return m_velocity; }
    // The stored gate in seconds, whatever the stimulus type.
    double GetCenterSeconds() const { return m_center; }
    double GetBandSeconds() const { return m_band; }

    // Reduces a phase by steps of π into (-π, π]; NaN for a value that is not finite.
    static double ModulPi(double phi);
    // Frees the accumulation buffers and allocates n points each (none for n <= 0) when n differs.
    void ResizeBuffer(int n);

    // Continues the last 5 % of the measured points of a work array into its empty bins: the unwrapped
    // phase along its least-squares slope, at their mean magnitude. Band-pass: points in a[0, n), fills
    // a[n, d). Low-pass: points in a[1, n], fills a[n+1, d/2] and mirrors them (conjugate) into the upper
    // half. Does nothing for n < 41 or a work array too short.
    static void Extrapolate(std::complex<double>* a, int n, int d, bool lowPass);

    // The automation object lets go of its filter (it calls this when the filter goes first).
    void DetachAutomation();

private:
    void Gate(int n, const double* x, double* y, double* z);
    void PassBad(const char* what);
    // A completed sweep with a point that is no number, or infinite, stays as measured: one such point would
    // turn the whole gated sweep into NaN. Said once in the log.
    bool PassNonFinite(int n, const double* y, const double* z);

    // Accumulation of the sweep.
    double* m_x = nullptr;
    double* m_y = nullptr;
    double* m_z = nullptr;
    int m_bufferLength = 0;
    int m_accStart = 0;
    int m_filled = 0;  // points arrived since the accumulation start, in order

    double m_center = kDefaultCenter;
    double m_band = kDefaultBand;
    double m_permittivity = 1.0;
    double m_zeroValue = 0.0;
    double m_velocity = kLightSpeed;
    double m_beta = kDefaultBeta;
    EStimulusType m_stimulusType = stTime;
    EWindowActionType m_actionType = watBandPass;
    bool m_autoZero = true;
    bool m_extrapolation = false;
    bool m_blockedLowPass = false;
    bool m_resetPending = false;
    bool m_twoWay = true;
    bool m_badPortionLogged = false;
    bool m_nonFiniteLogged = false;

    Fourier::CFourierTransform m_fft;
    Fourier::CWeightWindow m_window;
    TTempora_COMImpl* m_automation = nullptr;  // holds one reference while set

    // Kept between sweeps of one size: the work array and the gate weights of the last settings.
    std::vector<std::complex<double>> m_work;
    std::vector<double> m_gate;
    struct SGateKey {
        int d = 0;
        double beta = 0, centre = 0, width = 0;
        bool operator==(const SGateKey&) const = default;
    } m_gateKey;
};
