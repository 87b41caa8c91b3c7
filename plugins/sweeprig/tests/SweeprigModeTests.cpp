// The power, list and spectrum sweeps through the simulated instrument: the parameters each chunk sends
// to the device, and the data the clients get back, checked against the simulator's own model.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "RigFixture.h"

using namespace rigtest;

namespace {

// One request of the device's transcript: "MI_SET 76 [1 0 -20] flagA=4".
struct SRequest {
    std::string command;
    int id = -1;
    std::vector<double> values;
};

SRequest ParseRequest(const std::string& line)
{
    SRequest r;
    const std::size_t space = line.find(' ');
    r.command = line.substr(0, space);
    const std::size_t open = line.find('[');
    if (open == std::string::npos) return r;
    r.id = std::stoi(line.substr(space + 1, open - space - 2));
    const char* p = line.data() + open + 1;
    const char* end = line.data() + line.find(']', open);
    while (p < end) {
        double v = 0;
        const auto res = std::from_chars(p, end, v);
        if (res.ec != std::errc()) break;
        r.values.push_back(v);
        p = res.ptr;
        while (p < end && *p == ' ') ++p;
    }
    return r;
}

// The requests of the watched IDs sent before each run, one group per run.
std::vector<std::vector<SRequest>> ChunkGroups(const std::vector<std::string>& transcript, const std::vector<int>& ids)
{
    std::vector<std::vector<SRequest>> groups(1);
    for (const std::string& line : transcript) {
        if (line.rfind("MI_RUN", 0) == 0) {
            groups.emplace_back();
            continue;
        }
        SRequest r = ParseRequest(line);
        if (r.command == "MI_SET" && std::find(ids.begin(), ids.end(), r.id) != ids.end())
            groups.back().push_back(std::move(r));
    }
    groups.pop_back();  // what follows the last run belongs to no chunk
    return groups;
}

struct SExpected {
    int id;
    std::vector<double> values;
};

struct SModeCase {
    const char* name;
    const char* model;
    std::function<std::vector<CDevCommand*>()> setUp;  // the client's commands, each answered once
    std::vector<int> chunks;                            // points of each run
    std::vector<int> watched;                           // IDs of the chunk parameters
    std::function<std::vector<SExpected>(unsigned first, unsigned count)> chunkParameters;
    std::function<double(unsigned p)> position;  // column 0 of point p
    std::function<double(unsigned p)> measuredAt;  // frequency at which the device measured point p
};

CDevParameter* WithFlagA(CDevParameter* p, int flagA)
{
    p->Head()->FlagA = static_cast<std::uint8_t>(flagA);
    return p;
}

// A frequency list that is plainly not linear: 1 GHz upward in 1 MHz steps, every third point 1 kHz off.
double ListFrequency(unsigned i)
{
    return 1e9 + i * 1e6 + (i % 3) * 1e3;
}

CDevParameter* FrequencyList(unsigned n)
{
    std::vector<double> v = {0, double(n)};
    for (unsigned i = 0; i < n; ++i) v.push_back(ListFrequency(i));
    return Prm(P_FREQUENCY_LIST2, v);
}

std::vector<double> ListChunk(unsigned first, unsigned count)
{
    std::vector<double> v = {0, double(count)};
    for (unsigned j = 0; j < count; ++j) v.push_back(ListFrequency(first + j));
    return v;
}

// Parameter 76 of the client: FlagA 4, then the count and the powers.
CDevParameter* PowerList(const std::vector<double>& powers)
{
    std::vector<double> v = {0, 0, 0, 0, 0, double(powers.size())};
    v.insert(v.end(), powers.begin(), powers.end());
    return WithFlagA(Prm(76, v, MI_SET, 4, 2), 4);
}

std::vector<double> Powers(unsigned n, double start, double step)
{
    std::vector<double> v;
    for (unsigned i = 0; i < n; ++i) v.push_back(start + i * step);
    return v;
}

// Chunk sizes as offsets into the sweep.
std::vector<unsigned> Offsets(const std::vector<int>& chunks)
{
    std::vector<unsigned> o;
    unsigned at = 0;
    for (int c : chunks) {
        o.push_back(at);
        at += static_cast<unsigned>(c);
    }
    return o;
}

constexpr double kSource = 1.2e9;  // fixed frequency of the power sweeps

// Spectrum analysis of the vector analyser over 100 ... 200 MHz in 1 MHz steps (101 points), set with
// parameter 221 (values 1, 8, 9: start, stop, step; value 7 = 2 asks for the span).
CDevParameter* SpectrumSpan()
{
    return Prm(221, {0, 100e6, 0, 0, 0, 0, 0, 2, 200e6, 1e6, 0, 0}, MI_SET, 4, 0);
}

std::vector<SModeCase> Cases()
{
    std::vector<SModeCase> cases;
    // Power sweep at a fixed frequency: parameter 79 with FlagA 8 (start -20, 11 points, step 1, stop -10).
    cases.push_back({"power sweep", "VX3",
                     [] {
                         return std::vector<CDevCommand*>{
                             Prm(P_FREQUENCY, {kSource}),
                             WithFlagA(Prm(79, {0, 0, 0, 0, -20, 11, 1, -10}, MI_SET, 4, 2), 8)};
                     },
                     {11},
                     {79},
                     [](unsigned, unsigned) { return std::vector<SExpected>{{79, {1, 0, 0, 0, -20, 11, 1, -10}}}; },
                     [](unsigned p) { return -20.0 + p; },
                     [](unsigned) { return kSource; }});
    // Power list at a fixed frequency: the device learns the chunk's points from parameter 76 alone.
    cases.push_back({"power list at a fixed frequency", "VX3",
                     [] {
                         return std::vector<CDevCommand*>{Prm(P_FREQUENCY, {kSource}),
                                                          PowerList({-20, -17.5, -15, -12.5, -10})};
                     },
                     {5},
                     {76},
                     [](unsigned, unsigned) {
                         return std::vector<SExpected>{{76, {1, 0, 0, 0, 0, 5, -20, -17.5, -15, -12.5, -10}}};
                     },
                     [](unsigned p) { return -20.0 + 2.5 * p; },
                     [](unsigned) { return kSource; }});
    // Frequency list: 500 points at averaging 2^5 would make chunks of 251; lists are cut to 160.
    cases.push_back({"frequency list", "VX3",
                     [] { return std::vector<CDevCommand*>{Prm(4, {5}, MI_SET, 2), FrequencyList(500)}; },
                     {160, 160, 160, 20},
                     {P_FREQUENCY_LIST2},
                     [](unsigned first, unsigned count) {
                         return std::vector<SExpected>{{P_FREQUENCY_LIST2, ListChunk(first, count)}};
                     },
                     [](unsigned p) { return ListFrequency(p); },
                     [](unsigned p) { return ListFrequency(p); }});
    // Frequency list with a power list of 100 entries: the last power holds beyond the list's end.
    cases.push_back({"frequency list with a power list", "VX3",
                     [] {
                         return std::vector<CDevCommand*>{Prm(4, {7}, MI_SET, 2), PowerList(Powers(100, -30, 0.25)),
                                                          FrequencyList(300)};
                     },
                     {76, 76, 76, 72},
                     {P_FREQUENCY_LIST2, 76},
                     [](unsigned first, unsigned count) {
                         std::vector<double> powers = {1, 0, 0, 0, 0, double(count)};
                         for (unsigned j = 0; j < count; ++j) powers.push_back(-30 + 0.25 * std::min(first + j, 99u));
                         return std::vector<SExpected>{{P_FREQUENCY_LIST2, ListChunk(first, count)}, {76, powers}};
                     },
                     [](unsigned p) { return ListFrequency(p); },
                     [](unsigned p) { return ListFrequency(p); }});
    // The vector analyser's list: positions in MHz; an IF bandwidth of 10 Hz gives chunks of 6.
    cases.push_back({"frequency list of the vector analyser", "VX7",
                     [] { return std::vector<CDevCommand*>{Prm(66, {10}, MI_SET, 4), FrequencyList(50)}; },
                     {6, 6, 6, 6, 6, 6, 6, 6, 2},
                     {P_FREQUENCY_LIST2, P_FREQUENCY, P_RRS_FREQUENCY},
                     [](unsigned first, unsigned count) {
                         return std::vector<SExpected>{{P_FREQUENCY_LIST2, ListChunk(first, count)}};
                     },
                     [](unsigned p) { return ListFrequency(p) * 1e-6; },
                     [](unsigned p) { return ListFrequency(p); }});
    // Spectrum with the analyser's own source: each chunk sends its span (parameter 91), then the source's
    // fixed frequency (the client's start) on both frequency parameters; the simulator's receivers all
    // see that source. Positions in GHz.
    cases.push_back({"spectrum, internal source", "VX7",
                     [] {
                         return std::vector<CDevCommand*>{Prm(66, {100}, MI_SET, 4), Prm(P_FREQUENCY, {kSource, 101, 1e6}),
                                                          SpectrumSpan()};
                     },
                     {51, 50},
                     {91, P_FREQUENCY, P_RRS_FREQUENCY},
                     [](unsigned first, unsigned count) {
                         return std::vector<SExpected>{
                             {91, {100e6 + first * 1e6, double(count), 1e6}}, {P_FREQUENCY, {kSource}}, {P_RRS_FREQUENCY, {kSource}}};
                     },
                     [](unsigned p) { return (100e6 + p * 1e6) * 1e-9; },
                     [](unsigned) { return kSource; }});
    // Spectrum with an external source (RF source 2, from parameter 79): only the span goes out, and the
    // simulator measures at the spectrum's frequencies.
    cases.push_back({"spectrum, external source", "VX7",
                     [] {
                         return std::vector<CDevCommand*>{
                             Prm(66, {100}, MI_SET, 4), WithFlagA(Prm(79, {0, 0, 0, 2, -10, 0, 0, 0, 2, -10}, MI_SET, 4, 2), 5),
                             Prm(P_FREQUENCY, {kSource, 101, 1e6}), SpectrumSpan()};
                     },
                     {51, 50},
                     {91, P_FREQUENCY, P_RRS_FREQUENCY},
                     [](unsigned first, unsigned count) {
                         return std::vector<SExpected>{{91, {100e6 + first * 1e6, double(count), 1e6}}};
                     },
                     [](unsigned p) { return (100e6 + p * 1e6) * 1e-9; },
                     [](unsigned p) { return 100e6 + p * 1e6; }});
    return cases;
}

sim::SSimConfig ModeConfig(bool vx7)
{
    auto c = Config(vx7 ? sim::smVX7 : sim::smVX3);
    c.dut.kind = "filter";
    c.dut.f0 = 1.1e9;
    c.dut.q = 8;
    c.errors.ed = {0.03, -0.01};
    c.errors.es = {0.08, 0.04};
    c.errors.er = {0.92, 0.06};
    c.errors.et = {0.85, -0.05};
    c.errors.el = {0.04, 0.02};
    return c;
}

}  // namespace

