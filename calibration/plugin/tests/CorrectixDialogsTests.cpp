// The plug-in in a host with a window: its power dialogs, the engine's mixer form and the calibration
// information command are the Qt dialogs, and they go with Finalize. Headless it shows nothing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QTableWidget>
#include <QTimer>
#include <QPushButton>

#include <Environment.h>
#include <MessageBox.h>
#include <Packets.h>

#include "CalibrationMixerForm.h"
#include "EnhancedResponseCalibration.h"
#include "ConversionZ.h"
#include "Correctix.h"
#include "FormInfo.h"
#include "FormReceivers.h"
#include "FormSourcePower.h"
#include "OltSpinEdit.h"
#include "QtTestApp.h"
#include "SchemeTestSupport.h"

namespace {

struct SWindowEnvironment : CHeadlessEnvironment {
    std::unique_ptr<QWidget> window;
    QWidget* GetParent() override { return window.get(); }
};

// The factory calibration text of both ports (enhanced response, two points, all terms zero).
std::string FactoryData()
{
    std::string s = "<calibData>";
    for (int port : {1, 2}) {
        s += "<calibration type=\"ER" + std::to_string(port) + "\"><param power=\"0\"/>";
        s += "<column type=\"frequency\" mode=\"FreqSweep\" size=\"2\">100 200</column>";
        for (const char* term : {"ed", "er", "es", "et", "ex", "el"})
            for (const char* part : {"re", "im"})
                s += std::string("<column type=\"") + term + "\" port=\"" + std::to_string(port) + "\" part=\"" +
                     part + "\" size=\"2\">0 0</column>";
        s += "</calibration>";
    }
    return s + "</calibData>";
}

struct DialogRig : ::testing::Test {
    void Start(bool headless)
    {
        TestApp();
        if (!headless) env.window = std::make_unique<QWidget>();
        SetEnvironment(&env);
        platform::SetMessageBoxService(nullptr);
        c = std::make_unique<TCorrectix>();
        c->SetName("correctix");
        c->DoRegister(pugi::xml_node());
        doc.load_string("<parameters><kit device_filename=\"builtin.okf\"/></parameters>");
        c->DoInitialize(&env, doc.child("parameters"));
    }
    void TearDown() override
    {
        if (c) c->DoFinalize();
        c.reset();
        SetEnvironment(nullptr);
    }
    SWindowEnvironment env;
    std::unique_ptr<TCorrectix> c;
    pugi::xml_document doc;
};

}  // namespace

