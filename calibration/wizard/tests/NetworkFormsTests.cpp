// The network list, circuit, line and port configuration dialogs offscreen: what they show of the logic and
// what their controls do.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <vector>

#include <MessageBox.h>

#include "CircuitPictures.h"
#include "CorrectionNetwork.h"
#include "ElidedTexts.h"
#include "NetworkListForm.h"
#include "OltSpinEdit.h"
#include "PortConfigurationForm.h"
#include "QtTestApp.h"

namespace fs = std::filesystem;

namespace {

class CHost : public INetworkCorrectionHost {
public:
    ~CHost() override
    {
        for (CNetworkCorrection* c : list) delete c;
    }
    std::vector<CNetworkCorrection*>& NetCorrectionList() override { return list; }
    void WithCalibrationLock(const std::function<void()>& change) override { change(); }
    void NetCorrectionsChanged() override {}
    std::vector<CNetworkCorrection*> list;
};

class NetFormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        platform::SetMessageBoxService(nullptr);
        platform::ClearMessageBoxAnswers();
        // A folder of the test's own: the tests of this program run side by side, and one rewriting the file
        // another is loading or copying left that one a short file.
        m_dir = std::string(SARVENA_TEST_ROOT) + "/netform/" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_file = m_dir + "/thru.s2p";
        std::ofstream(m_file) << "# GHz S RI R 50\n1 0 0 1 0 1 0 0 0\n2 0 0 1 0 1 0 0 0\n";
        auto* a = new CNetworkCorrection();
        a->SetPort(1);
        a->SetCorrectionType(1);
        a->SetNetworkType(0);
        static_cast<CDataNetwork*>(a->GetNetwork())->LoadFromFile(m_file);
        auto* b = new CNetworkCorrection();
        b->SetNetworkType(1);
        static_cast<CParamNetwork*>(b->GetNetwork())->SetParameters(3, 2e-9f, 3e-9f, 0, 0);
        m_host.list = {a, b};
    }
    std::string Cell(QTableWidget* t, int r, int c) { return t->item(r, c)->text().toStdString(); }

    std::string m_dir, m_file;
    CHost m_host;
    NetworkCorrectionList m_list{m_host};
};

