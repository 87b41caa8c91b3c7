// The calibration information list without widgets: rows, details, ticks and options.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "CalInfoList.h"
#include "SafeObject.h"
#include "TestCalibrations.h"

namespace {

std::vector<double> Grid(double from, double to, int n)
{
    std::vector<double> f;
    for (int i = 0; i < n; ++i) f.push_back(from + (to - from) * i / (n - 1));
    return f;
}

}  // namespace

TEST(CalInfoList, RowsOfCalibrationsWithDataThenFactory)
{
    STwoPort tp("Полная двухпортовая");
    STwoPort empty("Пустая");  // no data: not listed
    SEnhanced er1(0, "ER1"), er2(1, "ER2");
    tp.Data(15);
    er2.Data(15);
    er2.SetEnabled(false);
    CCalInfoList list;
    list.Fill(true, {&er1, &er2}, {&empty, &tp});
    ASSERT_EQ(list.Rows().size(), 2u);
    EXPECT_EQ(list.Rows()[0].calibration, &tp);
    EXPECT_TRUE(list.Rows()[0].checked);
    EXPECT_EQ(list.Rows()[0].type, "ДП");
    EXPECT_EQ(list.Rows()[0].description, "Полная двухпортовая");
    // The factory calibration is named by its place in the factory list (the second one here).
    EXPECT_EQ(list.Rows()[1].calibration, &er2);
    EXPECT_FALSE(list.Rows()[1].checked);
    EXPECT_EQ(list.Rows()[1].description, "Фабричная калибровка (порт 2)");
    EXPECT_EQ(list.Selected(), 0);

    // Nothing with data: no rows, all details blank, the option list hidden.
    tp.Data(0);
    er2.Data(0);
    list.Fill(true, {&er1, &er2}, {&tp});
    EXPECT_TRUE(list.Rows().empty());
    EXPECT_EQ(list.Selected(), -1);
    const SInfoDetails& d = list.Details();
    EXPECT_TRUE(d.range.empty() && d.power.empty() && d.correction.empty() && d.kit.empty() && d.date.empty());
    EXPECT_FALSE(d.optionsVisible);
}

TEST(CalInfoList, DetailsOfTheSelectedRow)
{
    STwoPort tp("TP");
    tp.Data(15, Grid(10, 8000, 201), -10).Kit("Набор 1; Набор 2");
    CCalInfoList list;
    list.Fill(true, {}, {&tp});
    const SInfoDetails& d = list.Details();
    EXPECT_EQ(d.range, "10 МГц - 8 ГГц, 201 точек");
    EXPECT_EQ(d.power, "-10 дБм");
    EXPECT_EQ(d.correction, "Включена");
    EXPECT_FALSE(d.correctionRed);
    EXPECT_EQ(d.kit, "Набор 1\nНабор 2");
    EXPECT_EQ(d.date, "14.12.2026 10:00");
    // The two-port calibration offers its port choice.
    EXPECT_TRUE(d.optionsEnabled);
    EXPECT_EQ(d.options, (std::vector<std::string>{"Порты 1-2 (по умолчанию)", "Порт 1", "Порт 2"}));
    EXPECT_EQ(d.optionIndex, 0);

    // Kit texts: only a ";" after the first character breaks lines.
    struct {
        const char* kit;
        const char* shown;
    } kits[] = {{"; один", "; один"}, {"А; Б; В", "А\nБ\nВ"}, {"А;Б", "А;Б"}, {"", ""}};
    for (const auto& k : kits) {
        tp.Kit(k.kit);
        list.Select(0);
        EXPECT_EQ(list.Details().kit, k.shown) << k.kit;
    }

    // Correction off in the plug-in: every row shows it in red, whatever its tick.
    list.Fill(false, {}, {&tp});
    EXPECT_EQ(list.Details().correction, "ВСЕ КОРРЕКЦИИ ОТКЛЮЧЕНЫ");
    EXPECT_TRUE(list.Details().correctionRed);
    list.Select(-1);
    EXPECT_TRUE(list.Details().correction.empty());
    list.Select(7);  // no such row: none
    EXPECT_EQ(list.Selected(), -1);
}

// A calibration file may name its kits in a text of a million "; " (a small packed file holds megabytes of
// them): the list breaks its lines in one pass, not by moving the rest of the text at every break (a megabyte
// took 12 s, the text a file may hold hours).
TEST(CalInfoList, AKitTextOfAMillionBreaksShowsAtOnce)
{
    STwoPort tp("TP");
    std::string kit = "А";
    for (int i = 0; i < 1'000'000; ++i) kit += "; Б";
    tp.Data(15, Grid(10, 8000, 201), -10).Kit(kit);
    CCalInfoList list;
    const auto start = std::chrono::steady_clock::now();
    list.Fill(true, {}, {&tp});
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10.0);
    const std::string& shown = list.Details().kit;
    EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 1'000'000);
    EXPECT_EQ(shown.find(';'), std::string::npos);
    EXPECT_EQ(shown.substr(0, 6), "А\nБ\n");
}

