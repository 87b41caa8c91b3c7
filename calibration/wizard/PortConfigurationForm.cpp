/*
 * Builds the port configuration dialog: two reference impedance fields with the conversion
 * checkbox, and the port-2 power offset field, above OK and Cancel. SetConfiguration loads an
 * SPortConfiguration into the controls and GetConfiguration reads them back. The field ranges (1
 * to 1e6 ohms, -40 to 40 dB) are the ones ClampPortConfiguration keeps.
 */
#include "PortConfigurationForm.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "Catalogue.h"
#include "OltSpinEdit.h"

namespace {

QString Q(const char* s)
{
    return QString::fromUtf8(s);
}

// Shared setup of every numeric field: translated units with exponent 0, so values are in base
// units, 12 digits and the given range.
TOltSpinEdit* Spin(QWidget* parent, const char* units, double minimum, double maximum)
{
    auto* e = new TOltSpinEdit(parent);
    e->SetUnits(Q(TrSarvena(units)), 0);
    e->SetRange(minimum, maximum);
    e->SetDigits(12);
    e->SetStepChange(false);
    return e;
}

}  // namespace

TFormPortConfiguration::TFormPortConfiguration(QWidget* owner) : QDialog(owner)
{
    setWindowFlag(Qt::Tool);
    setWindowTitle(Q(TrSarvena("Конфигурация портов")));
    auto* impedances = new QGroupBox(Q(TrSarvena("Опорный импеданс")), this);
    MSEZref1 = Spin(impedances, "Ом", 1, 1e6);
    MSEZref2 = Spin(impedances, "Ом", 1, 1e6);
    CBUseZConv = new QCheckBox(Q(TrSarvena("Преобразование опорного импеданса")), impedances);
    CBUseZConv->setToolTip(Q(TrSarvena("Использовать преобразование опорного импеданса при  включенной коррекции")));
    auto* zLayout = new QFormLayout(impedances);
    zLayout->addRow(Q(TrSarvena("Порт1")), MSEZref1);
    zLayout->addRow(Q(TrSarvena("Порт2")), MSEZref2);
    zLayout->addRow(CBUseZConv);

    auto* power = new QGroupBox(Q(TrSarvena("Коррекция мощности")), this);
    MSEPort2PwrOffset = Spin(power, "дБ", -40, 40);
    auto* pLayout = new QFormLayout(power);
    pLayout->addRow(Q(TrSarvena("Смещение мощности на втором порту")), MSEPort2PwrOffset);

    ButtonOK = new QPushButton(Q(TrSarvena("OК")), this);
    ButtonOK->setDefault(true);
    ButtonCancel = new QPushButton(Q(TrSarvena("О&тмена")), this);
    // OK gives 1 and Cancel 2; Esc or the window frame goes through QDialog's own reject, which
    // gives 0.
    connect(ButtonOK, &QPushButton::clicked, this, [this] { done(1); });
    connect(ButtonCancel, &QPushButton::clicked, this, [this] { done(2); });
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(ButtonOK);
    buttons->addWidget(ButtonCancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(impedances);
    layout->addWidget(power);
    layout->addLayout(buttons);
    // The dialog takes its layout's size and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TFormPortConfiguration::SetConfiguration(const SPortConfiguration& c)
{
    MSEZref1->SetValue(c.impedance1);
    MSEZref2->SetValue(c.impedance2);
    CBUseZConv->setChecked(c.useConversion);
    MSEPort2PwrOffset->SetValue(c.port2PowerOffset);
}

SPortConfiguration TFormPortConfiguration::GetConfiguration() const
{
    // The braces follow the declared order of SPortConfiguration's fields, so reordering the
    // struct would silently put values into the wrong fields.
    return {MSEZref1->GetValue(), MSEZref2->GetValue(), CBUseZConv->isChecked(), MSEPort2PwrOffset->GetValue()};
}