TEST_F(NetFormTest, ShowsTheListAndEditsThroughItsControls)
{
    TFormNetworkList form(m_list);
    m_list.PrepareShow();
    form.Fill();
    EXPECT_EQ(form.windowTitle().toStdString(), "Встраивание/исключение цепей");
    ASSERT_EQ(form.NetworkList->rowCount(), 3) << "two corrections and the empty row";
    EXPECT_EQ(form.NetworkList->horizontalHeaderItem(1)->text().toStdString(), "Порт №");
    EXPECT_EQ(Cell(form.NetworkList, 0, 1), "2");
    EXPECT_EQ(Cell(form.NetworkList, 1, 3), "Параметрическая цепь");
    EXPECT_EQ(Cell(form.NetworkList, 2, 0), "");
    // Row 0 in the editor.
    EXPECT_TRUE(form.RadioButtonPort2->isChecked());
    EXPECT_TRUE(form.RadioButtonEmb->isChecked());
    EXPECT_EQ(form.LabelS2P->text().toStdString(), "thru.s2p");
    EXPECT_EQ(form.ButtonS2P->text().toStdString(), "Загрузить файл...");
    EXPECT_FALSE(form.ButtonApply->isEnabled());
    EXPECT_TRUE(form.ButtonRemove->isEnabled());
    // At its own size every column title and box text is whole.
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_EQ(ElidedTexts(form), std::vector<std::string>{});
    form.hide();

    // Selecting the circuit row loads it; the empty row is refused and the selection stays.
    form.NetworkList->setCurrentCell(1, 0);
    EXPECT_EQ(m_list.CurrentRow(), 1);
    EXPECT_EQ(form.ComboBoxType->currentIndex(), 1);
    EXPECT_EQ(form.LabelS2P->text().toStdString(), "Посл. L, шунт L");
    EXPECT_EQ(form.LabelFileName->text().toStdString(), "Тип цепи:");
    form.NetworkList->setCurrentCell(2, 0);
    EXPECT_EQ(m_list.CurrentRow(), 1);
    EXPECT_EQ(form.NetworkList->currentRow(), 1);

    // Switching the circuit row to a file asks for one; cancelled, the editor goes back.
    int asked = 0;
    m_list.ChooseS2PFile = [&] {
        ++asked;
        return std::string();
    };
    form.ComboBoxType->setCurrentIndex(0);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(form.ComboBoxType->currentIndex(), 1);
    EXPECT_FALSE(form.ButtonApply->isEnabled());

    // A check box is an edit of the row: marked, Apply enabled, nothing applied yet.
    form.CBInvert->click();
    EXPECT_EQ(Cell(form.NetworkList, 1, 0), "*");
    EXPECT_TRUE(form.ButtonApply->isEnabled());
    EXPECT_FALSE(m_host.list[1]->GetInversion());
    form.ButtonApply->click();
    EXPECT_TRUE(m_host.list[1]->GetInversion());
    EXPECT_FALSE(form.ButtonApply->isEnabled());

    // Del on the grid removes the row (pending); Esc cancels it.
    form.NetworkList->setFocus();
    form.CBDisable->click();
    QTest::keyClick(form.NetworkList, Qt::Key_Delete);
    EXPECT_EQ(form.NetworkList->rowCount(), 2);
    QTest::keyClick(&form, Qt::Key_Escape);
    EXPECT_FALSE(m_list.Pending());
    EXPECT_EQ(m_host.list.size(), 2u);
    EXPECT_TRUE(m_host.list[1]->IsEnabled());
}

TEST_F(NetFormTest, OKStaysOpenWhenApplyFailsAndFrameCloseKeepsPendingEdits)
{
    TFormNetworkList form(m_list);
    const std::string copy = m_dir + "/copy.s2p";
    fs::copy_file(m_file, copy, fs::copy_options::overwrite_existing);
    QTimer::singleShot(0, &form, [&] {
        m_list.SetS2PFileName(copy);
        form.ButtonAdd->click();
        EXPECT_EQ(form.NetworkList->rowCount(), 4);
        std::ofstream(copy) << "broken";
        form.ButtonOK->click();  // fails: box, the dialog stays
        EXPECT_TRUE(form.isVisible());
        form.close();  // the frame: edits stay pending
    });
    EXPECT_EQ(form.ShowModal(), 2);
    EXPECT_TRUE(m_list.Pending());
    EXPECT_EQ(m_host.list.size(), 2u);

    QTimer::singleShot(0, &form, [&] {
        EXPECT_EQ(form.NetworkList->rowCount(), 4) << "the pending entry is shown again";
        std::ofstream(copy) << "# GHz S RI R 50\n1 0 0 1 0 1 0 0 0\n2 0 0 1 0 1 0 0 0\n";
        form.ButtonOK->click();
    });
    EXPECT_EQ(form.ShowModal(), 1);
    EXPECT_EQ(m_host.list.size(), 3u);
    fs::remove(copy);
}

