// The calibration plug-in's data path: Process of two-port pieces (a piece of port 1, then one of port 2 at
// the same position) at 1,601 and 10,001 points of a frequency sweep (the device's echo tells the plug-in), corrected
// by a two-port calibration alone, and with a line de-embedded at port 1 and the reference-impedance conversion as
// well. Items are corrected points. The same chain with the trace recorder on the corrected output, against the
// same chain without it, in one run: corrected sweeps per second ("sweeps"). Compare them with
// --benchmark_enable_random_interleaving=true: the repetitions of both chains then alternate, so that a busy
// machine slows both alike instead of whichever ran at the wrong moment.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <Environment.h>
#include <MessageWindow.h>
#include <Packets.h>

#include "Calibration2Port.h"
#include "ConversionZ.h"
#include "CorrectionNetwork.h"
#include "Correctix.h"
#include "DirectWire.h"
#include "TraceRecorder.h"
#include "TwoPortModel.h"

namespace {

using simwire::CProbe;

// A two-port calibration of n points, as a calibration file.
std::string CalibrationFile(unsigned n)
{
    STestKit kit(false, false);
    CSweepParameters sweep = MakeSweep(1e7, 20e9, n);
    STwoPortBox box(1, true, false);
    SCalParams params = kit.Params(&sweep, 0);
    CTwoPortCalibration cal("bench");
    if (cal.SetCalibration(&params, kit.solt, true) != 0 || cal.SetCalibration(&params, kit.solt, false) != 0)
        std::abort();
    cal.SetSweepParameters(sweep);
    MeasureTwoPort(cal, sweep, [&](CCalibrationMeasurement*) -> const STwoPortBox& { return box; });
    if (cal.Apply(false) != 0) std::abort();
    pugi::xml_document doc;
    cal.Serialize(doc.append_child("calibData"));
    const std::string file =
        (std::filesystem::temp_directory_path() / ("correctix_bench_" + std::to_string(n) + ".vx7c")).string();
    if (!doc.save_file(file.c_str())) std::abort();
    return file;
}

struct SRig {
    CHeadlessEnvironment env;
    simwire::CWiring wires;
    std::unique_ptr<TCorrectix> c = std::make_unique<TCorrectix>();
    std::unique_ptr<CProbe> data, src, reset, port, averaging, command, out;
    std::vector<std::unique_ptr<CProbe>> sinks;
    pugi::xml_document doc;
    std::vector<double> columns[2][7];  // each port's piece: the sweep's frequencies in MHz, then receiver values

    std::unique_ptr<TTraceRecorder> recorder;
    pugi::xml_document recorderDoc;

