#include "HushmodeForms.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include <Catalogue.h>
#include <MessageBox.h>
#include <OltSpinEdit.h>

using namespace hushmode;

namespace {

QString Q(const char* text)
{
    return QString::fromUtf8(TrSarvena(text));
}

// A padlock, drawn so that no picture file has to ship with the plug-in.
QPixmap LockPicture()
{
    QPixmap pm(48, 48);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(90, 90, 90), 5));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(13, 4, 22, 26), 0, 180 * 16);
    p.drawLine(QPointF(13, 17), QPointF(13, 22));
    p.drawLine(QPointF(35, 17), QPointF(35, 22));
    p.setPen(QPen(QColor(120, 85, 10), 1.5));
    p.setBrush(QColor(230, 180, 40));
    p.drawRoundedRect(QRectF(7, 21, 34, 24), 4, 4);
    p.setBrush(QColor(70, 50, 10));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(24, 30), 3.5, 3.5);
    p.drawRect(QRectF(22.5, 31, 3, 8));
    return pm;
}

QLineEdit* PasswordEdit(QWidget* owner, const char* placeholder)
{
    auto* e = new QLineEdit(owner);
    e->setEchoMode(QLineEdit::Password);
    e->setPlaceholderText(Q(placeholder));
    return e;
}

QHBoxLayout* OkCancel(QDialog* d, QPushButton*& ok, QPushButton*& cancel)
{
    ok = new QPushButton(QStringLiteral("OK"), d);
    cancel = new QPushButton(Q("Отмена"), d);
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, d, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, d, &QDialog::reject);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(ok);
    row->addWidget(cancel);
    return row;
}

void ToolDialog(QDialog* d, const char* title)
{
    d->setWindowTitle(Q(title));
    // Title and close button only: a minimised modal dialog would block the program out of sight.
    d->setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    d->setModal(true);
}

}  // namespace

std::string TakePassword(QLineEdit* edit)
{
    QString text = edit->text();
    QByteArray utf8 = text.toUtf8();
    std::string result(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    utf8.fill('\0');
    text.fill(QChar(u'\0'));
    edit->setText(QString(edit->text().size(), QChar(u' ')));
    edit->clear();
    return result;
}

TFormLogin::TFormLogin(QWidget* owner) : QDialog(owner)
{
    ToolDialog(this, "Вход в режим суперпользователя СРП");
    ImageLock = new QLabel(this);
    ImageLock->setPixmap(LockPicture());
    LabelPassword = new QLabel(Q("Введите пароль для входа в режим суперпользователя СРП:"), this);
    LabelPassword->setWordWrap(true);
    EditPassword = PasswordEdit(this, "Пароль");
    auto* text = new QVBoxLayout;
    text->addWidget(LabelPassword);
    text->addWidget(EditPassword);
    auto* top = new QHBoxLayout;
    top->addWidget(ImageLock, 0, Qt::AlignTop);
    top->addLayout(text, 1);
    auto* all = new QVBoxLayout(this);
    all->addLayout(top);
    all->addLayout(OkCancel(this, ButtonOK, ButtonCancel));
    setMinimumWidth(380);
}

TFormParameters::TFormParameters(QWidget* owner) : QDialog(owner)
{
    ToolDialog(this, "Настройки СРП");
    CheckBoxSuperRange = new QCheckBox(Q("Расширенный диапазон сканирования"), this);
    // The values are hertz shown in megahertz; the typing is read as every number field of the program reads
    // it (a decimal comma or point, a prefix of its own: "1,5 ГГц").
    auto mhz = [this](const char* name) {
        auto* e = new TOltSpinEdit(this);
        e->setObjectName(QString::fromUtf8(name));
        e->SetUnits(Q("Гц"), 6);
        // No range of the edit's own: it would move a frequency typed beyond the limits to the limit without a
        // word ("2 000 000" stored as 1 000 000 МГц); the check at OK refuses it with the reason instead.
        e->SetIncrement(1e6);
        return e;
    };
    EditStart = mhz("EditStart");
    EditStop = mhz("EditStop");
    LabelRange = new QLabel(QStringLiteral("-"), this);
    LabelPoints = new QLabel(Q("Точек вне диапазна отображения"), this);
    // A count, typed as every number field reads it; a fraction is refused with the reason, never cut to a
    // whole number. No range of its own either: a count beyond the limits is refused at OK with the reason.
    EditPoints = new TOltSpinEdit(this);
    EditPoints->setObjectName(QStringLiteral("EditPoints"));
    EditPoints->SetResolution(1);
    EditPoints->SetWholeSteps(true);
    EditPoints->SetIncrement(1);
    CheckBoxHide = new QCheckBox(Q("Скрыть отображение частот"), this);
    ButtonChangePassword = new QPushButton(Q("Изменить пароль"), this);
    connect(CheckBoxSuperRange, &QCheckBox::clicked, this, [this] { CheckBoxSuperRangeClick(); });

    auto* grid = new QGridLayout;
    grid->addWidget(CheckBoxSuperRange, 0, 0, 1, 3);
    grid->addWidget(EditStart, 1, 0);
    grid->addWidget(LabelRange, 1, 1, Qt::AlignCenter);
    grid->addWidget(EditStop, 1, 2);
    grid->addWidget(LabelPoints, 2, 0, 1, 2);
    grid->addWidget(EditPoints, 2, 2);
    grid->addWidget(CheckBoxHide, 3, 0, 1, 3);
    auto* buttons = OkCancel(this, ButtonOK, ButtonCancel);
    buttons->insertWidget(0, ButtonChangePassword);
    auto* all = new QVBoxLayout(this);
    all->addLayout(grid);
    all->addSpacing(8);
    all->addLayout(buttons);
    CheckBoxSuperRangeClick();
}

void TFormParameters::CheckBoxSuperRangeClick()
{
    const bool on = CheckBoxSuperRange->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(EditStart), static_cast<QWidget*>(EditStop),
                       static_cast<QWidget*>(LabelRange), static_cast<QWidget*>(LabelPoints),
                       static_cast<QWidget*>(EditPoints)})
        w->setEnabled(on);
}

