#pragma once
// Calibrations of the engine's methods with stored data set directly, for the dialogs' tests.
#include <cstdint>
#include <string>
#include <vector>

#include "Calibration2Port.h"
#include "EnhancedResponseCalibration.h"

// A calibration of any method with its stored data set directly.
template <class Base>
struct SWithData : Base {
    using Base::Base;
    SWithData& Data(std::uint16_t mask, std::vector<double> mhz = {10, 8000}, double power = -10)
    {
        this->m_nCorrectionMask = mask;
        this->m_vFrequencies = std::move(mhz);
        this->m_CalSweep.dPower = power;
        return *this;
    }
    SWithData& Kit(const std::string& kit, const std::string& time = "14.12.2026 10:00")
    {
        this->m_sCalKit = kit;
        this->m_sTime = time;
        return *this;
    }
    SWithData& Id(const std::string& id)
    {
        this->m_sId = id;
        return *this;
    }
};
using STwoPort = SWithData<CTwoPortCalibration>;
using SEnhanced = SWithData<CEnhancedResponseCalibration>;