TEST(RunModes, ChunkParametersAndDataAgainstTheModel)
{
    for (const SModeCase& mc : Cases()) {
        SCOPED_TRACE(mc.name);
        const bool vx7 = std::string(mc.model) == "VX7";
        const auto config = ModeConfig(vx7);
        CRig r(mc.model, config);
        ASSERT_TRUE(r.WaitStartUp());
        const auto setUp = mc.setUp();
        for (CDevCommand* c : setUp) r.Send(c);
        // Start-up told the clients three things; every set-up command is answered once.
        const std::size_t answers = 3 + setUp.size();
        ASSERT_TRUE(WaitUntil([&] { return r.ClientPackets().size() >= answers; }, 3000));
        for (std::size_t i = 3; i < answers; ++i) EXPECT_GE(r.ClientPackets()[i]->Status(), 0) << i;
        r.dev->WithInstrument([](sim::CSimInstrument& i) { i.ClearTranscript(); });

        r.Send(RunCmd(2));  // a single forward sweep
        // The end-of-sweep notice, or the stop notice of an aborted sweep (reported below).
        const bool ended = r.WaitClient([](CDevCommand* c) {
            return (c->Command() == MI_RUN && c->Head()->FlagA == 0x80) || c->Command() == MI_RESET;
        });
        for (const SBox& b : r.Boxes().Boxes()) ADD_FAILURE() << b.caption << ": " << b.text;
        ASSERT_TRUE(ended);
        ASSERT_TRUE(r.Boxes().Boxes().empty());

        // What each run was told.
        const std::vector<unsigned> offsets = Offsets(mc.chunks);
        const auto groups = ChunkGroups(r.Transcript(), mc.watched);
        ASSERT_EQ(groups.size(), mc.chunks.size());
        for (std::size_t k = 0; k < groups.size(); ++k) {
            const auto expected = mc.chunkParameters(offsets[k], static_cast<unsigned>(mc.chunks[k]));
            ASSERT_EQ(groups[k].size(), expected.size()) << "chunk " << k;
            for (std::size_t i = 0; i < expected.size(); ++i) {
                EXPECT_EQ(groups[k][i].id, expected[i].id) << "chunk " << k;
                EXPECT_EQ(groups[k][i].values, expected[i].values) << "chunk " << k << " parameter " << expected[i].id;
            }
        }

        // What the clients got.
        const std::size_t total = offsets.back() + static_cast<unsigned>(mc.chunks.back());
        const auto matrices = r.Matrices();
        ASSERT_EQ(matrices.size(), mc.chunks.size());
        std::vector<double> resets(mc.chunks.size(), 0.0);
        resets[0] = 1;
        EXPECT_EQ(r.Values(r.dataReset), resets);
        EXPECT_EQ(r.Values(r.stepSwitch), std::vector<double>(mc.chunks.size(), 0.0));
        sim::CSimInstrument model(config);
        for (std::size_t k = 0; k < matrices.size(); ++k) {
            CDoubleMatrix* m = matrices[k];
            auto* part = dynamic_cast<CDoubleVectorPart*>(m->GetColumn(0));
            ASSERT_NE(part, nullptr);
            EXPECT_EQ(part->Offset(), static_cast<int>(offsets[k]));
            EXPECT_EQ(part->FullSize(), static_cast<int>(total));
            ASSERT_EQ(m->Rows(), mc.chunks[k]);
            ASSERT_EQ(m->Cols(), vx7 ? 9 : 4);
            for (int j = 0; j < m->Rows(); ++j) {
                const unsigned p = offsets[k] + static_cast<unsigned>(j);
                EXPECT_NEAR(m->GetValue(0, j), mc.position(p), 1e-9 * std::abs(mc.position(p))) << "point " << p;
                const double f = mc.measuredAt(p);
                if (vx7) {
                    sim::cplx expected[4];
                    model.Receivers(f, false, expected);
                    for (int c = 0; c < 4; ++c) {
                        const sim::cplx got(m->GetValue(1 + 2 * c, j), m->GetValue(2 + 2 * c, j));
                        EXPECT_LT(std::abs(got - expected[c]), 1e-5) << "point " << p << " value " << c;
                    }
                } else {
                    double v[3];
                    model.Scalars(f, v);
                    EXPECT_NEAR(m->GetValue(1, j), std::round(v[0] * 1e7), 1.0) << "point " << p;
                    EXPECT_NEAR(m->GetValue(2, j), std::round(v[1] * 1e7), 1.0) << "point " << p;
                    EXPECT_EQ(m->GetValue(3, j), 1e7) << "point " << p;
                }
            }
        }
        EXPECT_LT(r.Stop().count(), 1000);
    }
}
