// The trace recorder fed straight through a link point: chunks of a sweep in, a whole trace file out.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <DirectWire.h>
#include <Log.h>
#include <Packets.h>
#include <SvFolders.h>

#include "TraceAssembler.h"
#include "TraceFile.h"
#include "TraceRecorder.h"

namespace fs = std::filesystem;

namespace {

// A chunk as a device plug-in sends it: positions (1 GHz + p MHz) and value columns (p × 10 + column),
// every column a part of the sweep.
CDoubleMatrix* Chunk(int total, int offset, int count, int valueColumns = 3)
{
    auto* m = new CDoubleMatrix();
    for (int c = 0; c <= valueColumns; ++c) {
        auto* v = new CDoubleVectorPart(count, total, offset);
        for (int j = 0; j < count; ++j) {
            const int p = offset + j;
            v->SetValue(j, c == 0 ? 1e9 + p * 1e6 : p * 10.0 + c);
        }
        m->InsertColumn(v);
    }
    return m;
}

std::string ReadText(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream s(text);
    for (std::string l; std::getline(s, l);) lines.push_back(l);
    return lines;
}

class CLog {
public:
    explicit CLog(std::vector<int> kinds = {kLogEventNormal})
    {
        m_id = SubscribeLog(
            [this](const std::string& t) {
                std::lock_guard<std::mutex> g(m_lock);
                m_lines.push_back(t);
            },
            std::move(kinds));
    }
    ~CLog() { UnsubscribeLog(m_id); }
    int Count(const std::string& part) const
    {
        std::lock_guard<std::mutex> g(m_lock);
        int n = 0;
        for (const auto& l : m_lines) n += l.find(part) != std::string::npos;
        return n;
    }
    std::string All() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        std::string s;
        for (const auto& l : m_lines) s += l + "\n";
        return s;
    }

private:
    int m_id = 0;
    mutable std::mutex m_lock;
    std::vector<std::string> m_lines;
};

// The recorder with a probe wired to its input "data", as a scheme would wire the device plug-in.
class Recorder : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = (fs::path(std::getenv("SARVENA_ROOT")) / "recorder" / info->name()).string();
        fs::remove_all(dir);
        fs::create_directories(dir);
        file = dir + "/trace.csv";
    }
    void TearDown() override { Stop(); }

    void Start(const std::string& attributes)
    {
        const std::string xml = "<parameters " + attributes + "/>";
        ASSERT_TRUE(doc.load_string(xml.c_str()));
        recorder = std::make_unique<TTraceRecorder>();
        recorder->SetName("trace");
        recorder->DoRegister(doc.child("parameters"));
        wiring.Connect(source.Out(), recorder->GetInLinkPoint("data"), 50);
        wiring.Connect(ports.Out(), recorder->GetInLinkPoint("port"), 50);
        ASSERT_EQ(recorder->DoInitialize(nullptr, doc.child("parameters")), 0);
    }
    void Start() { Start("file='" + file + "'"); }
    void Stop()
    {
        if (!recorder) return;
        recorder->DoFinalize();
        wiring.Clear();
        recorder.reset();
    }
    // Sends and waits for the writer, so that the file shows what the packet brought.
    void Send(CBasePacket* p)
    {
        ASSERT_EQ(source.Send(p), 0);
        ASSERT_TRUE(recorder->WaitWritten(5000));
    }

    std::string dir, file;
    CLog log;
    pugi::xml_document doc;
    simwire::CProbe source{"source", CClassSet(CDoubleMatrix::Class()).Add(CDoubleVector::Class())};
    simwire::CProbe ports{"ports", CClassSet(CDoublePacket::Class())};
    simwire::CWiring wiring;
    std::unique_ptr<TTraceRecorder> recorder;
};

}  // namespace