TEST_F(DialogRig, AWindowedHostGetsTheQtDialogsUntilFinalize)
{
    Start(false);
    EXPECT_NE(dynamic_cast<TFormSourcePowerCalibration*>(c->SourcePowerDialog()), nullptr);
    EXPECT_NE(dynamic_cast<TFormReceiversCalibration*>(c->ReceiversDialog()), nullptr);
    EXPECT_EQ(static_cast<TFormSourcePowerCalibration*>(c->SourcePowerDialog())->parentWidget(), env.window.get());
    ASSERT_NE(GetCalDialogs(), nullptr);

    // The engine's mixer set-up reaches the form.
    SMixerFormFields f;
    f.lowerLimit = 10e6;
    f.upperLimit = 8e9;
    f.StartF1 = 1000e6;
    f.StopF1 = 2000e6;
    f.StartLO = 500e6;
    f.StopLO = 600e6;
    QTimer::singleShot(0, [] {
        auto* form = dynamic_cast<TCalibrationMixerForm*>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        form->StopLO->SetValue(700e6);
        form->ButtonOK->click();
    });
    EXPECT_EQ(CalExecuteMixerForm(f), 1);
    EXPECT_EQ(f.StopLO, 700e6);

    // "Информация о калибровках...": the calibrations with data; a tick switches the calibration.
    CConversionZ* z = c->GetConversionZ();
    ASSERT_EQ(z->SetImpedances(75, 50), 0);
    z->SetEnabled(true);
    c->UpdateMask();
    ASSERT_NE(z->GetCorrectionMask(), 0);
    int rows = -1;
    std::string type, description;
    QTimer::singleShot(0, [&] {
        auto* form = dynamic_cast<TFormInfo*>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        rows = form->ListViewInfo->rowCount();
        if (rows > 0) {
            type = form->ListViewInfo->item(0, 1)->text().toStdString();
            description = form->ListViewInfo->item(0, 2)->text().toStdString();
        }
        if (rows > 0) form->ListViewInfo->item(0, 0)->setCheckState(Qt::Unchecked);
        form->ButtonOK->click();
    });
    c->OnInfoCalibrationClick(nullptr);
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(type, "Z0");  // the conversion's row is named as its indicator names it
    EXPECT_EQ(description, "Преобразование импеданса");
    EXPECT_FALSE(z->IsEnabled());

    // Factory data that arrives while the dialog is open replaces the factory calibrations: the dialog shows
    // the new ones and never touches the old ones (ASan sees any use of them).
    bool handled = false;
    CStringPacket first(FactoryData());
    c->OnDefCalData(nullptr, &first, handled);
    ASSERT_EQ(c->DefCalibrations().size(), 2u);
    std::vector<int> counts;
    QTimer::singleShot(0, [&] {
        auto* form = dynamic_cast<TFormInfo*>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        counts.push_back(form->ListViewInfo->rowCount());
        CStringPacket again(FactoryData());
        c->OnDefCalData(nullptr, &again, handled);
        counts.push_back(form->ListViewInfo->rowCount());
        EXPECT_EQ(form->List().Rows().back().calibration, c->DefCalibrations().back());
        form->ListViewInfo->selectRow(2);
        form->ListViewInfo->item(2, 0)->setCheckState(Qt::Unchecked);
        form->ButtonOK->click();
    });
    c->OnInfoCalibrationClick(nullptr);
    EXPECT_EQ(counts, (std::vector<int>{3, 3}));
    EXPECT_FALSE(c->DefCalibrations().back()->IsEnabled());

    // The power commands and runs reach the Qt dialogs: the menu command shows the source power dialog,
    // and its "Калибровка" runs the plug-in's handler (here refused: the meter is not connected).
    auto boxes = std::make_shared<testsupport::CRecordedBoxes>();
    platform::SetMessageBoxService(boxes);
    auto* source = static_cast<TFormSourcePowerCalibration*>(c->SourcePowerDialog());
    bool shown = false;
    QTimer::singleShot(0, [&] {
        shown = QApplication::activeModalWidget() == source;
        source->SetPowerMeterConnected(true);
        source->ButtonCal1->click();
        source->ButtonCancel->click();
    });
    c->OnSourcePowerCalibrationClick(nullptr);
    EXPECT_TRUE(shown);
    EXPECT_TRUE(boxes->Has("Не подключен измеритель мощности!")) << ::testing::PrintToString(boxes->Texts());
    EXPECT_FALSE(source->IsRunning());
    platform::SetMessageBoxService(nullptr);

    // Finalize takes the dialogs away: the runs talk to the stand-ins again, the engine logs.
    c->DoFinalize();
    EXPECT_EQ(GetCalDialogs(), nullptr);
    EXPECT_NE(dynamic_cast<CLoggingSourcePowerDialog*>(c->SourcePowerDialog()), nullptr);
    EXPECT_NE(dynamic_cast<CLoggingReceiversDialog*>(c->ReceiversDialog()), nullptr);
    EXPECT_TRUE(env.window->findChildren<QDialog*>().isEmpty());
    c.reset();
}

// A receiver calibration that ends while the dialog is open (the run's success switches the receiver on in
// the dialog) stays on when the user closes the dialog with OK.
TEST_F(DialogRig, AReceiverCalibratedInTheDialogStaysOnAfterOK)
{
    Start(false);
    auto* form = dynamic_cast<TFormReceiversCalibration*>(c->ReceiversDialog());
    ASSERT_NE(form, nullptr);
    CCustomCalibration* a1 = c->GetCalibration("RCVA1");
    ASSERT_NE(a1, nullptr);
    a1->SetEnabled(false);
    bool shown = false;
    QTimer::singleShot(0, [&] {
        shown = QApplication::activeModalWidget() == form;
        form->ComboBoxRcv->setCurrentIndex(0);
        // What a successful run of A1 tells the dialog.
        form->SetCorrectionEnabled(0, true);
        form->SetCalibrationPresent(0, true);
        form->ButtonOK->click();
    });
    c->OnReceiversCalibrationClick(nullptr);
    EXPECT_TRUE(shown);
    EXPECT_TRUE(form->CBCorr->isChecked());
    EXPECT_TRUE(form->GetCorrectionEnabled(0));
    EXPECT_TRUE(a1->IsEnabled());
}

TEST_F(DialogRig, AHeadlessHostShowsNothing)
{
    Start(true);
    EXPECT_NE(dynamic_cast<CLoggingSourcePowerDialog*>(c->SourcePowerDialog()), nullptr);
    EXPECT_EQ(GetCalDialogs(), nullptr);
    CConversionZ* z = c->GetConversionZ();
    ASSERT_EQ(z->SetImpedances(75, 50), 0);
    z->SetEnabled(true);
    c->UpdateMask();
    c->OnInfoCalibrationClick(nullptr);  // returns at once: no modal dialog without a window
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(z->IsEnabled());
}