TEST(NetworkModelFormsTest, CircuitAndLineDialogsAdaptAndReadBack)
{
    TestApp();
    TFormCircuit circuit;
    EXPECT_EQ(circuit.CBCircuitType->currentIndex(), 1);
    circuit.SetParams({1, 5e-4f, 2e-9f, 10, 20});
    EXPECT_EQ(circuit.LElem1->text().toStdString(), "C1:");
    EXPECT_EQ(circuit.LElem2->text().toStdString(), "L1:");
    // 1 -> 2: element 1 an inductor (at least 1 nH), element 2 a capacitor in picofarads, within limits.
    circuit.MSEElement2->SetValue(0.5);
    circuit.CBCircuitType->setCurrentIndex(2);
    EXPECT_EQ(circuit.LElem1->text().toStdString(), "L1:");
    EXPECT_EQ(circuit.LElem2->text().toStdString(), "C1:");
    EXPECT_EQ(circuit.MSEElement1->GetUnits().toStdString(), "Гн");
    EXPECT_GE(circuit.MSEElement1->GetValue(), 1e-9);
    EXPECT_EQ(circuit.MSEElement2->GetDisplayExponent(), -12);
    EXPECT_LE(circuit.MSEElement2->GetValue(), 1e-3);
    const SCircuitParameters p = circuit.GetParams();
    EXPECT_EQ(p.model, 2);
    EXPECT_FLOAT_EQ(p.r2, 20);

    TFormParamLine line;
    line.SetParams({2.5f, 75, 1, 2});
    EXPECT_NE(line.OltSpinEdit_dt->text().toStdString().find("2.5"), std::string::npos);
    EXPECT_NE(line.OltSpinEdit_dt->text().toStdString().find("нс"), std::string::npos);
    const SLineParameters l = line.GetParams();
    EXPECT_FLOAT_EQ(l.dt, 2.5f);
    EXPECT_FLOAT_EQ(l.ZL, 75);
    line.SetParams({2.5f, 75, 1, 0.1f});
    EXPECT_EQ(line.OltSpinEdit_RdB->text().toStdString().substr(0, 4), "0.1 ") << "the float's decimal, not its noise";
    line.SetParams({1e12f, 0, 5000, -1});  // clamped
    EXPECT_FLOAT_EQ(line.GetParams().dt, 1e9f);
    EXPECT_FLOAT_EQ(line.GetParams().ZL, 1);
    EXPECT_FLOAT_EQ(line.GetParams().RLoss, 1000);
    EXPECT_FLOAT_EQ(line.GetParams().RdB, 0);
}

// Each topology shows a picture of its own, naming its elements as the fields beside it do; the line
// dialog shows the line.
TEST(NetworkModelFormsTest, EveryCircuitAndTheLineHaveAPicture)
{
    TestApp();
    TFormCircuit circuit;
    std::vector<QImage> seen;
    for (int k = 0; k < circuit.CBCircuitType->count(); ++k) {
        SCOPED_TRACE(k);
        circuit.CBCircuitType->setCurrentIndex(k);
        const QPixmap picture = circuit.ImageCircuit->pixmap();
        ASSERT_FALSE(picture.isNull());
        const QImage image = picture.toImage();
        for (const QImage& other : seen) EXPECT_NE(image, other);
        seen.push_back(image);
        const QStringList names = CircuitPictureNames(unsigned(k));
        EXPECT_EQ(names[0] + ":", circuit.LElem1->text());
        EXPECT_EQ(names[1] + ":", circuit.LResis1->text());
        EXPECT_EQ(names[2] + ":", circuit.LElem2->text());
        EXPECT_EQ(names[3] + ":", circuit.LResis2->text());
    }
    TFormParamLine line;
    ASSERT_TRUE(line.ImageLine);
    EXPECT_FALSE(line.ImageLine->pixmap().isNull());
}

TEST(PortConfigurationFormTest, ShowsAndReadsTheValues)
{
    TestApp();
    TFormPortConfiguration form;
    form.SetConfiguration({75, 1e7, true, -50});
    const SPortConfiguration c = form.GetConfiguration();
    EXPECT_EQ(c.impedance1, 75);
    EXPECT_EQ(c.impedance2, 1e6);
    EXPECT_TRUE(c.useConversion);
    EXPECT_EQ(c.port2PowerOffset, -40);
    EXPECT_FALSE(form.MSEZref1->GetStepChange());
    QTimer::singleShot(0, &form, [&] { form.ButtonCancel->click(); });
    EXPECT_EQ(form.exec(), 2);
}

}  // namespace
