#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QCoreApplication>
#include <QDockWidget>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>

#include <Environment.h>
#include <Folders.h>
#include <Log.h>
#include <MessageBox.h>
#include <Packets.h>
#include <SchemeTestSupport.h>
#include <SvFolders.h>
#include <SvTexts.h>

#include "Journo.h"
#include "JournoQueue.h"
#include "QtEnvironment.h"
#include "QtTestApp.h"
#include "QueueRig.h"

namespace fs = std::filesystem;

namespace {

std::string Folder(const char* name)
{
    const std::string dir = platform::DataHome() + "/journo/" + name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// The texts of the entries of a log file (each line after its date, time and tab).
std::vector<std::string> Entries(const std::string& path)
{
    std::ifstream f(path);
    std::vector<std::string> out;
    for (std::string l; std::getline(f, l);) out.push_back(l.substr(l.find('\t') + 1));
    return out;
}

int Count(const std::vector<std::string>& v, const std::string& s)
{
    return static_cast<int>(std::count(v.begin(), v.end(), s));
}

CHeadlessEnvironment& Env()
{
    static CHeadlessEnvironment* env = [] {
        auto* e = new CHeadlessEnvironment();
        SetEnvironment(e);
        return e;
    }();
    return *env;
}

struct JournoRig {
    explicit JournoRig(const std::string& attributes)
    {
        TestApp();
        Env();
        doc.load_string(("<parameters " + attributes + "/>").c_str());
        module = new TJourno();
        rig = std::make_unique<CQueueRig>(module, doc.child("parameters"));
    }
    QStringList Lines() const { return module->Frame()->Lines(); }
    bool WaitLines(int n)
    {
        return testsupport::PumpUntil([&] { return Lines().size() >= n; }, 5000);
    }
    void Event(CBasePacket* p)
    {
        bool handled = false;
        module->StringEvent(module->GetInLinkPoint("event")->GetSubscription(0), p, handled);
        delete p;
    }
    void Stop() { rig.reset(); }
    pugi::xml_document doc;
    TJourno* module = nullptr;
    std::unique_ptr<CQueueRig> rig;
};

bool EndsWith(const QString& line, const QString& tail)
{
    return line.endsWith(tail);
}

}  // namespace

TEST(JournoQueue, BoundedWithOneDroppedLineAfterWhatWasQueued)
{
    CJournoQueue q(3);
    for (const char* t : {"a", "b", "c", "d", "e"}) q.Push(t);
    EXPECT_EQ(q.Dropped(), 2u);
    std::vector<std::string> batch;
    ASSERT_TRUE(q.TakeBatch(batch, 0));
    EXPECT_EQ(batch, (std::vector<std::string>{"a", "b", "c", CJournoQueue::DroppedText(2)}));
    EXPECT_NE(batch.back().find("2"), std::string::npos);
    batch.clear();
    EXPECT_FALSE(q.TakeBatch(batch, 0));
    EXPECT_TRUE(q.Push("f"));
    ASSERT_TRUE(q.TakeBatch(batch, 0));
    EXPECT_EQ(batch, (std::vector<std::string>{"f"}));
}

TEST(JournoQueue, EventsQuotingLongTextsAreBoundedByTheirSize)
{
    // A module quoting a long name in every event outruns the worker's writing: 1,500 events of 1 MB took
    // 1.5 GB, and the count bound alone let 100 GB wait.
    CJournoQueue q;
    const std::string mb(1 << 20, 'x');
    for (int i = 0; i < 100; ++i) q.Push(mb);
    EXPECT_EQ(q.Dropped(), 36u);
    std::vector<std::string> batch;
    ASSERT_TRUE(q.TakeBatch(batch, 0));
    ASSERT_EQ(batch.size(), 65u);
    EXPECT_EQ(batch.back(), CJournoQueue::DroppedText(36));
    // Taken, the room is there again; one event larger than the whole bound still goes into an empty queue.
    batch.clear();
    EXPECT_TRUE(q.Push(mb));
    ASSERT_TRUE(q.TakeBatch(batch, 0));
    EXPECT_TRUE(q.Push(std::string(std::size_t(65) << 20, 'y')));
    EXPECT_FALSE(q.Push("z"));
}

TEST(JournoQueue, WakeEndsTheWorkersWait)
{
    CJournoQueue q;
    std::vector<std::string> batch;
    std::thread waker([&] { q.Wake(); });
    EXPECT_FALSE(q.TakeBatch(batch, 60000));  // returns on the wake, not after a minute
    waker.join();
    std::thread producer([&] { q.Push("x"); });
    EXPECT_TRUE(q.TakeBatch(batch, 60000));
    producer.join();
}

TEST(Journo, TwoModulesEachShowAndWriteEveryEventOfKindsZeroAndMinusOne)
{
    const std::string dir = Folder("two");
    JournoRig a("filename=\"" + dir + "/a.log\" dock=\"\" caption=\"A\"");
    JournoRig b("filename=\"" + dir + "/b.log\"");
    ASSERT_TRUE(a.module->Frame() && b.module->Frame());
    for (int i = 0; i < 50; ++i) LogEvent("event " + std::to_string(i));
    LogEvent("service", kLogEventService);
    LogEvent("data warning", kLogEventData);
    LogEvent("");  // written, not shown
    LogEvent("forged\n12:00:00\tline");
    ASSERT_TRUE(a.WaitLines(52));
    ASSERT_TRUE(b.WaitLines(52));
    for (JournoRig* r : {&a, &b}) {
        const QStringList lines = r->Lines();
        ASSERT_EQ(lines.size(), 52) << lines.join("|").toStdString();
        EXPECT_TRUE(EndsWith(lines[51], ") forged\\n12:00:00\\tline")) << lines[51].toStdString();
        EXPECT_TRUE(lines[0].startsWith("(")) << lines[0].toStdString();
        EXPECT_TRUE(EndsWith(lines[0], ") event 0")) << lines[0].toStdString();
        EXPECT_TRUE(EndsWith(lines[50], ") service"));
        EXPECT_FALSE(lines.join("\n").contains("data warning"));
    }
    // JOURNO_SCREENSHOT=<folder> (under xvfb-run with QT_QPA_PLATFORM=xcb) keeps a picture of the window.
    if (const char* dir = std::getenv("JOURNO_SCREENSHOT")) {
        TFrameLogger* frame = a.module->Frame();
        frame->resize(640, 220);
        frame->show();
        QCoreApplication::processEvents();
        frame->grab().save(QString::fromUtf8(dir) + "/journo_window.png");
    }
    a.Stop();
    b.Stop();
    for (const char* f : {"/a.log", "/b.log"}) {
        const auto e = Entries(dir + f);
        ASSERT_EQ(e.size(), 53u) << f;
        for (int i = 0; i < 50; ++i) EXPECT_EQ(e[i], "event " + std::to_string(i));
        EXPECT_EQ(e[50], "service");
        EXPECT_EQ(e[51], "");
        EXPECT_EQ(e[52], "forged\\n12:00:00\\tline");
        EXPECT_EQ(Count(e, "data warning"), 0);
    }
}

// The host makes its main window, loads the scheme, and only then puts the window in its place and shows it:
// a floating journal is centred over where the main window ends up, not where it was made.
TEST(Journo, AFloatingWindowIsCentredOverTheMainWindowOnceThatIsShown)
{
    TestApp();
    Env();
    QMainWindow main;
    main.resize(300, 200);
    CQtEnvironment qt(&main);
    SetEnvironment(&qt);
    {
        JournoRig r("dock=\"\" caption=\"Журнал\" visible=\"1\"");
        auto docks = main.findChildren<QDockWidget*>();
        ASSERT_EQ(docks.size(), 1);
        QDockWidget* dock = docks.front();
        EXPECT_TRUE(dock->isFloating());
        main.setGeometry(400, 300, 1000, 700);
        main.show();
        QCoreApplication::processEvents();
        auto centred = [&](QWidget* d) {
            const QRect h = main.geometry();
            return QPoint(h.left() + std::abs(h.width() / 2 - d->width() / 2),
                          h.top() + std::abs(h.height() / 2 - d->height() / 2));
        };
        EXPECT_EQ(dock->pos(), centred(dock));
        // Once the main window is active it stands where it stays: moved later, the journal stays put.
        QApplication::setActiveWindow(&main);
        QCoreApplication::processEvents();
        const QPoint settled = dock->pos();
        main.move(20, 20);
        QCoreApplication::processEvents();
        EXPECT_EQ(dock->pos(), settled);
        const QRect h = main.geometry();
        // Shown already, the main window gives its place at once.
        JournoRig later("dock=\"\" caption=\"Второй\" visible=\"1\"");
        QDockWidget* second = nullptr;
        for (QDockWidget* d : main.findChildren<QDockWidget*>())
            if (d != dock) second = d;
        ASSERT_TRUE(second);
        EXPECT_EQ(second->pos(), QPoint(h.left() + std::abs(h.width() / 2 - second->width() / 2),
                                        h.top() + std::abs(h.height() / 2 - second->height() / 2)));
        later.Stop();
        r.Stop();
    }
    SetEnvironment(&Env());
}

TEST(Journo, EventInputShowsAndWritesEveryPacket)
{
    const std::string dir = Folder("input");
    JournoRig r("filename=\"" + dir + "/e.log\"");
    r.Event(new CDoublePacket(2));
    r.Event(new CDoublePacket(0.1 + 0.2));
    r.Event(new CStringPacket(""));
    r.Event(new CStringPacket("text"));
    r.Event(new CDoubleVector(std::vector<double>{1, 2}));
    const QStringList lines = r.Lines();
    ASSERT_EQ(lines.size(), 5);
    EXPECT_TRUE(EndsWith(lines[0], ") 2"));
    EXPECT_TRUE(EndsWith(lines[1], ") 0.3"));
    EXPECT_TRUE(EndsWith(lines[2], ") "));  // an empty text still adds a line here
    EXPECT_TRUE(EndsWith(lines[3], ") text"));
    // Clearing the window leaves the file alone.
    r.module->Frame()->ButtonClear->click();
    EXPECT_TRUE(r.Lines().isEmpty());
    r.Stop();
    const auto e = Entries(dir + "/e.log");
    ASSERT_EQ(e.size(), 5u);
    EXPECT_EQ(e[0], "2");
    EXPECT_EQ(e[1], "0.3");
    EXPECT_EQ(e[2], "");
    EXPECT_EQ(e[3], "text");
    EXPECT_EQ(e[4], GetPacketText(std::make_unique<CDoubleVector>(std::vector<double>{1, 2}).get()));
}

TEST(Journo, AfterTheFinalisationRequestEventsAreWrittenButNotShown)
{
    const std::string dir = Folder("finalise");
    JournoRig r("filename=\"" + dir + "/f.log\"");
    LogEvent("before");
    ASSERT_TRUE(r.WaitLines(1));
    ASSERT_TRUE(testsupport::PumpUntil([&] { return r.module->GetReadyFinalize(); }, 5000));
    LogEvent("late");
    QCoreApplication::processEvents();  // anything posted arrives now
    EXPECT_EQ(r.Lines().size(), 1);
    r.Stop();
    EXPECT_EQ(Entries(dir + "/f.log"), (std::vector<std::string>{"before", "late"}));
    // After Finalize the module hears nothing more.
    LogEvent("after");
    EXPECT_EQ(Entries(dir + "/f.log").size(), 2u);
}

TEST(Journo, PlantedSymlinkIsReportedAndNotFollowed)
{
    const std::string dir = Folder("symlink");
    { std::ofstream(dir + "/victim") << "keep\n"; }
    fs::create_symlink(dir + "/victim", dir + "/s.log");
    std::vector<std::string> seen;
    const int id = SubscribeLog([&](const std::string& t) { seen.push_back(t); });
    {
        JournoRig r("filename=\"" + dir + "/s.log\"");
        UnsubscribeLog(id);
        EXPECT_FALSE(r.module->LogFile()->IsOpen());
        LogEvent("not in the victim");
        r.Event(new CStringPacket("nor this"));
    }
    EXPECT_GE(std::count_if(seen.begin(), seen.end(), [](const std::string& t) { return t.find("s.log") != std::string::npos; }), 1);
    std::ifstream f(dir + "/victim");
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all, "keep\n");
}

