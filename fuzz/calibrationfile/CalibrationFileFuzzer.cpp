// Calibration files as the calibration plug-in loads them. Each input is loaded over a calibration that a
// good file gave: a refused file leaves every calibration exactly as it was; an accepted one holds finite
// grids and terms of the grid's length, and saves to a file that loads again (or its save is refused).
#include <cstdio>
#include <filesystem>
#include <sstream>

#include <Correctix.h>

#include "FuzzHost.h"

namespace {

const char kGood[] =
    "<calibData><calibration type=\"SP1\"><param power=\"-5\" impedance_port1=\"50\" impedance_port2=\"50\"/>"
    "<column type=\"frequency\" mode=\"FreqSweep\">100 200 300</column>"
    "<column type=\"ed\" port=\"1\" part=\"re\">0.01 0.02 0.03</column>"
    "<column type=\"ed\" port=\"1\" part=\"im\">0 0.001 0.002</column>"
    "<column type=\"er\" port=\"1\" part=\"re\">1 0.99 0.98</column>"
    "<column type=\"er\" port=\"1\" part=\"im\">0 0 0</column>"
    "<column type=\"es\" port=\"1\" part=\"re\">0.05 0.06 0.07</column>"
    "<column type=\"es\" port=\"1\" part=\"im\">0 0 0</column></calibration></calibData>";

TCorrectix* g_cal = nullptr;

std::string State()
{
    pugi::xml_document doc;
    pugi::xml_node all = doc.append_child("calibData");
    for (CCustomCalibration* c : g_cal->Calibrations()) {
        c->Serialize(all);
        all.append_child("enabled").text().set(c->IsEnabled());
    }
    std::ostringstream o;
    doc.save(o, "", pugi::format_raw);
    return o.str();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_cal = fuzz::MakeModule<TCorrectix>("correctix");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string good = fuzz::WriteInput(reinterpret_cast<const std::uint8_t*>(kGood), sizeof kGood - 1,
                                              "good.xml");
    FUZZ_CHECK(g_cal->LoadCalibrationFromFile(good, true) == 0);
    const std::string before = State();

    const std::string path = fuzz::WriteInput(data, size, "input.vx7c");
    if (g_cal->LoadCalibrationFromFile(path, true) != 0) {
        FUZZ_CHECK(State() == before);
        return 0;
    }
    for (CCustomCalibration* c : g_cal->Calibrations()) {
        if (c->GetCorrectionMask() == 0) continue;
        const std::vector<double>& grid = c->GetFrequencies();
        FUZZ_CHECK(!grid.empty() && fuzz::AllFinite(grid));
        for (const CErrorFactor* t : c->GetErrorFactors()) {
            FUZZ_CHECK(t->re.size() == grid.size() && fuzz::AllFinite(t->re));
            FUZZ_CHECK(t->im.empty() || (t->im.size() == grid.size() && fuzz::AllFinite(t->im)));
        }
    }
    // What loaded saves and loads again, or its save is refused with the reason and nothing written.
    const std::string copy = fuzz::ScratchDir() + "/copy.vx7c";
    std::remove(copy.c_str());
    std::string reason;
    if (g_cal->SaveCalibrationToFile(copy, &reason) != 0) {
        FUZZ_CHECK(!reason.empty());
        FUZZ_CHECK(!std::filesystem::exists(copy));
        return 0;
    }
    FUZZ_CHECK(g_cal->LoadCalibrationFromFile(copy, true) == 0);
    return 0;
}
