// Rescanning a kit folder of 200 kits (10 standards, 2 connectors, 3 calibrations each), as the wizard does at
// every start.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "CalKitList.h"

namespace fs = std::filesystem;

namespace {

// Builds the XML text of kit n. It has two SMA connectors of genders 0 and 1, ten standards and
// three calibrations, and only the label and serial number differ from kit to kit.
std::string BenchKit(int n)
{
    std::ostringstream x;
    x << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<calkit version=\"1\" label=\"Набор " << n
      << "\" description=\"Набор для измерения скорости\" sn=\"SN-" << n << "\" z0=\"50\">\n <connectors>\n"
      << "  <connector type=\"3,5/SMA\" media=\"coaxial\" gender=\"0\" width=\"0\" height=\"0\" radius=\"0\" "
         "reserved=\"00000000\" />\n"
      << "  <connector type=\"3,5/SMA\" media=\"coaxial\" gender=\"1\" width=\"0\" height=\"0\" radius=\"0\" "
         "reserved=\"00000000\" />\n </connectors>\n <standards>\n";
    for (int s = 0; s < 10; ++s) {
        // Standard 9 alone gets type 4; the others cycle 1, 2, 3 (s = 3 gives 1 again).
        const int type = s == 9 ? 4 : 1 + s % 3;
        // connector1 alternates 0, 1 with s; connector2 is 1 only for the type-4 standard and -1
        // for all others.
        x << "  <standard label=\"S" << s << "\" sn=\"" << s << "\" type=\"" << type
          << "\" c0=\"49.43\" c1=\"-310.1\" c2=\"23.17\" c3=\"-0.16\" fmin=\"0\" fmax=\"2.65e+10\" delay=\"29.24\" "
             "loss=\"2.2\" z0=\"50\" reflection=\"0\" switch_time=\"0\" connector1=\""
          << s % 2 << "\" connector2=\"" << (type == 4 ? 1 : -1)
          << "\" ecal_code=\"-1\" ecal_port=\"-1\" reserved=\"00000000\" />\n";
    }
    x << " </standards>\n <calibrations>\n";
    const char* families[] = {"SOLT", "Response", "SOLT"};
    // Every class names only standards 0 to 5 and 9, all of which exist among the ten written
    // above.
    for (int c = 0; c < 3; ++c)
        x << "  <calibration label=\"C" << c << "\" family=\"" << families[c] << "\">\n"
          << "   <class type=\"reflection\" standards=\"0 3\" />\n   <class type=\"reflection\" standards=\"1 4\" />\n"
          << "   <class type=\"reflection\" standards=\"2 5\" />\n   <class type=\"transmission\" standards=\"9\" />\n"
          << "  </calibration>\n";
    x << " </calibrations>\n</calkit>\n";
    return x.str();
}

void BM_UpdateKitList(benchmark::State& state)
{
    // The process id in the folder name keeps two runs at once from sharing files.
    const std::string folder = (fs::temp_directory_path() / ("bench_calkits_" + std::to_string(::getpid()))).string();
    fs::create_directories(folder);
    const int count = static_cast<int>(state.range(0));
    // The temporary stream is closed at the end of each statement, so every file is complete
    // before the list scans the folder.
    for (int i = 0; i < count; ++i)
        std::ofstream(folder + "/kit" + std::to_string(i) + ".okf") << BenchKit(i);
    CalKitList list(folder);
    for (auto _ : state) {
        list.UpdateKitList();
        benchmark::DoNotOptimize(list.GetKitCount());
    }
    // Checked once after timing: if any file was not listed, the whole run is marked failed.
    if (list.GetKitCount() != count)
        state.SkipWithError("kits not listed");
    // One item is one kit file scanned, so 200 per iteration with the registered argument.
    state.SetItemsProcessed(state.iterations() * count);
    fs::remove_all(folder);
}
BENCHMARK(BM_UpdateKitList)->Arg(200)->Unit(benchmark::kMillisecond);

// The summary of one kit whose calibrations each name a family of their own (a damaged or hostile file): the
// families are told apart in one look each.
void BM_ReadKitSummaryDistinctFamilies(benchmark::State& state)
{
    const std::string path =
        (fs::temp_directory_path() / ("bench_families_" + std::to_string(::getpid()) + ".okf")).string();
    const int count = static_cast<int>(state.range(0));
    {
        // The inner block closes the stream so that the file is on disk before the first read.
        std::ofstream x(path);
        x << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<calkit version=\"1\" label=\"F\" sn=\"1\">\n"
          << " <connectors>\n  <connector type=\"N\" media=\"coaxial\" gender=\"0\" width=\"0\" height=\"0\" "
             "radius=\"0\" reserved=\"00000000\" />\n </connectors>\n <standards />\n <calibrations>\n";
        // Families F0 to F(count - 1), each distinct, e.g. 10000 of them for the first argument.
        for (int i = 0; i < count; ++i)
            x << "  <calibration family=\"F" << i << "\" />\n";
        x << " </calibrations>\n</calkit>\n";
    }
    for (auto _ : state) {
        auto kit = ReadKitSummary(path);
        if (!kit) {
            state.SkipWithError("kit not read");
            // After the first failed read the loop stops instead of timing further failures.
            break;
        }
        benchmark::DoNotOptimize(kit->families.size());
    }
    // One item is one calibration entry read.
    state.SetItemsProcessed(state.iterations() * count);
    fs::remove(path);
}
BENCHMARK(BM_ReadKitSummaryDistinctFamilies)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);

}  // namespace