// A file name after a folder word the program does not know (a typing mistake in the scheme): the journal is
// shown but written nowhere, with a line naming the path, instead of into a file "[x]..." in whatever folder
// the program was started from.
TEST(Journo, AFileNameAfterAnUnknownFolderWordWritesNoFile)
{
    const fs::path here = fs::current_path();
    for (const char* name : {"[nowhere]journal.log", "[nowhere]/journal.log", "[logs"}) {
        SCOPED_TRACE(name);
        std::vector<std::string> seen;
        const int id = SubscribeLog([&](const std::string& t) { seen.push_back(t); });
        {
            JournoRig r(std::string("filename=\"") + name + "\"");
            UnsubscribeLog(id);
            EXPECT_TRUE(!r.module->LogFile() || !r.module->LogFile()->IsOpen());
            r.Event(new CStringPacket("an entry"));
            ASSERT_TRUE(r.WaitLines(1));
        }
        EXPECT_FALSE(fs::exists(here / name));
        EXPECT_FALSE(fs::exists(here / "[nowhere]"));
        EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [&](const std::string& t) { return t.find(name) != std::string::npos; }), 1);
    }
}

TEST(Journo, FileSizeRotatesTheLogFile)
{
    const std::string dir = Folder("rotate");
    {
        JournoRig r("filename=\"" + dir + "/r.log\" filesize=\"300\"");
        for (int i = 0; i < 20; ++i) r.Event(new CStringPacket("entry number " + std::to_string(i)));
    }
    ASSERT_TRUE(fs::exists(dir + "/r.log.1"));
    EXPECT_LE(fs::file_size(dir + "/r.log"), 300u);
    EXPECT_LE(fs::file_size(dir + "/r.log.1"), 300u);
    EXPECT_EQ(Entries(dir + "/r.log").back(), "entry number 19");
}

