/*
 * Builds the mixer calibration's parameter dialog and moves values between it and
 * SMixerFormFields. SetFields fills the controls with their signals blocked and then works out F2
 * once. Afterwards, any change to an F1, LO, coefficient or power field calls RecalcF2, which
 * shows both ends of F2 and marks in red each end outside the limits. OK repeats the same limit
 * test and closes only when both ends pass. Execute fills the form, runs it modally and reads back
 * only on result 1. CQtCalDialogs hands this form and the platform's message boxes to the engine.
 */
#include "CalibrationMixerForm.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolTip>
#include <QVBoxLayout>

#include <GuiMessageBox.h>
#include <MessageBox.h>
#include <FormatArgs.h>

#include "Catalogue.h"
#include "OltSpinEdit.h"

namespace {

QString Tr(const char* text)
{
    // Hints keep the catalogue's "\r" line breaks; Qt breaks lines at "\n".
    return QString::fromUtf8(TrSarvena(text)).replace('\r', '\n');
}

TOltSpinEdit* FrequencyEdit(QWidget* parent, const char* hint)
{
    // The step is 1e6 in the field's Hz units, that is 1 MHz per increment.
    auto* e = new TOltSpinEdit(parent);
    e->SetUnits("Гц", 6);
    e->SetIncrement(1e6);
    e->SetDigits(12);
    if (hint) e->setToolTip(Tr(hint));
    return e;
}

TOltSpinEdit* PowerEdit(QWidget* parent, const char* hint)
{
    // Power fields are kept to -30 … 30 dBm and step by 0.1.
    auto* e = new TOltSpinEdit(parent);
    e->SetUnits("дБм", 0);
    e->SetRange(-30, 30);
    e->SetIncrement(0.1);
    e->SetDigits(12);
    if (hint) e->setToolTip(Tr(hint));
    return e;
}

// The coefficients C1 and C2 are kept to -5 … 5 and step by whole units; the constructor starts
// them at 1 and -1.
TOltSpinEdit* FactorEdit(QWidget* parent, double initial)
{
    auto* e = new TOltSpinEdit(parent);
    e->SetRange(-5, 5);
    e->SetIncrement(1);
    e->SetDigits(12);
    e->SetValue(initial);
    return e;
}

void ShownOnly(TOltSpinEdit* e)
{
    // Read-only and disabled: the user neither types into these fields nor steps them, so only
    // SetFields and RecalcF2 set them.
    e->SetStepChange(false);
    e->setReadOnly(true);
    e->setEnabled(false);
}

}  // namespace