TEST_F(Recorder, ChunksAreAssembledAndTheSweepIsWrittenOnceWhole)
{
    Start();
    Send(Chunk(1001, 0, 300));
    Send(Chunk(1001, 300, 300));
    Send(Chunk(1001, 600, 300));
    EXPECT_FALSE(fs::exists(file)) << "a part of a sweep must not be written";
    Send(Chunk(1001, 900, 101));
    ASSERT_TRUE(fs::exists(file)) << log.All();

    const auto lines = Lines(ReadText(file));
    ASSERT_EQ(lines.size(), 1002u);
    EXPECT_EQ(lines[0], "frequency,value1,value2,value3");
    EXPECT_EQ(lines[1], "1000000000,1,2,3");
    EXPECT_EQ(lines[300], "1299000000,2991,2992,2993");  // the last point of the first chunk
    EXPECT_EQ(lines[301], "1300000000,3001,3002,3003");  // the first of the second
    EXPECT_EQ(lines[1001], "2000000000,10001,10002,10003");
    EXPECT_EQ(recorder->SweepsWritten(), 1);
    EXPECT_EQ(log.Count("trace: трасса записана: 1001 точек, файл \"" + file + "\""), 1) << log.All();

    // The next pass replaces the file; the one after it, cut short by a new start, is never written.
    Send(Chunk(1001, 0, 1001, 1));
    EXPECT_EQ(Lines(ReadText(file)).front(), "frequency,value1");
    Send(Chunk(1001, 0, 500, 1));
    Send(Chunk(1001, 0, 400, 1));
    EXPECT_EQ(log.Count("неполная развёртка отброшена: пришло 500 из 1001 точек"), 1) << log.All();
    EXPECT_EQ(recorder->SweepsWritten(), 2);
    Stop();
    EXPECT_EQ(log.Count("неполная развёртка отброшена при остановке: пришло 400 из 1001 точек"), 1) << log.All();
    for (const auto& e : fs::directory_iterator(dir)) EXPECT_EQ(e.path().filename(), "trace.csv");
}

// The calibration plug-in's sweep, port by port (its port before each matrix): every port's columns come
// from that port's last pass, the columns of a port not yet measured are NaN; a pass of both ports at once
// fills everything.
TEST_F(Recorder, ASweepMeasuredPortByPortIsWrittenFromEveryPortsPass)
{
    Start();
    // Positions, then four values per port for ports 0, 1 and 2: value = port × 1000 + point × 10 + column.
    auto chunk = [](int port, int offset, int count) {
        CDoubleMatrix* m = Chunk(4, offset, count, 12);
        for (int c = 1; c <= 12; ++c)
            for (int j = 0; j < count; ++j) m->GetColumn(c)->SetValue(j, m->GetValue(c, j) + port * 1000);
        return m;
    };
    auto row = [&](int point) { return Lines(ReadText(file)).at(std::size_t(point) + 1); };  // after the header
    auto send = [&](int port, int offset, int count) {
        ASSERT_EQ(ports.Send(new CDoublePacket(port)), 0);
        Send(chunk(port, offset, count));
    };
    send(0, 0, 2);
    send(0, 2, 2);
    ASSERT_EQ(recorder->SweepsWritten(), 1);
    EXPECT_EQ(row(1), "1001000000,11,12,13,14,nan,nan,nan,nan,nan,nan,nan,nan") << row(1);
    send(1, 0, 4);
    ASSERT_EQ(recorder->SweepsWritten(), 2);
    EXPECT_EQ(row(1), "1001000000,11,12,13,14,1015,1016,1017,1018,nan,nan,nan,nan") << row(1);
    // The next sweep: port 0's new pass replaces only its own columns.
    send(0, 0, 4);
    ASSERT_EQ(recorder->SweepsWritten(), 3);
    EXPECT_EQ(row(3), "1003000000,31,32,33,34,1035,1036,1037,1038,nan,nan,nan,nan") << row(3);
    // Both ports at once (port value 2): every column.
    send(2, 0, 4);
    EXPECT_EQ(row(0), "1000000000,2001,2002,2003,2004,2005,2006,2007,2008,2009,2010,2011,2012") << row(0);
    EXPECT_EQ(log.Count("неполная"), 0) << log.All();
}

TEST_F(Recorder, OnlyTheFirstWriteAndChangesAreOrdinaryEventsEachFurtherWriteIsADataEvent)
{
    CLog data({kLogEventData});
    const std::string written = "trace: трасса записана: 3 точек, файл \"" + file + "\"";
    const std::string failed = "trace: трасса (3 точек) не записана в файл \"" + file + "\"";
    Start();
    // Each step: make the file writable or not, send one sweep; the ordinary and data lines so far.
    struct SStep {
        bool blocked;
        int writtenOrdinary, writtenData, failedOrdinary, failedData;
    } steps[] = {
        {false, 1, 0, 0, 0},  // the first write is told
        {false, 1, 1, 0, 0},  // the same again: a data event only
        {false, 1, 2, 0, 0},
        {true, 1, 2, 1, 0},   // a failure is a change
        {true, 1, 2, 1, 1},   // the same failure again is not
        {false, 2, 2, 1, 1},  // writing again after it is a change
        {false, 2, 3, 1, 1},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        fs::remove_all(file);
        if (steps[i].blocked) fs::create_directories(file + "/inside");
        Send(Chunk(3, 0, 3, 1));
        EXPECT_EQ(log.Count(written), steps[i].writtenOrdinary) << log.All();
        EXPECT_EQ(data.Count(written), steps[i].writtenData) << data.All();
        EXPECT_EQ(log.Count(failed), steps[i].failedOrdinary) << log.All();
        EXPECT_EQ(data.Count(failed), steps[i].failedData) << data.All();
    }
    EXPECT_EQ(recorder->SweepsWritten(), 5);
}