TEST(Journo, ExportCopiesTheFileOrReportsWhyNot)
{
    const std::string dir = Folder("export");
    JournoRig r("filename=\"" + dir + "/x.log\"");
    r.Event(new CStringPacket("one"));
    TFrameLogger* frame = r.module->Frame();
    EXPECT_EQ(frame->ProposedExportPath(), GetSVDir(SVD_USER_FILES) + "/x.log");
    std::string asked;
    std::string answer = dir + "/copy.log";
    frame->AskTarget = [&](const std::string& proposed) { return asked = proposed, answer; };
    { std::ofstream(answer) << "old\n"; }
    frame->ButtonExport->click();
    EXPECT_EQ(asked, frame->ProposedExportPath());
    EXPECT_EQ(Entries(answer), (std::vector<std::string>{"one"}));

    auto boxes = std::make_shared<testsupport::CRecordedBoxes>();
    platform::SetMessageBoxService(boxes);
    answer = dir + "/no/such/folder/copy.log";
    frame->ButtonExport->click();
    platform::SetMessageBoxService(nullptr);
    EXPECT_TRUE(boxes->Has("Не удалось экспортировать журнал"));
    // In Russian, naming the file the user chose (not a temporary one beside it).
    EXPECT_TRUE(boxes->Has("Не удалось экспортировать журнал: не удалось создать файл \"" + answer +
                           "\": нет такого файла или папки"));
    EXPECT_EQ(Entries(dir + "/copy.log"), (std::vector<std::string>{"one"}));
}

