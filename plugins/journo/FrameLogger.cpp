/*
 * Builds the log view: a read-only memo capped at kMaxLines lines, beside a narrow panel holding
 * an export button and a clear button. AddLines stamps each text with the time of day, escapes and
 * shortens it, and appends a whole batch at once. ShownPart lets a caller cut a text down to what
 * AddLines would show before handing it over. Export gets a target from AskTarget or a save dialog
 * and passes it to OnExport, and does nothing without a log file name.
 */
#include "FrameLogger.h"

#include <FileDialogs.h>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QStyle>
#include <QTime>
#include <QVBoxLayout>

#include <Catalogue.h>
#include <LogFile.h>
#include <OltBitBtn.h>
#include <ShownText.h>
#include <SvFolders.h>
#include <TextHelpers.h>
#include <TranslateComponent.h>

TFrameLogger::TFrameLogger(QWidget* parent) : QWidget(parent)
{
    setObjectName("FrameLogger");
    resize(443, 64);
    Memo = new QPlainTextEdit(this);
    Memo->setObjectName("Memo");
    Memo->setReadOnly(true);
    Memo->setFrameShape(QFrame::NoFrame);
    Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Once the memo holds more than kMaxLines blocks, the oldest are removed from the top.
    Memo->setMaximumBlockCount(kMaxLines);
    auto* panel = new QWidget(this);
    panel->setObjectName("Panel1");
    panel->setFixedWidth(34);
    ButtonExport = new TOltBitBtn(style()->standardIcon(QStyle::SP_DialogSaveButton), QString(), panel);
    ButtonExport->setObjectName("ButtonExport");
    ButtonExport->setToolTip(QString::fromUtf8("Экспорт журнала в файл"));
    ButtonClear = new TOltBitBtn(style()->standardIcon(QStyle::SP_DialogResetButton), QString(), panel);
    ButtonClear->setObjectName("OltBitBtn1");
    ButtonClear->setToolTip(QString::fromUtf8("Очистить окно журнала"));
    for (QPushButton* b : {ButtonExport, ButtonClear}) b->setFixedSize(25, 25);
    ButtonExport->move(4, 4);
    ButtonClear->move(4, 32);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Memo, 1);
    layout->addWidget(panel);
    connect(ButtonClear, &QPushButton::clicked, this, [this] { Clear(); });
    connect(ButtonExport, &QPushButton::clicked, this, [this] { ButtonExportClick(); });
    TranslateComponent(this, kDomainSarvena);
}

void TFrameLogger::AddLines(const std::vector<std::string>& texts, bool keepEmpty)
{
    // The time is read once, so every line of one batch carries the same stamp, such as
    // "(14:03:07) ".
    const QString stamp = "(" + QTime::currentTime().toString("HH:mm:ss") + ") ";
    QString block;
    int n = 0;
    for (const std::string& t : texts) {
        // With keepEmpty an empty text still makes a line holding only its stamp.
        if (t.empty() && !keepEmpty) continue;
        // n counts the lines written, so a separator goes only between lines and never before the
        // first.
        if (n++) block += '\n';
        block += stamp;
        // One line per event here as in the file: line breaks and control characters are shown escaped.
        std::string line = CLogFile::Escape(t);
        line = ShownText(line, kMaxShownLine);
        block += QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
    }
    // With nothing written, for an empty vector or only skipped empty texts, no blank line is
    // appended.
    if (n) Memo->appendPlainText(block);  // one append for a whole batch
}

std::string TFrameLogger::ShownPart(const std::string& text)
{
    // Escaping only lengthens a text and cutting keeps whole characters, so one character beyond the shown
    // line still gives the same cut and its mark.
    return text.size() <= kMaxShownLine + 1 ? text : Utf8Left(text, kMaxShownLine + 1);
}

void TFrameLogger::Clear()
{
    Memo->clear();
}

QStringList TFrameLogger::Lines() const
{
    const QString all = Memo->toPlainText();
    // Splitting an empty text would give one empty string; an empty memo yields an empty list
    // instead.
    return all.isEmpty() ? QStringList() : all.split('\n');
}

std::string TFrameLogger::ProposedExportPath() const
{
    const auto slash = m_fileName.find_last_of('/');
    // A log file path "/logs/a.log" proposes "a.log" in the user-files folder; a name without a
    // slash is used whole.
    const std::string name = slash == std::string::npos ? m_fileName : m_fileName.substr(slash + 1);
    return GetSVDir(SVD_USER_FILES) + "/" + name;
}

void TFrameLogger::ButtonExportClick()
{
    if (m_fileName.empty()) return;
    const std::string proposed = ProposedExportPath();
    std::string target;
    if (AskTarget) {
        // AskTarget replaces the dialog entirely, and its empty answer cancels the export.
        target = AskTarget(proposed);
    } else {
        platform::CFileDialog dialog(this);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setNameFilter(QString::fromUtf8(TrSarvena("Файл журнала (*.log)")));
        dialog.setDefaultSuffix("log");
        dialog.selectFile(QString::fromStdString(proposed));
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            target = dialog.selectedFiles().first().toStdString();
    }
    // An empty target (cancelled dialog) or an unbound OnExport exports nothing.
    if (!target.empty() && OnExport) OnExport(target);
}
