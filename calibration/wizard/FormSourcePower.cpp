/*
 * A dialog for output power correction on two ports. Each port's column shows a read-only power,
 * an offset, a correction box and a calibration button, and one field below them sets the allowed
 * power deviation. The shown power is the offset plus the power the plug-in last gave through
 * SetPortPower. The correction states are kept in m_bStored: Execute copies them into the boxes,
 * and StoreCorrectionStates copies the boxes back. The calibration buttons are enabled only while
 * a power meter is connected. A click starts a run through onPowerCalibration, or ends the run
 * that is already going.
 */
#include "FormSourcePower.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <GuiMessageBox.h>

#include "Catalogue.h"
#include "OltSpinEdit.h"

namespace {

QString Tr(const char* text)
{
    return QString::fromUtf8(TrSarvena(text));
}

// Port 0 is «ПОРТ 1» and port 1 is «ПОРТ 2». The setters ignore any other port, and
// GetCorrectionEnabled returns false for it.
bool ValidPort(int port)
{
    return port == 0 || port == 1;
}

}  // namespace

TFormSourcePowerCalibration::TFormSourcePowerCalibration(QWidget* owner) : TPowerDialog(owner)
{
    setWindowTitle(Tr("Коррекция выходной мощности"));

    auto* group = new QGroupBox(Tr("Параметры выходной мощности"), this);
    auto* grid = new QGridLayout(group);
    grid->addWidget(new QLabel(Tr("ПОРТ 1"), group), 0, 1, Qt::AlignCenter);
    grid->addWidget(new QLabel(Tr("ПОРТ 2"), group), 0, 2, Qt::AlignCenter);
    grid->addWidget(new QLabel(Tr("Значение на выходе:"), group), 1, 0);
    grid->addWidget(new QLabel(Tr("Смещение:"), group), 2, 0);
    grid->addWidget(new QLabel(Tr("Коррекция:"), group), 3, 0);
    // These arrays point at the named members, so one loop builds both columns and still fills
    // MSEPower1, MSEOffset2 and the rest.
    TOltSpinEdit** power[] = {&MSEPower1, &MSEPower2};
    TOltSpinEdit** offset[] = {&MSEOffset1, &MSEOffset2};
    QCheckBox** corr[] = {&CBCorr1, &CBCorr2};
    QPushButton** cal[] = {&ButtonCal1, &ButtonCal2};
    for (int p = 0; p < 2; ++p) {
        auto* pw = *power[p] = new TOltSpinEdit(group);
        pw->SetUnits("дБм", 0);
        pw->SetStepChange(false);
        pw->setEnabled(false);
        auto* of = *offset[p] = new TOltSpinEdit(group);
        of->SetUnits("дБ", 0);
        of->SetIncrement(1);
        of->SetResolution(0.1);
        *corr[p] = new QCheckBox(Tr("Включена"), group);
        *cal[p] = new QPushButton(Tr("Калибровка"), group);
        (*cal[p])->setEnabled(false);  // no power meter yet
        grid->addWidget(pw, 1, p + 1);
        grid->addWidget(of, 2, p + 1);
        grid->addWidget(*corr[p], 3, p + 1);
        grid->addWidget(*cal[p], 4, p + 1);
        // p is captured by value, so each offset field updates only its own port's power.
        connect(of, &TOltSpinEdit::ValueChanged, this, [this, p] { OffsetChanged(p); });
        // The button is captured by value so that ButtonCalClick can tell the port from it.
        QPushButton* button = *cal[p];
        connect(button, &QPushButton::clicked, this, [this, button] { ButtonCalClick(button); });
    }
    MSEExcursion = new TOltSpinEdit(group);
    MSEExcursion->SetUnits("дБ", 0);
    // Ranges from 0.1 to 3 dB in steps of 0.1 and starts at 0.5; each run receives the value it
    // holds when started.
    MSEExcursion->SetRange(0.1, 3);
    MSEExcursion->SetIncrement(0.1);
    MSEExcursion->SetResolution(0.1);
    MSEExcursion->SetValue(0.5);
    grid->addWidget(new QLabel(Tr("Допустимое отклонение мощности:"), group), 5, 0, 1, 2);
    grid->addWidget(MSEExcursion, 5, 2);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addWidget(MakeMeterGroup({}));
    AddBottom(layout);

    m_vDisabled = {MSEOffset1, MSEOffset2, ButtonCal1, ButtonCal2, ButtonConnect, ButtonOK, ButtonCancel};
    connect(ButtonConnect, &QPushButton::clicked, this, [this] {
        if (m_Events.onPowerMeterConnect) m_Events.onPowerMeterConnect();
    });
    LabelProgress->clear();
}

