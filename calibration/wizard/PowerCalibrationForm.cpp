#include "PowerCalibrationForm.h"

#include <QCloseEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "Assert.h"
#include "Catalogue.h"

namespace {

QString Tr(const char* text)
{
    return QString::fromUtf8(TrSarvena(text));
}

}  // namespace

TPowerCalibrationForm::TPowerCalibrationForm(QWidget* owner) : QDialog(owner)
{
    setWindowFlag(Qt::Tool);
    QFont f = font();
    f.setFamily("Tahoma");
    setFont(f);

    LabelStatus = new QLabel(Tr("не подключен"), this);
    QFont bold = LabelStatus->font();
    bold.setBold(true);
    LabelStatus->setFont(bold);
    LabelInf = new QLabel(Tr("информация о приборе"), this);
    QFont italic = LabelInf->font();
    italic.setItalic(true);
    LabelInf->setFont(italic);
    LabelInf->setWordWrap(true);
    ButtonConnect = new QPushButton(Tr("Подключить"), this);
    ButtonOK = new QPushButton(Tr("OК"), this);
    ButtonCancel = new QPushButton(Tr("О&тмена"), this);
    ProgressBar = new QProgressBar(this);
    ProgressBar->setRange(0, 100);
    ProgressBar->hide();
    LabelProgress = new QLabel(this);

    connect(ButtonOK, &QPushButton::clicked, this, [this] { done(1); });
    connect(ButtonCancel, &QPushButton::clicked, this, [this] { done(2); });
}

QGroupBox* TPowerCalibrationForm::MakeMeterGroup(const std::vector<QWidget*>& extra)
{
    auto* group = new QGroupBox(Tr("Измеритель мощности"), this);
    auto* form = new QFormLayout(group);
    for (QWidget* w : extra) form->addRow(w);
    form->addRow(Tr("Статус:"), LabelStatus);
    form->addRow(Tr("Информация:"), LabelInf);
    form->addRow(ButtonConnect);
    return group;
}

void TPowerCalibrationForm::AddBottom(QVBoxLayout* layout)
{
    layout->addWidget(LabelProgress);
    auto* row = new QHBoxLayout;
    row->addWidget(ProgressBar, 1);
    row->addStretch(0);
    row->addWidget(ButtonOK);
    row->addWidget(ButtonCancel);
    layout->addLayout(row);
}

void TPowerCalibrationForm::reject()
{
    if (Calibrating()) return;  // Esc during a run: only "Прервать" stops it
    done(2);
}

void TPowerCalibrationForm::keyPressEvent(QKeyEvent* event)
{
    // The dialog has no default button: Return confirms a number typed in a field and does nothing more. Qt
    // would make the first button, "Подключить", the default, and the Return would let the power meter go. A
    // focused button takes its own Return before it comes here.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TPowerCalibrationForm::closeEvent(QCloseEvent* event)
{
    if (Calibrating()) {
        // The user's close (the title bar, Alt+F4) waits for the run. The program's own close as it ends (a
        // stop signal, its time is up) is no user's and must not keep it from ending: the dialog goes as
        // Cancel, and the plug-in's run ends on its own.
        if (event->spontaneous()) {
            event->ignore();
            return;
        }
        done(2);
        event->accept();
        return;
    }
    QDialog::closeEvent(event);
}

void TPowerCalibrationForm::ShowConnected(bool connected)
{
    ButtonConnect->setText(connected ? Tr("Отключить") : Tr("Подключить"));
    LabelStatus->setText(connected ? Tr("подключен") : Tr("не подключен"));
    if (!connected) LabelInf->setText("-");
}

void TPowerCalibrationForm::SetInfo(const std::string& text)
{
    LabelInf->setText(QString::fromStdString(text));
}

std::string TPowerCalibrationForm::GetInfo() const
{
    return LabelInf->text().toStdString();
}

void TPowerCalibrationForm::ApplyProgress(double fraction)
{
    switch (m_progress.SetProgress(fraction)) {
    case CPowerProgress::pcStarted:
        SV_ASSERT(m_pCurrentCalBtn, "TPowerCalibrationForm", "SetProgress");
        for (QWidget* w : m_vDisabled)
            if (w != m_pCurrentCalBtn) w->setEnabled(false);
        if (m_pCurrentCalBtn) m_pCurrentCalBtn->setText(Tr("Прервать"));
        break;
    case CPowerProgress::pcEnded:
        for (QWidget* w : m_vDisabled) w->setEnabled(true);
        if (m_pCurrentCalBtn) m_pCurrentCalBtn->setText(Tr("Калибровка"));
        m_pCurrentCalBtn = nullptr;
        break;
    case CPowerProgress::pcMoved:
        break;
    }
    ShowProgress();
}

void TPowerCalibrationForm::MoveProgress(double fraction)
{
    if (m_progress.Move(fraction)) ShowProgress();
}

void TPowerCalibrationForm::ShowProgress()
{
    ProgressBar->setVisible(m_progress.BarVisible());
    ProgressBar->setValue(m_progress.Bar());
    LabelProgress->setText(QString::fromStdString(m_progress.Text()));
}