    // recorded: the corrected output ("data" and "port") goes to a trace recorder instead of a probe.
    explicit SRig(unsigned n, bool networks, bool recorded = false)
    {
        const CSweepParameters grid = MakeSweep(1e7, 20e9, n);
        for (int p = 0; p < 2; ++p)
            for (int k = 0; k < 7; ++k)
                for (unsigned i = 0; i < n; ++i)
                    columns[p][k].push_back(k == 0 ? double(grid.GetFreq(i)) * 1e-6
                                                   : 0.01 * k + 0.1 * p + 0.3 * std::sin(0.001 * k * i));
        platform::EnsureCoreApplication();
        SetEnvironment(&env);
        c->SetName("correctix");
        c->DoRegister(pugi::xml_node());
        auto in = [&](const char* name, std::unique_ptr<CProbe>& p, CMetaClass cls) {
            p = std::make_unique<CProbe>(name, CClassSet(cls));
            wires.Connect(p->Out(), c->GetInLinkPoint(name), 100);
        };
        in("data", data, CDoubleMatrix::Class());
        in("src_data", src, CDoubleMatrix::Class());
        in("reset", reset, CDoublePacket::Class());
        in("port", port, CDoublePacket::Class());
        in("averaging", averaging, CStringPacket::Class());
        in("command", command, CDevCommand::Class());
        if (recorded) {
            const std::string file =
                (std::filesystem::temp_directory_path() / ("correctix_bench_trace_" + std::to_string(n) + ".csv")).string();
            const std::string xml = "<parameters file=\"" + file +
                                    "\" position_scale=\"1e6\" columns=\"frequency_Hz,S11_re,S11_im,S21_re,S21_im\"/>";
            recorderDoc.load_string(xml.c_str());
            recorder = std::make_unique<TTraceRecorder>();
            recorder->SetName("trace");
            recorder->DoRegister(recorderDoc.child("parameters"));
            wires.Connect(c->GetOutLinkPoint("data"), recorder->GetInLinkPoint("data"), 100);
            wires.Connect(c->GetOutLinkPoint("port"), recorder->GetInLinkPoint("port"), 100);
            recorder->DoInitialize(&env, recorderDoc.child("parameters"));
        }
        for (const char* name : {"data", "src_data", "port", "reset", "info", "src_info", "mask", "command"}) {
            if (recorded && (std::string(name) == "data" || std::string(name) == "port")) continue;
            CMetaClass cls = CDoubleMatrix::Class();
            if (std::string(name) == "port" || std::string(name) == "reset" || std::string(name) == "mask")
                cls = CDoublePacket::Class();
            else if (std::string(name) == "info" || std::string(name) == "src_info")
                cls = CStructure::Class();
            else if (std::string(name) == "command")
                cls = CDevCommand::Class();
            sinks.push_back(std::make_unique<CProbe>(name, CClassSet(cls)));
            sinks.back()->SetKeep(false);
            wires.Connect(c->GetOutLinkPoint(name), sinks.back()->In(), 100);
        }
        doc.load_string("<parameters><kit device_filename=\"builtin.okf\"/></parameters>");
        c->DoInitialize(&env, doc.child("parameters"));
        if (c->LoadCalibrationFromFile(CalibrationFile(n), true) != 0) std::abort();
        // The device's echo of its sweep: start, points, step.
        auto* sweep = new CDevParameter(P_FREQUENCY, 3, 8, 2, MI_SET);
        sweep->SetValue(0, 1e7);
        sweep->SetValue(1, double(n));
        sweep->SetValue(2, (20e9 - 1e7) / (n - 1));
        command->Send(sweep);
        if (c->CurrentSweep().nSweepType != SWEEP_FREQUENCY) std::abort();
        if (networks) {
            auto* net = new CNetworkCorrection();
            net->SetNetworkType(2);
            net->SetPort(0);
            net->SetCorrectionType(0);
            net->CompleteCalibration();
            c->AddNetCorrection(net);
            if (c->GetConversionZ()->SetImpedances(75, 60) != 0) std::abort();
            c->GetConversionZ()->SetEnabled(true);
        }
    }
    ~SRig()
    {
        c->DoFinalize();
        if (recorder) recorder->DoFinalize();
        wires.Clear();
        c.reset();
        SetEnvironment(nullptr);
    }
    // The piece of port p of `size` points from `offset` on, of a sweep of n points.
    void Piece(int p, unsigned n, unsigned offset = 0, unsigned size = 0)
    {
        if (size == 0) size = n;
        auto* m = new CDoubleMatrix();
        for (int k = 0; k < 7; ++k) {
            auto* v = new CDoubleVectorPart(int(size), int(n), int(offset));
            std::copy(columns[p][k].begin() + offset, columns[p][k].begin() + offset + size, v->Data());
            m->InsertColumn(v);
        }
        auto* s = new CDoubleMatrix();
        s->InsertColumn(new CDoubleVectorPart(int(size), int(n), int(offset)));
        data->Send(m);
        src->Send(s);
        reset->Send(new CDoublePacket(p == 0 && offset == 0 ? 1 : 0));  // each sweep starts anew
        port->Send(new CDoublePacket(p));
        averaging->Send(new CStringPacket("1/1"));
    }
};

void BM_ProcessTwoPortPieces(benchmark::State& state)
{
    const unsigned n = unsigned(state.range(0));
    SRig rig(n, state.range(1) != 0);
    for (auto _ : state) {
        rig.Piece(0, n);
        rig.Piece(1, n);
    }
    // The piece of port 1 starts a sweep and waits; the piece of port 2 gives the corrected matrix of n points.
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_ProcessTwoPortPieces)
    ->ArgNames({"points", "networks"})
    ->Args({1601, 0})
    ->Args({10001, 0})
    ->Args({1601, 1})
    ->Args({10001, 1})
    ->Unit(benchmark::kMicrosecond);

void BM_CorrectedSweeps(benchmark::State& state)
{
    const unsigned n = unsigned(state.range(0));
    const bool recorded = state.range(1) != 0;
    SRig rig(n, false, recorded);
    for (auto _ : state) {
        rig.Piece(0, n);
        rig.Piece(1, n);
    }
    state.counters["sweeps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    if (recorded) state.counters["written"] = double(rig.recorder->SweepsWritten());
}
BENCHMARK(BM_CorrectedSweeps)
    ->ArgNames({"points", "recorder"})
    ->Args({1601, 0})
    ->Args({1601, 1})
    ->Args({10001, 0})
    ->Args({10001, 1})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// A sweep of 10,001 points in pieces of 500 (21 positions, a piece of each port at each), corrected by the two-port
// calibration (correction 1) beside the same pieces with the correction switched off (0): what the correction
// adds to a sweep, the indicators' work for every piece included.
void BM_ProcessSweepInPieces(benchmark::State& state)
{
    const unsigned n = unsigned(state.range(0)), piece = unsigned(state.range(1));
    SRig rig(n, false);
    rig.c->SetCorrectionEnabled(state.range(2) != 0);
    for (auto _ : state)
        for (unsigned offset = 0; offset < n; offset += piece) {
            const unsigned size = std::min(piece, n - offset);
            rig.Piece(0, n, offset, size);
            rig.Piece(1, n, offset, size);
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_ProcessSweepInPieces)
    ->ArgNames({"points", "piece", "correction"})
    ->Args({10001, 500, 0})
    ->Args({10001, 500, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
