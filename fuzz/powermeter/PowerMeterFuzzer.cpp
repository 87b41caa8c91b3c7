// Power-meter answers as the calibration plug-in reads them in a source power run: the simulated VX7 and
// the simulated meter answer at once on their wires, and the input replaces the meter's answers. Input: one
// line per answer of the meter, in order from its identification on; "=" keeps the meter's own answer, "~"
// drops it (silence); answers past the last line are the meter's own.
// Whatever the meter says, the run ends, the device is restored, a run that reports success leaves a table
// of finite offsets (and one that does not applies nothing), and every parameter sent to the device holds
// finite numbers.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <DevCommand.h>
#include <DeviceIDs.h>
#include <DirectWire.h>
#include <Environment.h>
#include <MessageBox.h>
#include <MessageWindow.h>
#include <Packets.h>

#include "Correctix.h"
#include "FuzzHost.h"
#include "PowerDialogs.h"
#include "SimInstrument.h"
#include "SimPowerMeter.h"

namespace {

using simwire::CProbe;

// Records each box as its second argument, ": ", then its first, and answers with the platform's
// default for the flags, so a run never waits on a user and the test can search afterwards what
// was reported.
class CBoxes : public platform::IMessageBoxService {
public:
    int Show(const std::string& t, const std::string& c, unsigned f) override
    {
        texts.push_back(c + ": " + t);
        return platform::DefaultMessageBoxAnswer(f);
    }
    // Async boxes go through Show, so they are recorded and answered at once like the others.
    void ShowAsync(const std::string& t, const std::string& c, unsigned f) override { Show(t, c, f); }
    // True when any recorded box contains part as a substring; false when nothing was recorded.
    bool Has(const std::string& part) const
    {
        for (const auto& t : texts)
            if (t.find(part) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> texts;
};

// One wired run: the module with a probe on each of its inputs and outputs, the simulated device
// answering what leaves "command", and the simulated meter answering what leaves "pm".
// Construction primes the sweep; destruction unhooks everything before the module goes.
struct SRun {
    CHeadlessEnvironment env;
    std::shared_ptr<CBoxes> boxes = std::make_shared<CBoxes>();
    simwire::CWiring wires;
    std::unique_ptr<TCorrectix> c = std::make_unique<TCorrectix>();
    pugi::xml_document doc;
    std::vector<std::unique_ptr<CProbe>> probes;
    CProbe* echo = nullptr;
    CProbe* outCmd = nullptr;
    CProbe* outPm = nullptr;
    CProbe* pmIn = nullptr;
    CProbe* pmError = nullptr;
    CProbe* pmConnect = nullptr;
    std::unique_ptr<sim::CSimInstrument> device;
    std::unique_ptr<sim::CSimPowerMeter> meter;
    CLoggingSourcePowerDialog source;
    CLoggingReceiversDialog receivers;
    // answerNo counts every meter answer met, dropped ones too, so the script line and the answer
    // stay paired.
    std::vector<std::string> script;
    std::size_t answerNo = 0;

    // With input set, the probe's output feeds the module input of that name; otherwise the module
    // output of that name feeds the probe. Probes are held by unique_ptr, so the returned pointer
    // survives later growth of the vector.
    CProbe* Probe(const char* name, const CClassSet& cls, bool input)
    {
        probes.push_back(std::make_unique<CProbe>(name, cls));
        CProbe* p = probes.back().get();
        if (input)
            wires.Connect(p->Out(), c->GetInLinkPoint(name), 100);
        else
            wires.Connect(c->GetOutLinkPoint(name), p->In(), 100);
        return p;
    }

    SRun()
    {
        SetEnvironment(&env);
        // Boxes raised while the module is initialized and run land in boxes.
        platform::SetMessageBoxService(boxes);
        c->SetName("correctix");
        c->DoRegister(pugi::xml_node());
        const CClassSet mat(CDoubleMatrix::Class()), dbl(CDoublePacket::Class()), str(CStringPacket::Class()),
            cmd(CDevCommand::Class()), st(CStructure::Class());
        for (const char* n : {"data", "src_data"}) Probe(n, mat, true);
        for (const char* n : {"reset", "port", "mask"}) Probe(n, dbl, true);
        for (const char* n : {"averaging", "def_calibr", "ec_error", "ec_kitdata", "gen_error"}) Probe(n, str, true);
        echo = Probe("command", cmd, true);
        Probe("ecal", cmd, true);
        pmError = Probe("pm_error", str, true);
        // "pm" is both an input and an output: outPm catches the module's queries, pmIn carries
        // the answers back.
        pmIn = Probe("pm", cmd, true);
        outPm = Probe("pm", cmd, false);
        pmConnect = Probe("pm_connect", dbl, false);
        for (const char* n : {"data", "src_data"}) Probe(n, mat, false);
        for (const char* n : {"port", "reset", "mask", "ec_connect"}) Probe(n, dbl, false);
        outCmd = Probe("command", cmd, false);
        Probe("ecal", cmd, false);
        for (const char* n : {"info", "src_info"}) Probe(n, st, false);
        for (const char* n : {"parameter", "ec_filename"}) Probe(n, str, false);
        doc.load_string("<parameters><kit device_filename=\"builtin.okf\"/></parameters>");
        c->DoInitialize(&env, doc.child("parameters"));

        sim::SSimConfig config;
        config.model = sim::smVX7;
        device = std::make_unique<sim::CSimInstrument>(config);
        // Every device command is first checked for finite values when it is a parameter, then
        // handled by the simulated device, whose answers return through the echo probe on the
        // module's "command" input.
        outCmd->SetHook([this](CBasePacket* p) {
            auto* cmd = dynamic_cast<CDevCommand*>(p);
            if (!cmd) return;
            if (auto* prm = dynamic_cast<CDevParameter*>(cmd))
                for (int i = 0; i < prm->ValuesCount(); ++i) FUZZ_CHECK(std::isfinite(prm->Value(i)));
            for (auto& a : device->Handle(*cmd)) echo->Send(a.release());
        });
        // The meter reports whatever level the simulated device currently outputs at that port and
        // frequency, so the measured power follows what the module set.
        meter = std::make_unique<sim::CSimPowerMeter>(sim::SPowerMeterConfig(), [this](int port, double f, double& dBm) {
            dBm = device->OutputLevel(port, f);
            return true;
        });
        // Example: script {"=", "~", "5"} passes the first answer unchanged, drops the second,
        // replaces the third with "5", and passes the fourth and later ones as the meter gave
        // them.
        outPm->SetHook([this](CBasePacket* p) {
            auto* text = dynamic_cast<CStringPacket*>(p);
            if (!text) return;
            for (const std::string& own : meter->Handle(text->GetString())) {
                const std::string& line = answerNo < script.size() ? script[answerNo] : std::string("=");
                ++answerNo;
                if (line == "~") continue;
                pmIn->Send(new CStringPacket(line == "=" ? own : line));
            }
        });
        // Only a connect with value 1 gets an empty text on "pm_error".
        pmConnect->SetHook([this](CBasePacket* p) {
            auto* d = dynamic_cast<CDoublePacket*>(p);
            if (d && d->Value() == 1) pmError->Send(new CStringPacket(""));
        });
        c->SetPowerDialogs(&source, &receivers);
        c->SetPowerTimeout(20);
        // The sweep the run takes: 1 GHz to 2 GHz in 11 points, P = -10 dBm.
        echo->Send(Param(P_FREQUENCY, {1e9, 11, 1e8}));
        CDevParameter* rf = Param(79, {1, 0, 0, 1, -10, 1, 0, 0, 1, -10});
        rf->Head()->FlagA = 5;
        echo->Send(rf);
        source.Showing = receivers.Showing = true;
    }
    // Hooks are cleared first, because their lambdas capture this and reach the device, meter and
    // probes; the module is finalized before the wires go, and the globals are reset last.
    ~SRun()
    {
        outCmd->SetHook(nullptr);
        outPm->SetHook(nullptr);
        pmConnect->SetHook(nullptr);
        c->SetPowerDialogs(nullptr, nullptr);
        c->DoFinalize();
        wires.Clear();
        c.reset();
        SetEnvironment(nullptr);
        platform::SetMessageBoxService(nullptr);
    }
    // Values are set in list order; the packet is returned as a raw pointer.
    static CDevParameter* Param(int id, std::initializer_list<double> values)
    {
        auto* prm = new CDevParameter(id, int(values.size()), 8, 2, MI_SET);
        int i = 0;
        for (double v : values) prm->SetValue(i++, v);
        return prm;
    }
    // Parameters with that ID among the packets the "command" probe recorded.
    std::vector<CDevParameter*> Sent(int id)
    {
        std::vector<CDevParameter*> v;
        for (CDevParameter* p : outCmd->PacketsOf<CDevParameter>())
            if (p->ParameterID() == id) v.push_back(p);
        return v;
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::StartHeadless();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    SRun run;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::size_t pos = 0;
    // The test pos <= size makes a trailing newline give a final empty line, which replaces an
    // answer with empty text: "=\n" gives {"=", ""}. At most 64 lines are kept.
    while (pos <= text.size() && run.script.size() < 64) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        run.script.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    run.source.ClickConnect();
    // A meter that never connects ends the input without checks.
    if (!run.c->PowerMeterConnected()) return 0;
    // Counted now so that the check below sees a send of parameter 79 made during calibration.
    const std::size_t before = run.Sent(79).size();
    run.source.ClickCalibrate(0, 0.5, 0);
    // The run must be over by the time the click returns.
    FUZZ_CHECK(!run.c->Measuring() && !run.source.IsRunning());
    CCustomCalibration* cal = run.c->GetCalibration("SRC1");
    FUZZ_CHECK(cal);
    // The meter's own texts appear in the error boxes: success is the whole success box.
    bool success = false;
    for (const std::string& t : run.boxes->texts)
        success = success || t == "Калибровка выходной мощности: Калибровка успешно завершена!";
    // Success and a non-zero correction mask must come together.
    FUZZ_CHECK(success == (cal->GetCorrectionMask() != 0));
    if (success) {
        // The qualified call uses the base-class lookup; ports count from 1, factors from 0.
        CErrorFactor* f = cal->CCustomCalibration::GetErrorFactor("offset", unsigned(cal->GetPort() - 1));
        // One offset per sweep point: 11.
        FUZZ_CHECK(f && f->Size() == 11);
        for (std::size_t i = 0; i < f->Size(); ++i) FUZZ_CHECK(std::isfinite(f->Value(i).real()));
    } else {
        FUZZ_CHECK(run.Sent(222).empty());
    }
    // The device is restored whatever happened.
    const auto rf = run.Sent(79);
    // Restored means a new send of parameter 79 whose first value is 0.
    FUZZ_CHECK(rf.size() > before && rf.back()->Value(0) == 0);
    return 0;
}