// A write that hangs (a slow disk) holds up neither the sender nor the recorder's Process: sweeps that come
// meanwhile are taken at once, only the newest waits, and it is the one in the file once the disk is back.
TEST_F(Recorder, ASlowWriteNeverHoldsUpTheSchemeAndOnlyTheNewestSweepWaits)
{
    Start();
    std::mutex lock;
    std::condition_variable released, entered;
    bool release = false;
    std::atomic<int> blocked{0};
    recorder->SetWriteHook([&](const std::string&) {
        std::unique_lock<std::mutex> g(lock);
        ++blocked;
        entered.notify_all();
        // Six seconds at most, as a stalled disk; the test lets it go as soon as it has seen enough.
        released.wait_for(g, std::chrono::seconds(6), [&] { return release; });
        --blocked;
    });
    ASSERT_EQ(source.Send(Chunk(3, 0, 3, 1)), 0);
    {
        std::unique_lock<std::mutex> g(lock);
        ASSERT_TRUE(entered.wait_for(g, std::chrono::seconds(5), [&] { return blocked.load() == 1; }));
    }
    for (int sweep = 2; sweep <= 5; ++sweep) {
        auto* m = Chunk(3, 0, 3, 1);
        m->GetColumn(1)->SetValue(0, sweep);
        ASSERT_EQ(source.Send(m), 0);  // in this thread: a Process that waited for the disk would wait here
    }
    {
        std::lock_guard<std::mutex> g(lock);
        // Every sweep was taken while the first write still hung.
        EXPECT_EQ(blocked.load(), 1);
        release = true;
    }
    released.notify_all();
    ASSERT_TRUE(recorder->WaitWritten(5000));
    EXPECT_EQ(recorder->SweepsWritten(), 2);
    EXPECT_EQ(recorder->SweepsReplaced(), 3);
    EXPECT_EQ(Lines(ReadText(file)).at(1), "1000000000,5") << ReadText(file);
    recorder->SetWriteHook({});
    Stop();
}

// The sweep waiting for a busy writer is written as it came, though the recorder keeps its packets rather
// than a copy: chunks that come after it (a new sweep begun again and again, the next pass of a port) change
// nothing of it, and its packets live until it is written.
TEST_F(Recorder, ASweepWaitingForTheWriterIsWrittenAsItCame)
{
    Start();
    std::mutex lock;
    std::condition_variable changed;
    bool held = false, release = false;
    recorder->SetWriteHook([&](const std::string&) {
        std::unique_lock<std::mutex> g(lock);
        held = true;
        changed.notify_all();
        changed.wait_for(g, std::chrono::seconds(5), [&] { return release; });
    });
    auto holdNextWrite = [&] {
        std::lock_guard<std::mutex> g(lock);
        held = release = false;
    };
    auto waitHeld = [&] {
        std::unique_lock<std::mutex> g(lock);
        return changed.wait_for(g, std::chrono::seconds(5), [&] { return held; });
    };
    auto letGo = [&] {
        {
            std::lock_guard<std::mutex> g(lock);
            release = true;
        }
        changed.notify_all();
        return recorder->WaitWritten(5000);
    };
    // A chunk whose value columns are raised by `mark`, after the port packet when `port` >= 0.
    auto send = [&](int port, int offset, int count, int valueColumns, double mark) {
        CDoubleMatrix* m = Chunk(4, offset, count, valueColumns);
        for (int c = 1; c <= valueColumns; ++c)
            for (int j = 0; j < count; ++j) m->GetColumn(c)->SetValue(j, m->GetValue(c, j) + mark);
        if (port >= 0) {
            ASSERT_EQ(ports.Send(new CDoublePacket(port)), 0);
        }
        ASSERT_EQ(source.Send(m), 0);
    };

    // Whole sweeps: the writer hangs on the first, the second waits; then a third is begun over and over
    // with chunks of the second's size (memory of freed packets would be handed to them).
    holdNextWrite();
    send(-1, 0, 4, 1, 0);
    ASSERT_TRUE(waitHeld());
    send(-1, 0, 2, 1, 2000);
    send(-1, 2, 2, 1, 2000);
    for (int i = 0; i < 20; ++i) send(-1, 0, 2, 1, 3000);
    ASSERT_TRUE(letGo());
    EXPECT_EQ(ReadText(file), "frequency,value1\n1000000000,2001\n1001000000,2011\n1002000000,2021\n1003000000,2031\n");
    EXPECT_EQ(recorder->SweepsWritten(), 2);

    // Port by port: the sweep of both ports' passes waits while port 0's next pass begins.
    holdNextWrite();
    send(0, 0, 4, 12, 0);
    ASSERT_TRUE(waitHeld());
    send(1, 0, 4, 12, 1000);
    send(0, 0, 2, 12, 500);
    ASSERT_TRUE(letGo());
    EXPECT_EQ(Lines(ReadText(file)).at(2), "1001000000,11,12,13,14,1015,1016,1017,1018,nan,nan,nan,nan");
    EXPECT_EQ(recorder->SweepsWritten(), 4);
    recorder->SetWriteHook({});
}

