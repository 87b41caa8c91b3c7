// The calibration information dialog offscreen: rows, ticks through the view, details, options.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include "FormInfo.h"
#include "QtTestApp.h"
#include "SafeObject.h"
#include "TestCalibrations.h"

TEST(FormInfo, RowsTicksDetailsAndOptions)
{
    TestApp();
    STwoPort tp("Полная двухпортовая");
    SEnhanced er(1, "ER2");
    tp.Data(15, {10, 20, 30}).Kit("Набор; Адаптер");
    er.Data(15);
    er.SetEnabled(false);
    CSafeObject lock;
    TFormInfo form(nullptr, &lock);
    EXPECT_EQ(form.windowTitle().toStdString(), "Информация о калибровках");
    int events = 0;
    form.List().OnCalibrationEnabled = [&](CCustomCalibration* c, bool on) {
        ++events;
        c->SetEnabled(on);
    };

    // ShowInfo fills without firing anything and shows modally; OK gives 1.
    QTimer::singleShot(0, &form, [&] {
        EXPECT_EQ(form.ListViewInfo->rowCount(), 2);
        EXPECT_EQ(form.ListViewInfo->item(0, 0)->checkState(), Qt::Checked);
        EXPECT_EQ(form.ListViewInfo->item(1, 0)->checkState(), Qt::Unchecked);
        EXPECT_EQ(form.ListViewInfo->item(1, 2)->text().toStdString(), "Фабричная калибровка (порт 1)");
        form.ButtonOK->click();
    });
    EXPECT_EQ(form.ShowInfo(true, {&er}, {&tp}), 1);
    EXPECT_EQ(events, 0);
    EXPECT_EQ(form.LabelRange->text().toStdString(), "10 МГц - 30 МГц, 3 точек");
    EXPECT_EQ(form.LabelNameCal->text().toStdString(), "Набор\nАдаптер");
    EXPECT_TRUE(form.ComboBoxOptions->isEnabled());
    EXPECT_EQ(form.ComboBoxOptions->count(), 3);

    // A tick in the view switches the calibration through the event; the selected row's details follow.
    form.ListViewInfo->item(0, 0)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(events, 1);
    EXPECT_FALSE(tp.IsEnabled());
    EXPECT_EQ(form.LabelCorrecrion->text().toStdString(), "Выключена");

    // Choosing "Порт 1" takes effect at once, before OK.
    form.ComboBoxOptions->setCurrentIndex(1);
    EXPECT_EQ(tp.GetCorrType(), 1);

    // Selecting the factory row shows its option; filling again with the correction off shows red text.
    form.ListViewInfo->selectRow(1);
    EXPECT_EQ(form.ComboBoxOptions->count(), 2);
    EXPECT_EQ(form.ComboBoxOptions->currentIndex(), 0);
    form.Fill(false, {&er}, {&tp});
    EXPECT_EQ(events, 1);
    EXPECT_EQ(form.ListViewInfo->item(0, 0)->checkState(), Qt::Unchecked);
    EXPECT_EQ(form.LabelCorrecrion->text().toStdString(), "ВСЕ КОРРЕКЦИИ ОТКЛЮЧЕНЫ");
    EXPECT_EQ(form.LabelCorrecrion->palette().color(QPalette::WindowText), QColor(Qt::red));

    // Nothing with data: empty list, blank details, no option list.
    tp.Data(0);
    er.Data(0);
    form.Fill(true, {&er}, {&tp});
    EXPECT_EQ(form.ListViewInfo->rowCount(), 0);
    EXPECT_TRUE(form.LabelRange->text().isEmpty());
    EXPECT_TRUE(form.ComboBoxOptions->isHidden());
}
