#pragma once
// The log view of the Journo tool window: a read-only memo of time-stamped lines, and beside it the
// buttons "Экспорт журнала в файл" and "Очистить окно журнала".
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <QWidget>

class QPlainTextEdit;
class QPushButton;

class TFrameLogger : public QWidget {
    Q_OBJECT
public:
    // Lines the memo keeps; older ones leave at the top.
    static constexpr int kMaxLines = 20000;
    // Characters of one event the memo shows (the file keeps it whole): the memo lays out a long line in time
    // that grows with the square of its length, and an event quoting a hostile file held the window for minutes.
    static constexpr std::size_t kMaxShownLine = 4000;

    explicit TFrameLogger(QWidget* parent = nullptr);

    // As much of an event's text as AddLines needs to show it the same way: the text, or its beginning when it
    // is longer than a shown line.
    static std::string ShownPart(const std::string& text);

    // "(" + time of day + ") " + text for each text; empty texts add nothing unless keepEmpty.
    void AddLines(const std::vector<std::string>& texts, bool keepEmpty = false);
    void Clear();
    QStringList Lines() const;

    // The log file's path (already expanded); empty: no log file, export does nothing.
    void SetLogFileName(const std::string& path) { m_fileName = path; }
    const std::string& LogFileName() const { return m_fileName; }
    // Bound by the module: copies the log file to the chosen path.
    std::function<void(const std::string& target)> OnExport;
    // Asks for the export target; the default is a save dialog. Tests put their own answer in its place.
    std::function<std::string(const std::string& proposed)> AskTarget;

    // The path the save dialog proposes: the user-files folder joined with the log file's own name.
    std::string ProposedExportPath() const;

    QPlainTextEdit* Memo = nullptr;
    QPushButton* ButtonExport = nullptr;
    QPushButton* ButtonClear = nullptr;

private:
    void ButtonExportClick();

    std::string m_fileName;
};
