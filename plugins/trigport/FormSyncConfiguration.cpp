#include "FormSyncConfiguration.h"

#include <cmath>

#include <OltSpinEdit.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QToolTip>
#include <QVBoxLayout>

#include <Catalogue.h>
#include <FormatArgs.h>
#include <TranslateComponent.h>

#include "SyncTable.h"

// A modal tool window: a title and a close button only. A minimise button would let a window manager hide
// the dialog while it still blocks the program, as if it had closed. (Openbox draws minimise on every window
// whatever the hints say, and minimises the program together with the dialog.)
TFormSyncConfiguration::TFormSyncConfiguration(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                         Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName("FormSyncConfiguration");
    setWindowTitle(QString::fromUtf8("Дополнительная синхронизация"));
    auto* grid = new QGridLayout;
    auto named = [](QWidget* w, const char* name) {
        w->setObjectName(name);
        return w;
    };
    LabelChannel = new QLabel(QString::fromUtf8("Разъём синхронизации:"), this);
    CBChannel = new QComboBox(this);
    for (const char* t : {"Выход 1", "Выход 2", "Выход 3"}) CBChannel->addItem(QString::fromUtf8(t));
    LabelSyncMode = new QLabel(QString::fromUtf8("Режим синхровыхода:"), this);
    CBoxSyncMode = new QComboBox(this);
    for (const char* t : trigport::kSyncModeTexts) CBoxSyncMode->addItem(QString::fromUtf8(t));
    CheckBoxInvertion = new QCheckBox(QString::fromUtf8("Инвертирование"), this);
    LabelDuration = new QLabel(QString::fromUtf8("Длительность импульса:"), this);
    // Seconds shown in microseconds: a typed duration is read as every number field reads it.
    OltSpinEditDuration = new TOltSpinEdit(this);
    OltSpinEditDuration->SetUnits(QString::fromUtf8(TrSarvena("с")), -6);
    OltSpinEditDuration->SetRange(trigport::kMinDuration * 1e-6, trigport::kMaxDuration * 1e-6);
    OltSpinEditDuration->SetIncrement(1e-6);
    OltSpinEditDuration->SetResolution(1e-6);
    // Whole microseconds: "2,5" is refused with the reason rather than sent as 2 or 3.
    OltSpinEditDuration->SetWholeSteps(true);
    SetDuration(1);
    named(LabelChannel, "LabelChannel");
    named(CBChannel, "CBChannel");
    named(LabelSyncMode, "LabelSyncMode");
    named(CBoxSyncMode, "CBoxSyncMode");
    named(CheckBoxInvertion, "CheckBoxInvertion");
    named(LabelDuration, "LabelDuration");
    named(OltSpinEditDuration, "OltSpinEditDuration");
    grid->addWidget(LabelChannel, 0, 0);
    grid->addWidget(CBChannel, 0, 1);
    grid->addWidget(LabelSyncMode, 1, 0);
    grid->addWidget(CBoxSyncMode, 1, 1);
    grid->addWidget(CheckBoxInvertion, 2, 1);
    grid->addWidget(LabelDuration, 3, 0);
    grid->addWidget(OltSpinEditDuration, 3, 1);

    ButtonOK = new QPushButton(QString::fromUtf8("ОК"), this);
    ButtonCancel = new QPushButton(QString::fromUtf8("Отмена"), this);
    ButtonApply = new QPushButton(QString::fromUtf8("Применить"), this);
    named(ButtonOK, "ButtonOK");
    named(ButtonCancel, "ButtonCancel");
    named(ButtonApply, "ButtonApply");
    ButtonOK->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ButtonOK);
    buttons->addWidget(ButtonCancel);
    buttons->addWidget(ButtonApply);

    StatusBarSync = new QStatusBar(this);
    StatusBarSync->setObjectName("StatusBarSync");
    StatusBarSync->setSizeGripEnabled(false);
    for (int k = 0; k < 3; ++k) {
        m_panels[k] = new QLabel(StatusBarSync);
        m_panels[k]->setFixedWidth(93);
        m_panels[k]->setAlignment(Qt::AlignCenter);
        StatusBarSync->addWidget(m_panels[k]);
        SetPanelActive(k, false);
    }

    auto* root = new QVBoxLayout(this);
    // A fixed size: maximised, the status bar would stretch into a full-height column; with equal minimum
    // and maximum sizes window managers offer no maximise either (openbox still draws its button, which does
    // nothing).
    root->setSizeConstraint(QLayout::SetFixedSize);
    root->addLayout(grid);
    // Where a window system stretches it all the same, the room goes here, and the bar stays one line.
    root->addStretch(1);
    StatusBarSync->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    root->addLayout(buttons);
    root->addWidget(StatusBarSync);

    auto fire = [](const std::function<void(QObject*)>& f, QObject* sender) {
        if (f) f(sender);
    };
    connect(ButtonOK, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });
    connect(ButtonCancel, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
    connect(ButtonApply, &QPushButton::clicked, this, [this, fire] { fire(OnApply, ButtonApply); });
    connect(CBChannel, &QComboBox::currentIndexChanged, this, [this, fire] { fire(OnChannelChange, CBChannel); });
    connect(CBoxSyncMode, &QComboBox::currentIndexChanged, this, [this, fire] { fire(OnValueChange, CBoxSyncMode); });
    connect(CheckBoxInvertion, &QCheckBox::clicked, this, [this, fire] { fire(OnValueChange, CheckBoxInvertion); });
    connect(OltSpinEditDuration, &TOltSpinEdit::ValueChanged, this,
            [this, fire] { fire(OnValueChange, OltSpinEditDuration); });
    // A duration typed beyond 1 ... 255 µs goes as the nearest limit: said where it was typed.
    connect(OltSpinEditDuration, &TOltSpinEdit::Limited, this, [this](double typed, double kept) {
        QToolTip::showText(OltSpinEditDuration->mapToGlobal(QPoint(0, OltSpinEditDuration->height())),
                           LimitNotice(typed, kept), OltSpinEditDuration);
    });
    TranslateComponent(this, kDomainSarvena);
}

void TFormSyncConfiguration::SetPanelActive(int k, bool active)
{
    if (k < 0 || k >= 3) return;
    m_active[k] = active;
    if (active) {
        QString text = QString::fromUtf8(TrSarvena("ВЫХОД %1d"));
        text.replace("%1d", QString::number(k + 1));
        m_panels[k]->setText(text);
        m_panels[k]->setStyleSheet("background-color: rgb(220, 0, 0); color: white; font-weight: bold;");
    } else {
        m_panels[k]->setText(QString());
        m_panels[k]->setStyleSheet(QString());
    }
}

QString TFormSyncConfiguration::LimitNotice(double typed, double kept) const
{
    return QString::fromUtf8(FormatArgs(TrSarvena("«%0»: %1 вне пределов, установлено %2"),
                                        TrSarvena("Длительность импульса"),
                                        OltSpinEditDuration->TextFromValue(typed).toStdString().c_str(),
                                        OltSpinEditDuration->TextFromValue(kept).toStdString().c_str())
                                 .c_str());
}

int TFormSyncConfiguration::Duration() const
{
    return static_cast<int>(std::lround(TOltSpinEdit::ScaleDecimal(OltSpinEditDuration->GetValue(), 6)));
}

void TFormSyncConfiguration::SetDuration(int microseconds)
{
    OltSpinEditDuration->SetValue(TOltSpinEdit::ScaleDecimal(microseconds, -6));
}

bool TFormSyncConfiguration::PanelActive(int k) const
{
    return k >= 0 && k < 3 && m_active[k];
}
