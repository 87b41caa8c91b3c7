// The trace diagram fed straight through its input: S11 from chunks, the filters per portion, the traces
// it writes, its state in a profile, and its properties dock driven as a person would.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <algorithm>
#include <complex>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include <DirectWire.h>
#include <Log.h>
#include <Packets.h>
#include <SvFolders.h>
#include <Tempora.h>

#include "ElidedTexts.h"
#include "QtEnvironment.h"
#include "QtTestApp.h"
#include "TraceDiagram.h"

namespace fs = std::filesystem;

namespace {

constexpr int kPoints = 201;

// A forward chunk of the vector analyser: positions in Hz, A1 = 2, B1 = 2 · S11 with S11 of two reflections.
CDoubleMatrix* Chunk(int offset, int count)
{
    auto* m = new CDoubleMatrix();
    std::vector<CDoubleVectorPart*> c;
    for (int i = 0; i < 9; ++i) {
        c.push_back(new CDoubleVectorPart(count, kPoints, offset));
        m->InsertColumn(c.back());
    }
    for (int j = 0; j < count; ++j) {
        const double f = 1e9 + (offset + j) * 20e6;
        const std::complex<double> s11 = 0.3 + 0.2 * std::polar(1.0, -2 * M_PI * f * 4e-9);
        const double values[9] = {f, 2, 0, 2 * s11.real(), 2 * s11.imag(), 0, 0, 0, 0};
        for (int i = 0; i < 9; ++i) c[i]->SetValue(j, values[i]);
    }
    return m;
}

class Diagram : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        SetFilterFolder(SARVENA_FILTER_DIR);
        dir = fs::path(std::getenv("SARVENA_ROOT")) / "diagram" /
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(dir);
        fs::create_directories(dir);
        window = std::make_unique<QMainWindow>();
        environment = std::make_unique<CQtEnvironment>(window.get());
        const std::string xml = "<parameters position_scale='1' file='" + (dir / "gated.csv").string() +
                                "' file_raw='" + (dir / "raw.csv").string() +
                                "'><filter name='GATING' enabled='1' center_value='4e-9' band_value='2e-9'"
                                " action_type='1'/><filter name='PHASE_DELAY' enabled='0' delay='1'/></parameters>";
        ASSERT_TRUE(doc.load_string(xml.c_str()));
        diagram = std::make_unique<TTraceDiagram>();
        diagram->SetName("diagram");
        diagram->DoRegister(doc.child("parameters"));
        wiring.Connect(source.Out(), diagram->GetInLinkPoint("data"), 50);
        ASSERT_EQ(diagram->DoInitialize(environment.get(), doc.child("parameters")), 0);
        diagram->DoDeserialize(doc.child("parameters"), nullptr);
    }
    void TearDown() override
    {
        diagram->DoFinalize();
        wiring.Clear();
        diagram.reset();
        SetFilterFolder("");
    }
    // A second diagram of the given settings, initialised headless; the log lines it wrote.
    std::unique_ptr<TTraceDiagram> Another(const std::string& settings, std::vector<std::string>& lines)
    {
        pugi::xml_document d;
        EXPECT_TRUE(d.load_string(settings.c_str()));
        auto other = std::make_unique<TTraceDiagram>();
        other->SetName("other");
        other->DoRegister(d.child("parameters"));
        const int id = SubscribeLog([&](const std::string& t) { lines.push_back(t); });
        EXPECT_EQ(other->DoInitialize(nullptr, d.child("parameters")), 0);
        UnsubscribeLog(id);
        return other;
    }
    void Sweep()
    {
        for (auto [offset, count] : {std::pair{0, 80}, {80, 80}, {160, 41}}) source.Send(Chunk(offset, count));
        diagram->Process();
    }
    // |S11| of the written trace.
    std::vector<double> Magnitudes(const char* file)
    {
        std::vector<double> m;
        std::ifstream f(dir / file);
        std::string line;
        std::getline(f, line);
        while (std::getline(f, line)) m.push_back(std::stod(line.substr(line.rfind(',') + 1)));
        return m;
    }
    double InnerSpread(const std::vector<double>& m)
    {
        double lo = 1e9, hi = -1e9;
        for (std::size_t i = m.size() / 5; i < m.size() - m.size() / 5; ++i) lo = std::min(lo, m[i]), hi = std::max(hi, m[i]);
        return hi - lo;
    }

    fs::path dir;
    pugi::xml_document doc;
    std::unique_ptr<QMainWindow> window;
    std::unique_ptr<CQtEnvironment> environment;
    std::unique_ptr<TTraceDiagram> diagram;
    simwire::CWiring wiring;
    simwire::CProbe source{"data", CClassSet(CDoubleMatrix::Class())};
};

}  // namespace

