// The kit page's «Далее» on large kit files: a script's connector named by type and gender on a kit of many
// guides of that type told apart by size (the kit's own is looked for among them), and a page whose one kit
// file serves both ports.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "CalLibrary.h"
#include "Etalonbank.h"
#include "HeadlessWizard.h"
#include "ICalKitList.h"
#include "KitSetup.h"

namespace fs = std::filesystem;

namespace {

// A kit file of `guides` WR-90 connectors, the k-th of width 0.02 + k * 1e-7 m, with an open, a short and a load
// on the last one and, with `tables` > 0, a table of that many frequencies for each of them.
std::string WriteGuideKit(const fs::path& path, int guides, int tables)
{
    std::ostringstream x;
    x << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<calkit version=\"1\" label=\"Волноводы\" description=\"\" "
         "sn=\"1\" z0=\"50\">\n <connectors>\n";
    x.precision(17);
    for (int k = 0; k < guides; ++k)
        x << "  <connector type=\"WR-90\" media=\"waveguide\" gender=\"2\" width=\"" << 0.02 + k * 1e-7
          << "\" height=\"0.01016\" radius=\"0\" reserved=\"00000000\" />\n";
    x << " </connectors>\n <standards>\n";
    for (int s = 0; s < 3; ++s) {
        x << "  <standard label=\"S" << s << "\" sn=\"\" type=\"" << s + 1
          << "\" c0=\"0\" c1=\"0\" c2=\"0\" c3=\"0\" fmin=\"0\" fmax=\"3e10\" delay=\"10\" loss=\"0\" z0=\"50\" "
             "reflection=\"0\" switch_time=\"0\" connector1=\""
          << guides - 1 << "\" connector2=\"-1\" ecal_code=\"-1\" ecal_port=\"-1\" reserved=\"00000000\"";
        if (tables <= 0) {
            x << " />\n";
            continue;
        }
        x << ">\n   <table rows=\"3\" columns=\"" << tables << "\">\n";
        for (int row = 0; row < 3; ++row) {
            x << "    <row>";
            for (int c = 0; c < tables; ++c)
                x << (row == 0 ? 8e9 + c * (4e9 / tables) : row == 1 ? 0.5 : 0.25) << (c + 1 < tables ? " " : "");
            x << "</row>\n";
        }
        x << "   </table>\n  </standard>\n";
    }
    x << " </standards>\n <calibrations>\n  <calibration label=\"C\" family=\"SOLT\">\n"
         "   <class type=\"reflection\" standards=\"0\" />\n   <class type=\"reflection\" standards=\"1\" />\n"
         "   <class type=\"reflection\" standards=\"2\" />\n  </calibration>\n </calibrations>\n</calkit>\n";
    std::ofstream(path) << x.str();
    return path.string();
}

struct SFolder {
    fs::path dir = fs::temp_directory_path() / ("kitpage_bench_" + std::to_string(getpid()));
    SFolder() { fs::create_directories(dir); }
    void Keep() { kept = true; }
    bool kept = false;
    ~SFolder() { if (!kept) fs::remove_all(dir); }
};

// A script's record names port 1's connector as "WR-90" with the sizes of the kit's last guide: the page takes
// the kit's own connector of that type and gender.
void BM_ScriptsConnectorOnAKitOfManyGuides(benchmark::State& state)
{
    const int guides = int(state.range(0));
    SFolder folder;
    const std::string file = WriteGuideKit(folder.dir / "guides.okf", guides, 0);
    for (auto _ : state) {
        CHeadlessKitFrame frame;
        SCalParams rec;
        frame.SetParams(&rec);
        rec.Ports = 1;
        rec.Connectors[0] = SEConnector{2, 0.02 + (guides - 1) * 1e-7, 0.01016, 0, "WR-90", "waveguide"};
        rec.KitFileName[0] = file;
        if (frame.ApplyParams(rec) != 0)
            state.SkipWithError("the script's connector was refused");
        if (rec.KitHandle)
            EbkUnloadKit(rec.KitHandle);
    }
}
BENCHMARK(BM_ScriptsConnectorOnAKitOfManyGuides)->Arg(2000)->Arg(20000)->Arg(80000)->Unit(benchmark::kMillisecond);

// «Далее» on the page whose one kit file, of some 23 MB (three standards given by tables of 400,000
// frequencies), serves both ports.
void BM_KitPageNextOnALargeKit(benchmark::State& state)
{
    struct SList : ICalKitList {
        int GetKitCount() override { return 1; }
        SKit GetKit(int) override { return kit; }
        void UpdateKitList() override {}
        bool AddKit(const std::string&, bool) override { return false; }
        bool RemoveKit(int) override { return false; }
        SKit kit;
    } list;
    SFolder folder;
    const SEConnector guide{2, 0.02, 0.01016, 0, "WR-90", "waveguide"};
    list.kit = SKit{"Волноводы", "1", WriteGuideKit(folder.dir / "large.okf", 1, int(state.range(0))), {guide}, "",
                    "SOLT"};
    if (getenv("KEEP_BENCH_KIT")) folder.Keep();
    state.counters["MB"] = double(fs::file_size(list.kit.fileName)) / (1 << 20);
    for (auto _ : state) {
        CKitSetup page(&list);
        SCalParams params;
        params.Ports = 0;
        params.Connectors[0] = params.Connectors[1] = guide;
        params.KitFileName[0] = params.KitFileName[1] = list.kit.fileName;
        page.SetParams(&params);
        if (page.ApplyParams(params) != 0)
            state.SkipWithError("the kit was refused");
        if (params.KitHandle)
            EbkUnloadKit(params.KitHandle);
    }
}
BENCHMARK(BM_KitPageNextOnALargeKit)->Arg(400000)->Unit(benchmark::kMillisecond);

}  // namespace