void TFormParameters::SetSettings(const SHushSettings& s)
{
    CheckBoxSuperRange->setChecked(s.extended);
    CheckBoxHide->setChecked(s.hide);
    EditStart->SetValue(s.start);
    EditStop->SetValue(s.stop);
    EditPoints->SetValue(s.points);
    CheckBoxSuperRangeClick();
}

SHushSettings TFormParameters::GetSettings() const
{
    SHushSettings s;
    s.extended = CheckBoxSuperRange->isChecked();
    s.hide = CheckBoxHide->isChecked();
    s.start = EditStart->GetValue();
    s.stop = EditStop->GetValue();
    // Beyond the 32-bit counts the check's own limits: the check at OK names them.
    const double points = EditPoints->GetValue();
    s.points = !(points >= 0) ? -1 : points > MaxPoints() ? MaxPoints() + 1 : static_cast<std::int32_t>(points);
    return s;
}

void TFormParameters::accept()
{
    const std::string bad = CheckSettings(GetSettings());
    if (!bad.empty()) {
        platform::MessageBox(bad, TrSarvena("Настройки СРП"), platform::MB_OK | platform::MB_ICONWARNING);
        return;
    }
    QDialog::accept();
}

TFormChangePass::TFormChangePass(QWidget* owner) : QDialog(owner)
{
    ToolDialog(this, "Изменение пароля СРП");
    Edit1 = PasswordEdit(this, "Текущий пароль");
    Edit2 = PasswordEdit(this, "Новый пароль");
    Edit3 = PasswordEdit(this, "Подтверждение пароля");
    auto* all = new QVBoxLayout(this);
    all->addWidget(Edit1);
    all->addWidget(Edit2);
    all->addWidget(Edit3);
    all->addLayout(OkCancel(this, ButtonOK, ButtonCancel));
    setMinimumWidth(320);
}

namespace hushmode {

namespace {

class CQtHushDialogs : public IHushDialogs {
public:
    explicit CQtHushDialogs(QWidget* parent) : m_parent(parent) {}

    bool AskPassword(std::string& password) override
    {
        TFormLogin form(m_parent);
        const bool ok = form.exec() == QDialog::Accepted;
        password = TakePassword(form.EditPassword);
        return ok;
    }
    bool EditSettings(SHushSettings& settings, const std::function<void()>& changePassword) override
    {
        TFormParameters form(m_parent);
        form.SetSettings(settings);
        QObject::connect(form.ButtonChangePassword, &QPushButton::clicked, &form, [&] { changePassword(); });
        if (form.exec() != QDialog::Accepted) return false;
        settings = form.GetSettings();
        return true;
    }
    bool AskNewPassword(std::string& current, std::string& fresh, std::string& confirm) override
    {
        TFormChangePass form(m_parent);
        const bool ok = form.exec() == QDialog::Accepted;
        current = TakePassword(form.Edit1);
        fresh = TakePassword(form.Edit2);
        confirm = TakePassword(form.Edit3);
        return ok;
    }

private:
    QWidget* m_parent;
};

}  // namespace

std::shared_ptr<IHushDialogs> CreateQtHushDialogs(QWidget* parent)
{
    // Forms need a widget application; a headless host has none.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return nullptr;
    return std::make_shared<CQtHushDialogs>(parent);
}

}  // namespace hushmode