TEST_F(Diagram, GatesChunksAndOffersItsPagesInADock)
{
    ASSERT_EQ(diagram->Trace().Filters().size(), 2u);
    ASSERT_EQ(diagram->Pages().size(), 2u);
    Sweep();
    EXPECT_EQ(diagram->SweepsWritten(), 1);
    EXPECT_NEAR(InnerSpread(Magnitudes("raw.csv")), 0.4, 0.01);
    EXPECT_LT(InnerSpread(Magnitudes("gated.csv")), 0.05);

    // The dock: switch the gate off on its page and apply; the last sweep is processed again, unfiltered.
    const auto docks = environment->ToolWindows();
    ASSERT_EQ(docks.size(), 1u);
    EXPECT_EQ(docks[0]->GetCaption(), "Свойства");
    QWidget* content = docks[0]->GetContent();
    ASSERT_NE(content, nullptr);
    // In the host's window at its first size, the scheme's description in the middle: every page's title
    // reads whole on its tab.
    auto* label = new QLabel("Пример: стробирование во временной области на VX7\nexamples/gating_vx7.sms");
    label->setAlignment(Qt::AlignCenter);
    window->setCentralWidget(label);
    window->resize(800, 560);
    window->show();
    docks[0]->SetVisible(true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_EQ(ElidedTexts(*content), std::vector<std::string>{});
    auto* tabs = content->findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->count(), 2);
    QCheckBox* state = nullptr;
    for (QCheckBox* box : tabs->widget(0)->findChildren<QCheckBox*>())
        if (box->text() == "Включена") state = box;
    ASSERT_NE(state, nullptr);
    EXPECT_TRUE(state->isChecked());
    if (const char* shot = std::getenv("SARVENA_GRAB_PAGE")) content->grab().save(shot);
    QTest::mouseClick(state, Qt::LeftButton);
    QPushButton* apply = nullptr;
    for (QPushButton* b : content->findChildren<QPushButton*>())
        if (b->text() == "Применить") apply = b;
    ASSERT_NE(apply, nullptr);
    EXPECT_TRUE(apply->isEnabled());
    QTest::mouseClick(apply, Qt::LeftButton);
    auto* gate = dynamic_cast<CTempora*>(diagram->Trace().Filters()[0]);
    ASSERT_NE(gate, nullptr);
    EXPECT_FALSE(gate->GetEnabled());
    EXPECT_EQ(diagram->SweepsWritten(), 2);
    EXPECT_NEAR(InnerSpread(Magnitudes("gated.csv")), 0.4, 0.01);
}

// A scheme names filters, never the folder their code comes from: a folder it names is not searched (a
// library there runs no code in the program), a line says so, and the filters come from the program's folder.
TEST_F(Diagram, AFolderTheSchemeNamesLoadsNoCode)
{
    const std::string mark = (dir / "foreign_ran").string();
    ::setenv("SARVENA_FOREIGN_MARK", mark.c_str(), 1);
    std::vector<std::string> lines;
    auto other = Another("<parameters file='" + (dir / "o.csv").string() + "' file_raw='" + (dir / "o_raw.csv").string() +
                             "' filters='" SARVENA_FOREIGN_FILTERS "'><filter name='GATING'/></parameters>",
                         lines);
    ::unsetenv("SARVENA_FOREIGN_MARK");
    EXPECT_FALSE(fs::exists(mark));
    EXPECT_EQ(other->Trace().Filters().size(), 1u);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& t) {
                                return t.find(SARVENA_FOREIGN_FILTERS "\" из схемы не используется") != std::string::npos;
                            }),
              1) << ::testing::PrintToString(lines);
    other->DoFinalize();
}