TEST(CalInfoList, RangeAndPowerWithoutValues)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct {
        const char* id;
        std::vector<double> mhz;
        double power;
        const char* range;
        const char* powerText;
    } cases[] = {
        {"", {10, 20}, 0, "Н/Д", "Н/Д"},  // no id
        {"TP12", {}, 0, "Н/Д", "Н/Д"},    // no points
        {"TP12", {NAN, 20}, 0, "Н/Д - 20 МГц, 2 точек", "0 дБм"},
        {"TP12", {10, inf}, 0, "10 МГц - Н/Д, 2 точек", "0 дБм"},
        // Beyond 64 bits of hertz (1e13 MHz = 1e19 Hz).
        {"TP12", {-1e13, 1e13}, 5, "Н/Д - Н/Д, 2 точек", "5 дБм"},
        {"TP12", {1, 9e6}, NAN, "1 МГц - 9 ТГц, 2 точек", "Н/Д"},
        // A list's band is its lowest to its highest frequency, in whatever order it holds them.
        {"TP12", {1000, 8000, 3000}, 0, "1 ГГц - 8 ГГц, 3 точек", "0 дБм"},
        {"TP12", {8000, 10}, 0, "10 МГц - 8 ГГц, 2 точек", "0 дБм"},
        {"TP12", {500, 20, 500, 9000, 700}, 0, "20 МГц - 9 ГГц, 5 точек", "0 дБм"},
        {"TP12", {2500}, 0, "2.5 ГГц - 2.5 ГГц, 1 точек", "0 дБм"},
    };
    for (const auto& c : cases) {
        STwoPort tp("TP");
        tp.Data(15, c.mhz, c.power).Id(c.id);
        CCalInfoList list;
        list.Fill(true, {}, {&tp});
        EXPECT_EQ(list.Details().range, c.range) << c.range;
        EXPECT_EQ(list.Details().power, c.powerText) << c.range;
    }
    // The edge of 64 bits (9.223e18 Hz); fractions of a hertz are cut.
    EXPECT_NE(CCalInfoList::FrequencyText(9.2e12), "Н/Д");
    EXPECT_EQ(CCalInfoList::FrequencyText(9.3e12), "Н/Д");
    EXPECT_EQ(CCalInfoList::FrequencyText(-9.3e12), "Н/Д");
    EXPECT_EQ(CCalInfoList::FrequencyText(1.0000009), "1 МГц");
}

TEST(CalInfoList, TicksReportChangesAndOptionsChangeUnderTheLock)
{
    STwoPort tp("TP");
    SEnhanced er(0, "ER");
    tp.Data(15);
    er.Data(15);
    CSafeObject lock;
    CCalInfoList list(&lock);
    std::vector<std::pair<CCustomCalibration*, bool>> events;
    list.OnCalibrationEnabled = [&](CCustomCalibration* c, bool on) {
        events.emplace_back(c, on);
        c->SetEnabled(on);  // as the plug-in does
    };
    list.Fill(true, {&er}, {&tp});
    EXPECT_TRUE(events.empty());  // filling fires nothing

    list.SetChecked(0, false);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], std::make_pair(static_cast<CCustomCalibration*>(&tp), false));
    EXPECT_EQ(list.Details().correction, "Выключена");  // the selected row's details follow
    list.SetChecked(0, false);  // no change: no event
    EXPECT_EQ(events.size(), 1u);
    list.SetChecked(1, false);
    EXPECT_EQ(events.size(), 2u);
    EXPECT_FALSE(er.IsEnabled());
    // No selected row: ticks report nothing.
    list.Select(-1);
    list.SetChecked(1, true);
    EXPECT_EQ(events.size(), 2u);

    // The port choice of the two-port calibration is taken at once.
    list.Select(0);
    list.ChooseOption(1);
    EXPECT_EQ(tp.GetCorrType(), 1);
    list.ChooseOption(2);
    EXPECT_EQ(tp.GetCorrType(), 2);
    list.Select(0);
    EXPECT_EQ(list.Details().optionIndex, 2);

    // The reciprocal-device option of the factory calibration.
    list.Select(1);
    EXPECT_EQ(list.Details().options, (std::vector<std::string>{"По умолчанию", "Коррекция для взаимных устройств"}));
    EXPECT_EQ(list.Details().optionIndex, 0);
    list.ChooseOption(1);
    EXPECT_TRUE(er.GetOptionList()->GetOption("Коррекция для взаимных устройств")->Value);
    list.ChooseOption(0);
    EXPECT_FALSE(er.GetOptionList()->GetOption("Коррекция для взаимных устройств")->Value);
}
