// Calibration elements as every calibration class reads them (Deserialize). A read calibration holds a
// finite grid and finite terms of the grid's length; a refused element leaves the calibration empty, as
// the classes document; the impedance conversion keeps positive finite impedances; a network correction
// read holds its network.
#include <functional>
#include <memory>
#include <sstream>

#include "Calibration2Port.h"
#include "CalibrationTRL.h"
#include "ConversionZ.h"
#include "CorrectionNetwork.h"
#include "EnhancedResponseCalibration.h"
#include "FuzzSupport.h"
#include "MixerCalibration.h"
#include "NoiseFigureCalibration.h"
#include "PowerCalibration.h"
#include "ReceiverCalibration.h"
#include "ResponseCalibration.h"
#include "SinglePortCalibration.h"

namespace {

// True only when the mask is zero, the grid is empty and every error factor has empty real and
// imaginary parts, which is what a refused read must leave behind.
bool Empty(const CCustomCalibration& c)
{
    if (c.GetCorrectionMask() != 0 || !c.GetFrequencies().empty()) return false;
    for (const CErrorFactor* t : c.GetErrorFactors())
        if (!t->re.empty() || !t->im.empty()) return false;
    return true;
}

// A zero mask means nothing was read, so nothing is checked; otherwise a grid of, say, 3
// frequencies needs exactly 3 finite real values per factor, and 3 finite imaginary values or
// none.
void CheckRead(const CCustomCalibration& c)
{
    if (c.GetCorrectionMask() == 0) return;
    const std::vector<double>& grid = c.GetFrequencies();
    FUZZ_CHECK(!grid.empty() && fuzz::AllFinite(grid));
    for (const CErrorFactor* t : c.GetErrorFactors()) {
        FUZZ_CHECK(t->re.size() == grid.size() && fuzz::AllFinite(t->re));
        FUZZ_CHECK(t->im.empty() || (t->im.size() == grid.size() && fuzz::AllFinite(t->im)));
    }
}

using Make = std::function<std::unique_ptr<CCustomCalibration>()>;

// Built once, but each entry makes a fresh object, so no input sees state left by an earlier one.
const std::vector<Make>& Classes()
{
    static const std::vector<Make> classes = {
        [] { return std::make_unique<CSinglePortCalibration>(0, "sp"); },
        [] { return std::make_unique<CSinglePortCalibration>(1, "sp"); },
        [] { return std::make_unique<CResponseReflectionCalibration>(0, "rr"); },
        [] { return std::make_unique<CResponseTransmissionCalibration>(1, "rt"); },
        [] { return std::make_unique<CEnhancedResponseCalibration>(0, "er"); },
        [] { return std::make_unique<CTwoPortCalibration>("solt"); },
        [] { return std::make_unique<CTRLCalibration>("trl"); },
        [] { return std::make_unique<CNoiseCalibration>("nf"); },
        [] { return std::make_unique<CSourcePowerCalibration>(0, "pwr"); },
        [] { return std::make_unique<CReceiverCalibration>(0, RECEIVER_B1, "rcv"); },
        [] {
            // The mixer calibration reads with its SPA option switched on.
            auto m = std::make_unique<CMixerCalibration>("mixer");
            m->GetOptionList()->GetOption("SPA")->Value = true;
            return m;
        },
    };
    return classes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    pugi::xml_document doc;
    // Bytes that pugixml cannot parse are skipped, so the classes only ever see a document
    // element.
    if (!doc.load_buffer(data, size)) return 0;
    const pugi::xml_node element = doc.document_element();

    for (const Make& make : Classes()) {
        std::unique_ptr<CCustomCalibration> cal = make();
        // Zero means accepted; any other result must leave the calibration as empty as it was
        // made.
        const int r = cal->Deserialize(element);
        if (r == 0)
            CheckRead(*cal);
        else
            FUZZ_CHECK(Empty(*cal));
    }

    CConversionZ conversion;
    const int rz = conversion.Deserialize(element);
    // The conversion must accept any element, whatever it holds.
    FUZZ_CHECK(rz == 0);
    // Both settings of force are checked, so each port's impedance stays finite and positive
    // either way.
    for (bool force : {false, true}) {
        const double z1 = conversion.GetImpedancePort1(force), z2 = conversion.GetImpedancePort2(force);
        FUZZ_CHECK(std::isfinite(z1) && z1 > 0 && std::isfinite(z2) && z2 > 0);
    }
    // Each port's gamma magnitude must stay below 1.
    for (int port : {0, 1}) FUZZ_CHECK(std::fabs(conversion.GetGamma(port)) < 1);

    CNetworkCorrection network;
    // A refused network read is not checked; only an accepted one must hold a network.
    if (network.Deserialize(element) == 0) FUZZ_CHECK(network.GetNetwork() != nullptr);
    return 0;
}
