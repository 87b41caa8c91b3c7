#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The device parameter IDs: P_FREQUENCY (values: start, points, step, stop in Hz) and P_FREQUENCY_LIST2
// (values: 0, count, then the frequencies in Hz).
#include <DeviceIDs.h>

// Sweep kinds of CSweepParameters::nSweepType.
enum ESweepType : std::uint8_t {
    SWEEP_FREQUENCY = 0,
    SWEEP_POWER = 1,
    SWEEP_POWER_LIST = 2,
    SWEEP_FREQUENCY_LIST = 3,
    SWEEP_DEVICE_MODE = 4,
    SWEEP_UNKNOWN = 5,
};

// Whole hertz of a frequency kept in MHz (calibration grids, data rows): cut toward zero, as the device
// takes it, once the thousandth of a hertz that the MHz form may have lost is given back, so that a sweep
// written in MHz reads back to the hertz (501234567 Hz is 501.234567 MHz, whose double times 1e6 lies
// just under 501234567).
inline std::int64_t MHzToHz(double mhz)
{
    const double hz = mhz * 1e6;
    return std::int64_t(hz < 0 ? hz - 1e-3 : hz + 1e-3);
}

// The frequency parameter of a sweep as the device reported it: its ID and values. The plug-in copies it from
// the device's parameter packet; the engine only keeps and reads it.
class CFrequencyParameter {
public:
    CFrequencyParameter() = default;
    CFrequencyParameter(int id, std::vector<double> values) : m_nId(id), m_vValues(std::move(values)) {}
    int ParameterID() const { return m_nId; }
    unsigned ValuesCount() const { return unsigned(m_vValues.size()); }
    double Value(unsigned i) const { return i < m_vValues.size() ? m_vValues[i] : 0.0; }
    void SetValue(unsigned i, double v)
    {
        if (i >= m_vValues.size())
            m_vValues.resize(i + 1, 0.0);
        m_vValues[i] = v;
    }
    const std::vector<double>& Values() const { return m_vValues; }
    bool operator==(const CFrequencyParameter&) const = default;

private:
    int m_nId = P_FREQUENCY;
    std::vector<double> m_vValues;
};

// Description of a sweep, stored by every calibration with its error terms.
class CSweepParameters {
public:
    CSweepParameters() = default;
    CSweepParameters(const CSweepParameters& o) { Assign(o); }
    CSweepParameters& operator=(const CSweepParameters& o)
    {
        Assign(o);
        return *this;
    }
    void Assign(const CSweepParameters& o);

    const CFrequencyParameter* GetFreqPrm() const { return pPrmFreq.get(); }
    // Keeps a copy; nullptr clears.
    void SetFreqPrm(const CFrequencyParameter* param);

    // Frequency of point i in Hz.
    std::int64_t GetFreq(unsigned i) const;
    // The lowest and highest frequency of the sweep, Hz. A frequency list holds its frequencies in the order the
    // user gave them: its first and last entries need not be its ends. O(points) for a list.
    void GetFreqBand(double& lowest, double& highest) const;

    std::unique_ptr<CFrequencyParameter> pPrmFreq;
    std::uint8_t nSweepType = SWEEP_UNKNOWN;
    std::int64_t nFreqStart = 0;
    std::uint32_t nFreqPoints = 0;
    std::int64_t nFreqStep = 0;
    std::int64_t nFreqStop = 0;
    std::int64_t nFreqMin = 0;
    std::int64_t nFreqMax = 0;
    double dPower = 0;
    double dPower2Offset = 0;
    std::int32_t nPwrInt1 = 0;
    std::int32_t nPwrInt2 = 0;
    double V1 = 0;
    double V2 = 0;
    double dImpedance1 = 50;
    double dImpedance2 = 50;
    bool bExtRefGen = false;
    double dNFFilter = 0;
    double dIFFilter = 0;
    double dDevValue8 = 0;
};

// "FreqSweep", "PowerSweep", "PowerListSweep", "FrequencyListSweep"; other kinds give "".
std::string SweepTypeToString(std::uint8_t type);
// The inverse, exact comparison; any other text gives SWEEP_UNKNOWN.
std::uint8_t StringToSweepType(const std::string& text);

// Step of a linear sweep from start to stop in `points` points whose last point is stop (points >= 1).
std::int64_t ComputeSweepStep(std::int64_t start, std::int64_t stop, unsigned points);
