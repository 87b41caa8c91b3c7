// Opening a large kit: 60,000 standards and 120 calibration classes that each name every standard, against a
// kit of the same size in bytes whose classes name none (the room their lists took is blank). Reading should
// cost about the same for both: time in proportion to the bytes, whatever the class lists hold. Then deleting a
// calibration whose classes share a standard.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "Etalonbank.h"

namespace fs = std::filesystem;

namespace {

constexpr int kStandards = 60000;
constexpr int kCalibrations = 20;
constexpr int kClassesPerCalibration = 6;  // four reflection slots, isolation, transmission

std::string ClassList()
{
    std::string list;
    list.reserve(kStandards * 6);
    for (int s = 0; s < kStandards; ++s) {
        if (s) list += ' ';
        list += std::to_string(s);
    }
    return list;
}

// The kit's text; without lists each class's list is as many blanks as the list would take.
std::string LargeKit(bool withLists)
{
    std::string x;
    x.reserve(size_t(56) << 20);
    x += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<calkit version=\"1\" label=\"Большой набор\" sn=\"1\">\n"
         " <connectors>\n  <connector type=\"3,5/SMA\" media=\"coaxial\" gender=\"0\" width=\"0\" height=\"0\" "
         "radius=\"0\" reserved=\"00000000\" />\n </connectors>\n <standards>\n";
    for (int s = 0; s < kStandards; ++s) {
        const int type = 1 + s % 3;
        x += "  <standard label=\"S" + std::to_string(s) + "\" sn=\"" + std::to_string(s) + "\" type=\"" +
             std::to_string(type) +
             "\" c0=\"49.43\" c1=\"-310.1\" c2=\"23.17\" c3=\"-0.16\" fmin=\"0\" fmax=\"2.65e+10\" "
             "delay=\"29.24\" loss=\"2.2\" z0=\"50\" reflection=\"0\" switch_time=\"0\" connector1=\"0\" "
             "connector2=\"-1\" ecal_code=\"-1\" ecal_port=\"-1\" reserved=\"00000000\" />\n";
    }
    x += " </standards>\n <calibrations>\n";
    const std::string list = ClassList();
    const std::string blank(list.size(), ' ');
    const char* types[kClassesPerCalibration] = {"reflection", "reflection",   "reflection",
                                                 "reflection", "isolation", "transmission"};
    for (int c = 0; c < kCalibrations; ++c) {
        x += "  <calibration label=\"C" + std::to_string(c) + "\" family=\"SOLT\">\n";
        for (const char* type : types)
            x += std::string("   <class type=\"") + type + "\" standards=\"" + (withLists ? list : blank) + "\" />\n";
        x += "  </calibration>\n";
    }
    x += " </calibrations>\n</calkit>\n";
    return x;
}

void BM_OpenLargeKit(benchmark::State& state)
{
    const bool withLists = state.range(0) != 0;
    const fs::path file =
        fs::temp_directory_path() / ("bench_kit_" + std::to_string(::getpid()) + (withLists ? "_lists" : "_blank") + ".okf");
    const std::string text = LargeKit(withLists);
    std::ofstream(file, std::ios::binary) << text;
    const std::wstring path = file.wstring();
    for (auto _ : state) {
        EbkHandle kit = 0;
        const int rc = EbkCreateKit(&kit, path.c_str());
        if (rc != EBK_OK) {
            state.SkipWithError(("kit not opened: " + std::to_string(rc)).c_str());
            break;
        }
        benchmark::DoNotOptimize(kit);
        EbkUnloadKit(kit);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<long long>(text.size()));
    state.counters["MB"] = static_cast<double>(text.size()) / (1 << 20);
    state.SetLabel(withLists ? "120 classes naming all 60000 standards" : "same size, no class lists");
    fs::remove(file);
}
BENCHMARK(BM_OpenLargeKit)->ArgName("lists")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Deleting a calibration whose classes all name one standard (a kit written by another program, or a hostile
// one): opening the kit and deleting the calibration should cost time in proportion to the classes.
void BM_DeleteCalibrationSharingAStandard(benchmark::State& state)
{
    const int count = int(state.range(0));
    const fs::path file = fs::temp_directory_path() / ("bench_kit_shared_" + std::to_string(::getpid()) + ".okf");
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<calkit version=\"1\" label=\"K\" sn=\"1\">\n"
                    " <standards>\n  <standard label=\"S\" sn=\"1\" type=\"1\" c0=\"0\" c1=\"0\" c2=\"0\" c3=\"0\" "
                    "fmin=\"0\" fmax=\"2e10\" delay=\"0\" loss=\"0\" z0=\"50\" reflection=\"0\" switch_time=\"0\" "
                    "connector1=\"-1\" connector2=\"-1\" ecal_code=\"-1\" ecal_port=\"-1\" reserved=\"00000000\" />\n"
                    " </standards>\n <calibrations>\n  <calibration label=\"C\" family=\"SOLT\">\n";
    for (int c = 0; c < count; ++c)
        x += "   <class type=\"reflection\" standards=\"0\" />\n";
    x += "  </calibration>\n </calibrations>\n</calkit>\n";
    std::ofstream(file, std::ios::binary) << x;
    const std::wstring path = file.wstring();
    for (auto _ : state) {
        EbkHandle kit = 0, cal = 0;
        if (EbkCreateKit(&kit, path.c_str()) != EBK_OK || EbkGetCalibration(kit, 0, &cal) != EBK_OK ||
            EbkGetClassCount(cal) != count) {
            state.SkipWithError("kit not opened as written");
            break;
        }
        if (EbkDeleteCalibration(kit, cal) != EBK_OK)
            state.SkipWithError("calibration not deleted");
        EbkUnloadKit(kit);
    }
    fs::remove(file);
}
BENCHMARK(BM_DeleteCalibrationSharingAStandard)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