TEST(TraceAssembler, ChunkSequences)
{
    using R = CTraceAssembler::EResult;
    struct SStep {
        int total, offset, count, columns;
        R result;
    };
    struct SCase {
        const char* name;
        std::vector<SStep> steps;
        int points;  // of the completed sweep, 0: none completes
    };
    const std::vector<SCase> cases = {
        {"one chunk", {{5, 0, 5, 3, R::Complete}}, 5},
        {"out of order after the start", {{9, 0, 3, 3, R::Partial}, {9, 6, 3, 3, R::Partial}, {9, 3, 3, 3, R::Complete}}, 9},
        {"a repeated chunk counts once", {{6, 0, 3, 1, R::Partial}, {6, 0, 3, 1, R::Partial}, {6, 3, 3, 1, R::Complete}}, 6},
        {"overlapping chunks", {{6, 0, 4, 1, R::Partial}, {6, 2, 4, 1, R::Complete}}, 6},
        {"no start", {{6, 3, 3, 1, R::Refused}}, 0},
        {"a chunk of another sweep is refused, the sweep goes on",
         {{6, 0, 3, 1, R::Partial}, {7, 3, 3, 1, R::Refused}, {6, 3, 3, 2, R::Refused}, {6, 3, 3, 1, R::Complete}}, 6},
        {"a new start begins again", {{6, 0, 3, 1, R::Partial}, {4, 0, 2, 2, R::Partial}, {4, 2, 2, 2, R::Complete}}, 4},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CTraceAssembler a;
        int completed = 0;
        for (const SStep& s : c.steps) {
            std::shared_ptr<const CBasePacket> m(Chunk(s.total, s.offset, s.count, s.columns));
            std::string why, dropped;
            const R r = a.Add(m, why, dropped);
            EXPECT_EQ(r, s.result) << why;
            EXPECT_EQ(r == R::Refused, !why.empty());
            if (r == R::Complete) {
                const STrace t = a.Take().Compose();
                completed = t.Points();
                ASSERT_EQ(t.columns.size(), std::size_t(s.columns + 1));
                for (int p = 0; p < t.Points(); ++p) {
                    EXPECT_EQ(t.columns[0][std::size_t(p)], 1e9 + p * 1e6);
                    EXPECT_EQ(t.columns[1][std::size_t(p)], p * 10.0 + 1);
                }
            }
        }
        EXPECT_EQ(completed, c.points);
    }
}