TEST(Journo, WithoutAFileNameExportDoesNothing)
{
    JournoRig r("");
    EXPECT_EQ(r.module->LogFile(), nullptr);
    bool asked = false;
    r.module->Frame()->AskTarget = [&](const std::string&) { return asked = true, std::string("/tmp/x.log"); };
    r.module->Frame()->ButtonExport->click();
    EXPECT_FALSE(asked);
    r.module->OnExportLog("/tmp/never.log");
    EXPECT_FALSE(fs::exists("/tmp/never.log"));
}

TEST(Journo, AnEventOfAMillionBreaksOrTabsIsShownByItsBeginningAndWrittenWhole)
{
    // The memo lays out one long line in time that grows with the square of its length: a text quoting a
    // hostile file held the window for minutes.
    const std::string dir = Folder("long");
    JournoRig r("filename=\"" + dir + "/l.log\"");
    const std::string breaks(1'000'000, '\n'), tabs(1'000'000, '\t');
    r.Event(new CStringPacket(breaks));
    r.Event(new CStringPacket("я" + tabs));
    const QStringList lines = r.Lines();
    ASSERT_EQ(lines.size(), 2);
    for (const QString& line : lines) {
        EXPECT_LE(line.size(), 4100);
        EXPECT_TRUE(line.endsWith(QString::fromUtf8("…")));
    }
    EXPECT_TRUE(lines[0].endsWith(QString::fromUtf8("\\n\\n…")));
    EXPECT_TRUE(lines[1].contains(QString::fromUtf8(") я\\t")));
    r.Stop();
    const auto e = Entries(dir + "/l.log");
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].size(), 2 * breaks.size());  // the file keeps every escaped break
    EXPECT_EQ(e[1].size(), std::string("я").size() + 2 * tabs.size());
}