// The folder the program's command line names is the one searched: here it holds the gate only.
TEST_F(Diagram, FiltersComeFromTheProgramsFolder)
{
    const fs::path own = dir / "own_filters";
    fs::create_directories(own);
    int linked = 0;
    for (const auto& e : fs::directory_iterator(SARVENA_FILTER_DIR))
        if (e.path().filename() == "libTempora.so") {
            fs::create_symlink(e.path(), own / e.path().filename());
            ++linked;
        }
    ASSERT_EQ(linked, 1);
    SetFilterFolder(own.string());
    std::vector<std::string> lines;
    auto other = Another("<parameters file='" + (dir / "o.csv").string() + "' file_raw='" + (dir / "o_raw.csv").string() +
                             "'><filter name='GATING'/><filter name='PHASE_DELAY'/></parameters>",
                         lines);
    ASSERT_EQ(other->Trace().Filters().size(), 1u);
    EXPECT_NE(dynamic_cast<CTempora*>(other->Trace().Filters()[0]), nullptr);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& t) {
                                return t.find("фильтр \"PHASE_DELAY\" не найден в папке \"" + own.string()) != std::string::npos;
                            }),
              1) << ::testing::PrintToString(lines);
    other->DoFinalize();
}

// Settings with a flood of filter elements: the first ones still reach their filters, the rest is not read
// (one line says so) and matching them costs no more than reading them.
TEST_F(Diagram, AFloodOfFilterElementsIsReadOnlyUpToTheBound)
{
    pugi::xml_document profile;
    pugi::xml_node state = profile.append_child("state");
    ASSERT_EQ(diagram->DoSerialize(state, nullptr), 0);
    for (int i = 0; i < 100000; ++i) state.append_child("filter").append_attribute("name").set_value("GATING");
    auto* gate = dynamic_cast<CTempora*>(diagram->Trace().Filters()[0]);
    ASSERT_NE(gate, nullptr);
    gate->SetBetaKaiser(11);
    std::vector<std::string> lines;
    const int id = SubscribeLog([&](const std::string& t) { lines.push_back(t); });
    diagram->DoDeserialize(state, nullptr);
    UnsubscribeLog(id);
    EXPECT_EQ(gate->GetBetaKaiser(), 6);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& t) { return t.find("в настройках больше 256 фильтров") != std::string::npos; }),
              1) << ::testing::PrintToString(lines);
}

// A continuous run writes its files at every sweep: the log says what a write came to when that changes, not
// dozens of times a second.
TEST_F(Diagram, TheLogSaysWhatTheWritesCameToOnlyWhenItChanges)
{
    std::vector<std::string> lines;
    const int id = SubscribeLog([&](const std::string& t) { lines.push_back(t); });
    const auto count = [&](const std::string& part) {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& t) { return t.find(part) != std::string::npos; });
    };
    const std::string gated = (dir / "gated.csv").string();
    for (int i = 0; i < 3; ++i) Sweep();
    // A folder where the gated trace goes: every write fails, and is said once.
    fs::remove(dir / "gated.csv");
    fs::create_directories(dir / "gated.csv");
    for (int i = 0; i < 3; ++i) Sweep();
    fs::remove(dir / "gated.csv");
    for (int i = 0; i < 3; ++i) Sweep();
    UnsubscribeLog(id);
    EXPECT_EQ(diagram->SweepsWritten(), 6);
    EXPECT_EQ(count("трасса записана: 201 точек, файл \"" + (dir / "raw.csv").string() + "\""), 1) << ::testing::PrintToString(lines);
    EXPECT_EQ(count("трасса записана: 201 точек, файл \"" + gated + "\""), 2) << ::testing::PrintToString(lines);
    EXPECT_EQ(count("трасса не записана в файл \"" + gated + "\""), 1) << ::testing::PrintToString(lines);
}

TEST_F(Diagram, KeepsFilterStatesInTheProfileAndRefusesOtherData)
{
    pugi::xml_document profile;
    pugi::xml_node state = profile.append_child("state");
    ASSERT_EQ(diagram->DoSerialize(state, nullptr), 0);
    auto* gate = dynamic_cast<CTempora*>(diagram->Trace().Filters()[0]);
    ASSERT_NE(gate, nullptr);
    gate->SetBetaKaiser(11);
    gate->SetEnabled(false, true);
    diagram->DoDeserialize(state, nullptr);
    EXPECT_EQ(gate->GetBetaKaiser(), 6);
    EXPECT_TRUE(gate->GetEnabled());
    EXPECT_EQ(state.select_nodes("filter").size(), 2u);

    // A matrix of three columns is not the analyser's: refused, nothing written.
    auto* m = new CDoubleMatrix();
    for (int i = 0; i < 3; ++i) m->InsertColumn(new CDoubleVectorPart(5, 5, 0));
    source.Send(m);
    diagram->Process();
    EXPECT_EQ(diagram->SweepsWritten(), 0);
    EXPECT_FALSE(fs::exists(dir / "raw.csv"));
}