// A sender that begins a port's pass again and again without finishing it: the assembler holds a bounded
// amount of its packets, and the sweep still shows what the latest chunks brought.
TEST(TraceAssembler, PassesBegunWithoutEndAreHeldWithinABound)
{
    CTraceAssembler a;
    auto chunk = [](int offset, int count, double mark) {
        CDoubleMatrix* m = Chunk(4, offset, count, 8);
        for (int c = 1; c <= 8; ++c)
            for (int j = 0; j < count; ++j) m->GetColumn(c)->SetValue(j, m->GetValue(c, j) + mark);
        return std::shared_ptr<const CBasePacket>(m);
    };
    std::string why, dropped;
    const std::size_t own = 4 * 9;  // points × columns of the sweep
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(a.AddOfPort(chunk(0, 2, i * 1000), 0, why, dropped), CTraceAssembler::Partial) << why;
        EXPECT_LE(a.KeptValues(), 4 * own + 2 * 9);
    }
    ASSERT_EQ(a.AddOfPort(chunk(0, 4, 0.5), 1, why, dropped), CTraceAssembler::Complete) << why;
    const STrace t = a.Take().Compose();
    ASSERT_EQ(t.Points(), 4);
    EXPECT_EQ(t.columns[1][1], 199011);  // port 0: the last of its chunks
    EXPECT_TRUE(std::isnan(t.columns[1][2]));  // never measured
    EXPECT_EQ(t.columns[5][3], 35.5);  // port 1's pass
}

TEST(TraceAssembler, DamagedPacketsAreRefusedWithAReason)
{
    auto matrix = [](std::vector<CDoubleVector*> columns) {
        auto* m = new CDoubleMatrix();
        for (CDoubleVector* v : columns) m->InsertColumn(v);
        return m;
    };
    auto part = [](int count, int total, int offset) { return new CDoubleVectorPart(count, total, offset); };
    struct SCase {
        const char* name;
        CBasePacket* packet;
        const char* why;
    };
    const std::vector<SCase> cases = {
        {"no packet", nullptr, "повреждённый пакет"},
        {"not a sweep", new CDoublePacket(1), "CDoublePacket"},
        {"positions only", matrix({part(3, 3, 0)}), "нет столбцов значений"},
        {"no columns", matrix({}), "нет столбцов значений"},
        {"empty columns", matrix({part(0, 3, 0), part(0, 3, 0)}), "пустая часть"},
        {"columns of different lengths", matrix({part(3, 6, 0), part(2, 6, 0)}), "разные части"},
        {"columns at different offsets", matrix({part(3, 6, 0), part(3, 6, 3)}), "разные части"},
        {"columns of different sweeps", matrix({part(3, 6, 0), part(3, 7, 0)}), "разные части"},
        {"beyond the sweep's end", matrix({part(3, 4, 2), part(3, 4, 2)}), "за её пределы"},
        {"a negative offset", matrix({part(3, 6, -1), part(3, 6, -1)}), "за её пределы"},
        {"no total", matrix({part(3, 0, 0), part(3, 0, 0)}), "за её пределы"},
        {"an offset that overflows", matrix({part(3, INT_MAX, INT_MAX - 1), part(3, INT_MAX, INT_MAX - 1)}),
         "за её пределы"},
        {"a total too large to hold", matrix({part(3, INT_MAX, 0), part(3, INT_MAX, 0)}), "слишком велика"},
    };
    CTraceAssembler a;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why, dropped;
        EXPECT_EQ(a.Add(std::shared_ptr<const CBasePacket>(c.packet), why, dropped), CTraceAssembler::Refused);
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        EXPECT_FALSE(a.Assembling());
    }
    // A freed packet is recognised before it is read.
    CDoubleMatrix* freed = Chunk(3, 0, 3);
    delete freed;
    std::string why, dropped;
    // Not owned: the test freed it itself.
    EXPECT_EQ(a.Add(std::shared_ptr<const CBasePacket>(std::shared_ptr<void>(), freed), why, dropped),
              CTraceAssembler::Refused);
    EXPECT_EQ(why, "повреждённый пакет");
}

TEST_F(Recorder, DamagedPacketsAreRefusedTheLogIsNotFloodedAndGoodSweepsStillGetWritten)
{
    Start();
    Send(Chunk(10, 0, 4));
    for (int i = 0; i < 15; ++i) Send(Chunk(10, 8, 4));  // beyond the end
    EXPECT_EQ(recorder->PacketsRefused(), 15);
    EXPECT_EQ(log.Count("trace: пакет отклонён: часть развёртки выходит за её пределы"),
              TTraceRecorder::kLoggedRefusals)
        << log.All();
    EXPECT_EQ(log.Count("дальнейшие отказы только считаются"), 1);
    Send(Chunk(10, 4, 6));
    EXPECT_EQ(Lines(ReadText(file)).size(), 11u) << log.All();
    Stop();
    EXPECT_EQ(log.Count("trace: всего отклонено пакетов: 15"), 1) << log.All();
}