TCalibrationMixerForm::TCalibrationMixerForm(QWidget* owner) : QDialog(owner)
{
    setWindowTitle(Tr("Параметры калибровки"));

    StartF1 = FrequencyEdit(this, "Начальная частота первого порта");
    StopF1 = FrequencyEdit(this, "Конечная частота первого порта");
    EditP1 = PowerEdit(this, "Выходная мощность на первом порту");
    StartLO = FrequencyEdit(this, "Начальная частота гетеродина");
    StopLO = FrequencyEdit(this, nullptr);
    EditGenPower = PowerEdit(this, "Выходная мощность генератора");
    EditC1 = FactorEdit(this, 1);
    EditC2 = FactorEdit(this, -1);
    StartF2 = FrequencyEdit(this, "Начальная частота второго порта");
    StopF2 = FrequencyEdit(this, "Конечная частота второго порта");
    EditP2 = PowerEdit(this, "Выходная мощность на втором порту");
    // The local oscillator cannot run below zero; F2 has no range of its own, so that a value outside the
    // limits is shown as it is and marked.
    StartLO->SetMinimum(0);
    StopLO->SetMinimum(0);
    // F1 and P1 come from the calibration, and F2 and P2 are results, so of the eleven spin edits
    // only the LO range, the generator power and the two coefficients stay editable.
    for (TOltSpinEdit* e : {StartF1, StopF1, EditP1, StartF2, StopF2, EditP2}) ShownOnly(e);

    auto* grid = new QGridLayout;
    auto label = [&](const char* text, const char* hint, int row, int col) {
        auto* l = new QLabel(Tr(text), this);
        if (hint) l->setToolTip(Tr(hint));
        grid->addWidget(l, row, col);
    };
    label("F1", "Диапазон частот первого порта", 0, 0);
    grid->addWidget(StartF1, 0, 1);
    grid->addWidget(StopF1, 0, 2);
    label("P1", nullptr, 0, 3);
    grid->addWidget(EditP1, 0, 4);
    label("Fг", "Диапазон частот гетеродина", 1, 0);
    grid->addWidget(StartLO, 1, 1);
    grid->addWidget(StopLO, 1, 2);
    label("Pг", nullptr, 1, 3);
    grid->addWidget(EditGenPower, 1, 4);
    auto* formula = new QHBoxLayout;
    formula->addWidget(new QLabel(Tr("F2 = "), this));
    formula->addWidget(EditC1);
    formula->addWidget(new QLabel(Tr(" · F1  + "), this));
    formula->addWidget(EditC2);
    formula->addWidget(new QLabel(Tr(" · Fг"), this));
    formula->addStretch(1);
    grid->addLayout(formula, 2, 0, 1, 5);
    label("F2", "Диапазон частот второго порта", 3, 0);
    grid->addWidget(StartF2, 3, 1);
    grid->addWidget(StopF2, 3, 2);
    label("P2", nullptr, 3, 3);
    grid->addWidget(EditP2, 3, 4);

    CheckBoxExtRefGenVX7 = new QCheckBox(Tr("Внешний опорный генератор для VX7"), this);
    CheckBoxExtRefGenVX7->setToolTip(Tr("Использование внешнего опорный генератора VX7.\r"
                                        "Рекомендуется включать опорный генератор от SQ5 (VX3)."));
    CheckBoxExtRefGenVX7->setChecked(true);
    CheckBoxExtRefGenSQ5 = new QCheckBox(Tr("Внешний опорный генератор для SQ5 (VX3)"), this);
    CheckBoxExtRefGenSQ5->setToolTip(Tr("Использование внешнего опорный генератора VX7.\r"
                                        "Рекомендуется включать опорный генератор для синтезатора частот SQ5 (VX3)."));
    CheckBoxUnmanagedGen = new QCheckBox(Tr("Использовать неуправляемый гетеродин"), this);
    CheckBoxUnmanagedGen->setToolTip(Tr("Использовать неуправляемый гетеродин (его частотные параметры должны быть "
                                        "предустановлены вручную). "));
    CheckBoxNoWaitLOSync = new QCheckBox(Tr("Не ждать ответа синхронизации гетеродина"), this);
    CheckBoxNoWaitLOSync->setToolTip(Tr("Не ждать ответа синхронизации гетеродина. Рекомендуется использовать данную "
                                        "опцию, если гетеродин не может сигнализировать о готовности (установке "
                                        "частоты)."));

    ButtonOK = new QPushButton(Tr("OK"), this);
    ButtonOK->setDefault(true);
    ButtonCancel = new QPushButton(Tr("Отмена"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ButtonOK);
    buttons->addWidget(ButtonCancel);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    for (QCheckBox* c : {CheckBoxExtRefGenVX7, CheckBoxExtRefGenSQ5, CheckBoxUnmanagedGen, CheckBoxNoWaitLOSync})
        layout->addWidget(c);
    layout->addLayout(buttons);

    // Each editable field triggers a full RecalcF2. The shown-only fields are connected too, but
    // SetFields blocks their signals while it writes them.
    for (TOltSpinEdit* e : {StartF1, StopF1, StartLO, StopLO, EditC1, EditC2, EditP1, EditP2, EditGenPower})
        connect(e, &TOltSpinEdit::ValueChanged, this, [this] { RecalcF2(); });
    // A number typed beyond a field's limits goes as the nearest limit: said where it was typed, and that Return
    // does not also press OK (the calibration would run with a value the user never saw).
    const std::pair<TOltSpinEdit*, const char*> limited[] = {
        {StartLO, "Fг"}, {StopLO, "Fг"}, {EditGenPower, "Pг"}, {EditC1, "C1"}, {EditC2, "C2"}};
    for (const auto& [e, caption] : limited)
        connect(e, &TOltSpinEdit::Limited, this, [e, caption](double typed, double kept) {
            const std::string notice = FormatArgs(TrSarvena("«%0»: %1 вне пределов, установлено %2"),
                                                  TrSarvena(caption), e->TextFromValue(typed).toStdString().c_str(),
                                                  e->TextFromValue(kept).toStdString().c_str());
            // The notice opens just below the field's lower-left corner and belongs to that field.
            QToolTip::showText(e->mapToGlobal(QPoint(0, e->height())), QString::fromUtf8(notice.c_str()), e);
        });
    connect(CheckBoxUnmanagedGen, &QCheckBox::clicked, this, [this] { CheckBoxUnmanagedGenClick(); });
    // Both boxes lead to the same handler, and it reads only the unmanaged-generator box.
    connect(CheckBoxNoWaitLOSync, &QCheckBox::clicked, this, [this] { CheckBoxUnmanagedGenClick(); });
    connect(ButtonOK, &QPushButton::clicked, this, [this] { ButtonOKClick(); });
    connect(ButtonCancel, &QPushButton::clicked, this, [this] { done(2); });
    RecalcF2();
}

void TCalibrationMixerForm::SetFrequencyLimits(double lower, double upper)
{
    m_lower = lower;
    m_upper = upper;
    RecalcF2();
}

void TCalibrationMixerForm::SetFields(const SMixerFormFields& f)
{
    // The limits go first, and their RecalcF2 sees the old values; the RecalcF2 at the end works
    // with the new ones.
    SetFrequencyLimits(f.lowerLimit, f.upperLimit);
    {
        // Blocking all nine value signals stops RecalcF2 from running once per field with
        // half-filled values.
        const QSignalBlocker b[] = {QSignalBlocker(StartF1), QSignalBlocker(StopF1), QSignalBlocker(StartLO),
                                    QSignalBlocker(StopLO), QSignalBlocker(EditC1), QSignalBlocker(EditC2),
                                    QSignalBlocker(EditP1), QSignalBlocker(EditP2), QSignalBlocker(EditGenPower)};
        StartF1->SetValue(f.StartF1);
        StopF1->SetValue(f.StopF1);
        StartLO->SetValue(f.StartLO);
        StopLO->SetValue(f.StopLO);
        EditC1->SetValue(f.EditC1);
        EditC2->SetValue(f.EditC2);
        EditP1->SetValue(f.EditP1);
        EditP2->SetValue(f.EditP2);
        CheckBoxExtRefGenSQ5->setChecked(f.CheckBoxExtRefGenSQ5);
        // SQ5's enabled state is taken from the fields as given, not worked out from the unmanaged
        // box as a click would.
        CheckBoxExtRefGenSQ5->setEnabled(f.CheckBoxExtRefGenSQ5Enabled);
        CheckBoxExtRefGenVX7->setChecked(f.CheckBoxExtRefGenVX7);
        CheckBoxUnmanagedGen->setChecked(f.CheckBoxUnmanagedGen);
        CheckBoxNoWaitLOSync->setChecked(f.CheckBoxNoWaitLOSync);
        EditGenPower->SetValue(f.EditGenPower);
    }
    RecalcF2();
}

void TCalibrationMixerForm::GetFields(SMixerFormFields& f) const
{
    // StartF1, StopF1, P1, P2 and the limits are not read, so the caller's values for them survive
    // Execute unchanged.
    f.StartLO = StartLO->GetValue();
    f.StopLO = StopLO->GetValue();
    f.EditC1 = EditC1->GetValue();
    f.EditC2 = EditC2->GetValue();
    f.CheckBoxExtRefGenVX7 = CheckBoxExtRefGenVX7->isChecked();
    f.CheckBoxExtRefGenSQ5 = CheckBoxExtRefGenSQ5->isChecked();
    f.CheckBoxExtRefGenSQ5Enabled = CheckBoxExtRefGenSQ5->isEnabled();
    f.CheckBoxUnmanagedGen = CheckBoxUnmanagedGen->isChecked();
    f.CheckBoxNoWaitLOSync = CheckBoxNoWaitLOSync->isChecked();
    f.EditGenPower = EditGenPower->GetValue();
}

int TCalibrationMixerForm::Execute(SMixerFormFields& fields)
{
    SetFields(fields);
    // The press of «Далее» that opens the form is often still down: its repeats would type into the first field
    // or press OK before the form could be read.
    platform::HoldKeysAsABox(this);
    const int result = exec();
    // Any result other than 1 leaves the caller's fields as they were.
    if (result == 1) GetFields(fields);
    return result;
}

void TCalibrationMixerForm::RecalcF2()
{
    SMixerFormFields f;
    f.lowerLimit = m_lower;
    f.upperLimit = m_upper;
    // F1 is not covered by GetFields, so it is copied here before the computation.
    f.StartF1 = StartF1->GetValue();
    f.StopF1 = StopF1->GetValue();
    GetFields(f);
    // The ends come from SMixerFormFields with the current inputs, following the formula the row
    // above shows. With C1 = 1, C2 = -1, F1 from 2 GHz and Fг from 1.5 GHz, the start is 0.5 GHz.
    StartF2->SetValue(f.StartF2());
    StopF2->SetValue(f.StopF2());
    // The values read back (as the user sees them) decide; each end is marked when it leaves the limits on
    // either side, as OK tests it.
    Mark(StartF2, !f.F2InLimits(StartF2->GetValue()));
    Mark(StopF2, !f.F2InLimits(StopF2->GetValue()));
}

void TCalibrationMixerForm::ButtonOKClick()
{
    SMixerFormFields f;
    f.lowerLimit = m_lower;
    f.upperLimit = m_upper;
    // Only the two F2 ends are tested here, against the limits last set.
    if (f.F2InLimits(StartF2->GetValue()) && f.F2InLimits(StopF2->GetValue())) {
        done(1);
        return;
    }
    platform::MessageBox(TrSarvena("Недопустимый диапазон частот F2"), TrSarvena("Параметры калибровки"),
                         platform::MB_OK | platform::MB_ICONERROR);
}

void TCalibrationMixerForm::CheckBoxUnmanagedGenClick()
{
    // An unmanaged local oscillator has SQ5's external reference switched off for input; the box
    // keeps its checked state.
    CheckBoxExtRefGenSQ5->setEnabled(!CheckBoxUnmanagedGen->isChecked());
}

void TCalibrationMixerForm::Mark(TOltSpinEdit* edit, bool red)
{
    // The property lets IsMarked tell the state apart from the colors.
    edit->setProperty("marked", red);
    // The dialog's own palette is the base, so a cleared mark brings back the form's normal
    // colors.
    QPalette p = palette();
    if (red) {
        p.setColor(QPalette::Base, Qt::red);
        // The F2 fields are disabled, so the disabled Base color must be red as well, or the mark
        // would not show.
        p.setColor(QPalette::Disabled, QPalette::Base, Qt::red);
    }
    edit->setPalette(p);
}

bool TCalibrationMixerForm::IsMarked(const TOltSpinEdit* edit) const
{
    return edit && edit->property("marked").toBool();
}

int CQtCalDialogs::ShowMessage(const std::string& text, const std::string& caption, unsigned flags)
{
    return platform::MessageBox(text, caption, flags);
}

void CQtCalDialogs::ShowMessageAsync(const std::string& text, const std::string& caption, unsigned flags)
{
    platform::MessageBoxAsync(text, caption, flags);
}

int CQtCalDialogs::ExecuteMixerForm(SMixerFormFields& fields)
{
    // Made for this set-up and gone after it, whatever the answer.
    TCalibrationMixerForm form(nullptr);
    return form.Execute(fields);
}