TEST(Journo, EventsComingWhileTheWindowsThreadIsBusyWaitForItWithinTheWindowsOwnBound)
{
    // The worker hands each batch to the window's thread; while that thread is busy (here: it logs the events
    // itself, as a module's loop in that thread does) every batch waited there whole: 256 events quoting a
    // name of 1 MB held 256 MB, and a module logging in every pass held gigabytes.
    JournoRig r("");
    ASSERT_TRUE(r.module->Frame());
    const auto inUse = [] {
        const struct mallinfo2 m = mallinfo2();
        return m.uordblks + m.hblkhd;
    };
    const auto taken = [&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (r.module->Queued() != 0 && std::chrono::steady_clock::now() < end) std::this_thread::yield();
        return r.module->Queued() == 0;
    };
    const std::size_t before = inUse();
    const std::string name(1 << 20, 'n');
    for (int i = 0; i < 256; ++i) {
        LogEvent("\"" + name + "\": " + std::to_string(i));
        ASSERT_TRUE(taken()) << i;
    }
    LogEvent("end");
    ASSERT_TRUE(taken());
    const std::size_t grown = inUse() - std::min(inUse(), before);
    EXPECT_LT(grown, std::size_t(32) << 20) << grown;
    // Once the thread is free the window shows every event by its beginning, as ever.
    ASSERT_TRUE(r.WaitLines(257));
    const QStringList lines = r.Lines();
    ASSERT_EQ(lines.size(), 257);
    EXPECT_TRUE(lines[255].endsWith(QString::fromUtf8("nnn…"))) << lines[255].right(20).toStdString();
    EXPECT_LE(lines[255].size(), 4100);
    EXPECT_TRUE(EndsWith(lines[256], ") end"));
}