void TFormSourcePowerCalibration::SetPowerMeterConnected(bool connected)
{
    ShowConnected(connected);
    ButtonCal1->setEnabled(connected);
    ButtonCal2->setEnabled(connected);
}

void TFormSourcePowerCalibration::SetPortPower(int port, double dBm)
{
    if (!ValidPort(port)) return;
    // For example, 0 dBm with an offset of 1.5 dB shows 1.5 dBm.
    m_dPower[port] = dBm;
    OffsetChanged(port);
}

void TFormSourcePowerCalibration::OffsetChanged(int port)
{
    TOltSpinEdit* offset = port == 0 ? MSEOffset1 : MSEOffset2;
    (port == 0 ? MSEPower1 : MSEPower2)->SetValue(offset->GetValue() + m_dPower[port]);
}

int TFormSourcePowerCalibration::Execute()
{
    // Changes to the boxes that were not stored during the last showing are dropped here.
    CBCorr1->setChecked(m_bStored[0]);
    CBCorr2->setChecked(m_bStored[1]);
    // The key that chose the dialog's menu command may still be down: its repeats would click the focused
    // «Подключить» again and again.
    platform::HoldKeysAsABox(this);
    return exec();
}

void TFormSourcePowerCalibration::EnableCorrection(int port, bool enable)
{
    // Only enables or greys out the box; its check and m_bStored stay as they were.
    if (ValidPort(port)) (port == 0 ? CBCorr1 : CBCorr2)->setEnabled(enable);
}

void TFormSourcePowerCalibration::SetCorrectionEnabled(int port, bool enabled)
{
    if (!ValidPort(port)) return;
    (port == 0 ? CBCorr1 : CBCorr2)->setChecked(enabled);
    // Sets both the visible box and the stored state that the next Execute restores.
    m_bStored[port] = enabled;
}

bool TFormSourcePowerCalibration::GetCorrectionEnabled(int port)
{
    // The port is checked before the array is read, so an invalid port never indexes m_bStored.
    return ValidPort(port) && m_bStored[port];
}

void TFormSourcePowerCalibration::StoreCorrectionStates()
{
    m_bStored[0] = CBCorr1->isChecked();
    m_bStored[1] = CBCorr2->isChecked();
}

void TFormSourcePowerCalibration::ButtonCalClick(QPushButton* sender)
{
    if (!m_Events.onPowerCalibration) return;
    if (Calibrating()) {
        // The running port's button reads "Прервать": the run's loop sees the flag drop and stops.
        ApplyProgress(1);
        return;
    }
    // Any sender other than ButtonCal2 is taken as port 0.
    const int port = sender == ButtonCal2 ? 1 : 0;
    m_pCurrentCalBtn = sender;
    m_Events.onPowerCalibration(port, MSEExcursion->GetValue(), (port ? MSEOffset2 : MSEOffset1)->GetValue());
    QCheckBox* box = port ? CBCorr2 : CBCorr1;
    // Only the box is ticked; m_bStored follows it only after StoreCorrectionStates.
    if (box->isEnabled()) box->setChecked(true);
}
