// The factory calibration as the calibration plug-in receives it on "def_calibr": a text that it writes to a
// temporary file and opens as a calibration document. Whatever the text: the temporary file is gone
// afterwards; a refused text leaves the factory calibrations that were there; an accepted one gives one
// enhanced-response calibration per port with a finite grid and terms of the grid's length.
#include <filesystem>

#include <Correctix.h>
#include <EnhancedResponseCalibration.h>
#include <Packets.h>

#include "FuzzHost.h"

namespace {

TCorrectix* g_cal = nullptr;
std::string g_tmp;

const char kGood[] =
    "<calibData><calibration type=\"ER1\"><param power=\"0\"/>"
    "<column type=\"frequency\" mode=\"FreqSweep\" size=\"2\">100 200</column>"
    "<column type=\"ed\" port=\"1\" part=\"re\" size=\"2\">0 0</column><column type=\"ed\" port=\"1\" part=\"im\" size=\"2\">0 0</column>"
    "<column type=\"er\" port=\"1\" part=\"re\" size=\"2\">1 1</column><column type=\"er\" port=\"1\" part=\"im\" size=\"2\">0 0</column>"
    "<column type=\"es\" port=\"1\" part=\"re\" size=\"2\">0 0</column><column type=\"es\" port=\"1\" part=\"im\" size=\"2\">0 0</column>"
    "<column type=\"et\" port=\"1\" part=\"re\" size=\"2\">1 1</column><column type=\"et\" port=\"1\" part=\"im\" size=\"2\">0 0</column>"
    "<column type=\"ex\" port=\"1\" part=\"re\" size=\"2\">0 0</column><column type=\"ex\" port=\"1\" part=\"im\" size=\"2\">0 0</column>"
    "<column type=\"el\" port=\"1\" part=\"re\" size=\"2\">0 0</column><column type=\"el\" port=\"1\" part=\"im\" size=\"2\">0 0</column>"
    "</calibration><calibration type=\"ER2\"><param power=\"0\"/>"
    "<column type=\"frequency\" mode=\"FreqSweep\" size=\"2\">100 200</column>"
    "<column type=\"ed\" port=\"2\" part=\"re\" size=\"2\">0 0</column><column type=\"ed\" port=\"2\" part=\"im\" size=\"2\">0 0</column>"
    "<column type=\"er\" port=\"2\" part=\"re\" size=\"2\">1 1</column><column type=\"er\" port=\"2\" part=\"im\" size=\"2\">0 0</column>"
    "<column type=\"es\" port=\"2\" part=\"re\" size=\"2\">0 0</column><column type=\"es\" port=\"2\" part=\"im\" size=\"2\">0 0</column>"
    "<column type=\"et\" port=\"2\" part=\"re\" size=\"2\">1 1</column><column type=\"et\" port=\"2\" part=\"im\" size=\"2\">0 0</column>"
    "<column type=\"ex\" port=\"2\" part=\"re\" size=\"2\">0 0</column><column type=\"ex\" port=\"2\" part=\"im\" size=\"2\">0 0</column>"
    "<column type=\"el\" port=\"2\" part=\"re\" size=\"2\">0 0</column><column type=\"el\" port=\"2\" part=\"im\" size=\"2\">0 0</column>"
    "</calibration></calibData>";

std::vector<const CEnhancedResponseCalibration*> Current()
{
    return {g_cal->DefCalibrations().begin(), g_cal->DefCalibrations().end()};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The plug-in's temporary files go to a folder of their own, which must stay empty.
    g_tmp = fuzz::ScratchDir() + "/tmp";
    std::filesystem::create_directories(g_tmp);
    ::setenv("TMPDIR", g_tmp.c_str(), 1);
    g_cal = fuzz::MakeModule<TCorrectix>("correctix");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    bool handled = false;
    CStringPacket good(kGood);
    g_cal->OnDefCalData(nullptr, &good, handled);
    FUZZ_CHECK(g_cal->DefCalibrations().size() == 2);
    const auto before = Current();

    CStringPacket text{std::string(fuzz::Text(data, size))};
    g_cal->OnDefCalData(nullptr, &text, handled);
    FUZZ_CHECK(std::filesystem::is_empty(g_tmp));
    const auto after = Current();
    if (after == before) return 0;
    FUZZ_CHECK(after.size() == 2);
    for (const CEnhancedResponseCalibration* c : after) {
        FUZZ_CHECK(c->GetCorrectionMask() != 0);
        const std::vector<double>& grid = c->GetFrequencies();
        FUZZ_CHECK(!grid.empty() && fuzz::AllFinite(grid));
        for (const CErrorFactor* t : c->GetErrorFactors()) {
            FUZZ_CHECK(t->re.size() == grid.size() && fuzz::AllFinite(t->re));
            FUZZ_CHECK(t->im.empty() || (t->im.size() == grid.size() && fuzz::AllFinite(t->im)));
        }
    }
    return 0;
}
