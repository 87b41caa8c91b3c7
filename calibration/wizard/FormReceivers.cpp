#include "FormReceivers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <GuiMessageBox.h>

#include "Catalogue.h"
#include "OltSpinEdit.h"

namespace {

QString Tr(const char* text)
{
    return QString::fromUtf8(TrSarvena(text));
}

// The plug-in's progress notice (the wizard window gets the same).
constexpr unsigned kHaveDataNotify = 1579;

}  // namespace

TFormReceiversCalibration::TFormReceiversCalibration(QWidget* owner) : TPowerDialog(owner)
{
    setWindowTitle(Tr("Коррекция приёмников"));

    auto* group = new QGroupBox(Tr("Параметры выходной мощности"), this);
    auto* form = new QFormLayout(group);
    ComboBoxRcv = new QComboBox(group);
    ComboBoxRcv->addItems({"A1", "B1", "A2", "B2"});
    MSEPower = new TOltSpinEdit(group);
    MSEPower->SetUnits("дБм", 0);
    MSEPower->SetStepChange(false);
    MSEPower->setEnabled(false);
    MSEOffset = new TOltSpinEdit(group);
    MSEOffset->SetUnits("дБ", 0);
    MSEOffset->SetIncrement(1);
    MSEOffset->SetResolution(0.1);
    CBCorr = new QCheckBox(Tr("Включена"), group);
    ButtonCal = new QPushButton(Tr("Калибровка"), group);
    form->addRow(Tr("Выбор приёмника:"), ComboBoxRcv);
    form->addRow(Tr("Значение на входе:"), MSEPower);
    form->addRow(Tr("Смещение:"), MSEOffset);
    form->addRow(Tr("Коррекция:"), CBCorr);
    form->addRow(ButtonCal);

    CBCalMode = new QCheckBox(Tr("Использовать для калибровки приёмников"), this);
    // With power lists the box is cleared after every run (the next run uses the device's own power unless
    // the user asks again): said where the user sees the box cleared.
    LabelCalMode = new QLabel(Tr("Отметка снимается после каждой калибровки."), this);
    LabelCalMode->setWordWrap(true);
    QFont note = LabelCalMode->font();
    note.setItalic(true);
    LabelCalMode->setFont(note);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addWidget(MakeMeterGroup({CBCalMode, LabelCalMode}));
    AddBottom(layout);

    m_vDisabled = {ComboBoxRcv, MSEOffset, ButtonConnect, ButtonOK, ButtonCancel};
    connect(ComboBoxRcv, &QComboBox::currentIndexChanged, this, [this] {
        if (!m_bUpdating) UpdateControls(false);
    });
    connect(CBCorr, &QCheckBox::clicked, this, [this](bool on) {
        if (!m_bUpdating) m_settings.SetWorkingEnabled(Selected(), on);
    });
    connect(MSEOffset, &TOltSpinEdit::ValueChanged, this, [this](double offset) {
        if (m_bUpdating) return;
        m_settings.SetWorkingOffset(Selected(), offset);
        MSEPower->SetValue(m_settings.InputPower(Selected(), false));
    });
    connect(ButtonConnect, &QPushButton::clicked, this, [this] {
        if (m_Events.onPowerMeterConnect) m_Events.onPowerMeterConnect();
    });
    connect(ButtonCal, &QPushButton::clicked, this, [this] { ButtonCalClick(); });
    m_pWindow = std::make_unique<platform::CMessageWindow>(
        [this](unsigned msg, std::uintptr_t w, std::intptr_t l) { OnMessage(msg, w, l); });

    LabelProgress->clear();
    ComboBoxRcv->setCurrentIndex(rnB1);
}

TFormReceiversCalibration::~TFormReceiversCalibration() = default;

int TFormReceiversCalibration::Selected() const
{
    return ComboBoxRcv->currentIndex();
}

void TFormReceiversCalibration::OnMessage(unsigned msg, std::uintptr_t, std::intptr_t lParam)
{
    // A notice may arrive after its run has ended (it was posted before the end): it must not start the
    // measuring state again, so it only moves the bar of a run that still goes on.
    if (msg == kHaveDataNotify) MoveProgress(double(lParam) * 0.01);
}

void TFormReceiversCalibration::SetProgress(double value)
{
    if (value == 0) m_pCurrentCalBtn = ButtonCal;  // the one button of this dialog
    ApplyProgress(value);
}

void TFormReceiversCalibration::SetPowerMeterConnected(bool connected)
{
    ShowConnected(connected);
    if (connected) CBCalMode->setChecked(true);
}

void TFormReceiversCalibration::SetPortPower(int port, double dBm)
{
    m_settings.SetPortPower(port, dBm);
}

int TFormReceiversCalibration::Execute()
{
    m_settings.Restore();
    UpdateControls(true);
    // The key that chose the dialog's menu command may still be down: its repeats would click the focused
    // «Подключить» again and again.
    platform::HoldKeysAsABox(this);
    return exec();
}

void TFormReceiversCalibration::SetCalibrationPresent(int receiver, bool present)
{
    m_settings.SetCalibrationPresent(receiver, present);
    UpdateControls(!isVisible());
}

void TFormReceiversCalibration::SetCorrectionEnabled(int receiver, bool enabled)
{
    // The working flag too: a run that ends while the dialog is open switches its receiver on, and OK keeps
    // what the dialog shows.
    m_settings.SetStoredEnabled(receiver, enabled);
    m_settings.SetWorkingEnabled(receiver, enabled);
    // Shown, the dialog goes on showing what the user edits and «Калибровка» takes (a run that ends calls this):
    // the stored offset there would be an offset the next run does not take, and an offset typed over it that
    // equals it would change nothing. Before Execute the stored values are what it starts from.
    UpdateControls(!isVisible());
}

void TFormReceiversCalibration::UpdateControls(bool fromStored)
{
    const int r = Selected();
    const CReceiversSettings::SReceiver v = m_settings.Get(r, fromStored);
    m_bUpdating = true;
    {
        const QSignalBlocker b1(CBCorr), b2(MSEOffset), b3(MSEPower);
        CBCorr->setChecked(v.enabled);
        MSEOffset->SetValue(v.offset);
        CBCorr->setEnabled(m_settings.HasCalibration(r));
        MSEPower->SetValue(m_settings.InputPower(r, fromStored));
        // Without power lists the power meter must be used.
        CBCalMode->setEnabled(m_settings.powerListSupported);
        CBCalMode->setChecked(!m_settings.powerListSupported);
        LabelCalMode->setVisible(m_settings.powerListSupported);
    }
    m_bUpdating = false;
}

void TFormReceiversCalibration::ButtonCalClick()
{
    if (!m_Events.onReceiverCalibration) return;
    if (Calibrating()) {
        ApplyProgress(1);
        return;
    }
    m_pCurrentCalBtn = ButtonCal;
    const int r = Selected();
    m_Events.onReceiverCalibration(r, m_settings.Get(r, false).offset, CBCalMode->isChecked());
}