TEST_F(Recorder, LoneVectorsAreValuesByPointNumber)
{
    Start("file='" + file + "' columns='n, level'");
    auto* first = new CDoubleVectorPart(2, 4, 0);
    first->SetValue(0, 0.5);
    first->SetValue(1, -1.25);
    Send(first);
    auto* second = new CDoubleVectorPart(2, 4, 2);
    second->SetValue(0, 3);
    second->SetValue(1, 1e-9);
    Send(second);
    EXPECT_EQ(ReadText(file), "n,level\n0,0.5\n1,-1.25\n2,3\n3,1e-09\n");
    // A plain vector is a whole sweep of its own.
    Send(new CDoubleVector(std::vector<double>{7, 8}));
    EXPECT_EQ(ReadText(file), "n,level\n0,7\n1,8\n");
}

TEST(TraceFile, NumbersAndNamesAreWrittenTheSameInEveryLocale)
{
    STrace t;
    t.columns = {{1000.625, 2000}, {1e7, 5e6}, {1e5, 1.0 / 3}};
    STraceFormat f;
    f.names = SplitColumnNames(" f_Hz ,  S21, \"odd\",name");
    f.positionScale = 1e6;  // MHz to Hz
    f.valueScale = 1e-7;
    std::setlocale(LC_ALL, "de_DE.UTF-8");  // a decimal comma, when the machine has it
    const std::string text = FormatTraceCsv(t, f);
    std::setlocale(LC_ALL, "C");
    // Scaled numbers show no rounding noise of the scaling; names with quotes are quoted; the extra name
    // has no column.
    EXPECT_EQ(text, "f_Hz,S21,\"\"\"odd\"\"\"\n1000625000,1,0.01\n2000000000,0.5,3.33333333333333e-08\n");

    f = STraceFormat();
    t.columns = {{1e9, 2e10}, {0.1f, 1.0 / 3}, {-0.0, std::numeric_limits<double>::infinity()}};
    // Unscaled numbers are exact: single-precision readings in their own short form.
    EXPECT_EQ(FormatTraceCsv(t, f),
              "frequency,value1,value2\n1000000000,0.1,-0\n20000000000,0.3333333333333333,inf\n");
}

TEST_F(Recorder, TheFileIsReplacedWholeAndAFailedWriteLeavesNoTemporaryFile)
{
    {
        std::ofstream old(file);
        old << "an old trace\n";
    }
    Start();
    Send(Chunk(3, 0, 3, 1));
    EXPECT_EQ(ReadText(file), "frequency,value1\n1000000000,1\n1001000000,11\n1002000000,21\n");

    // A folder where the file should be: the rename fails, the temporary file goes, the recorder goes on.
    const std::string blocked = dir + "/blocked.csv";
    fs::create_directories(blocked + "/inside");
    Stop();
    Start("file='" + blocked + "'");
    Send(Chunk(3, 0, 3, 1));
    EXPECT_EQ(recorder->SweepsWritten(), 0);
    EXPECT_EQ(log.Count("trace: трасса (3 точек) не записана в файл \"" + blocked + "\": это папка"), 1) << log.All();
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"blocked.csv", "trace.csv"}));
}

// The temporary file of a run killed while it wrote goes when the next run starts, a sweep or not.
TEST_F(Recorder, AKilledRunsTemporaryGoesAtTheNextStart)
{
    const std::string stale = file + ".tmpAbC123";
    { std::ofstream(stale) << "frequency,val"; }
    fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::minutes(1));
    Start();
    EXPECT_FALSE(fs::exists(stale));
}

TEST_F(Recorder, FileNamesExpandFolderMacrosAndDefaultToTheTracesFolder)
{
    Start("");
    EXPECT_EQ(recorder->FilePath(), GetSVDir(SVD_TRACES) + "/trace.csv");
    Stop();

    Start("file='[traces]\\sub\\vx3.csv'");
    EXPECT_EQ(recorder->FilePath(), GetSVDir(SVD_TRACES) + "/sub/vx3.csv");
    Send(Chunk(2, 0, 2));
    EXPECT_TRUE(fs::exists(GetSVDir(SVD_TRACES) + "/sub/vx3.csv")) << log.All();  // the folder is made
    Stop();

    // An unknown macro never becomes a folder named after it.
    Start("file='[nowhere]/x.csv'");
    EXPECT_EQ(recorder->FilePath(), "");
    Send(Chunk(2, 0, 2));
    EXPECT_EQ(log.Count("трасса (2 точек) не записана: неизвестная папка в пути \"[nowhere]/x.csv\""), 1)
        << log.All();
    EXPECT_FALSE(fs::exists("[nowhere]"));
}
