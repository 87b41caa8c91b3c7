#pragma once
// Drives a program's windows the way a user does, from inside its own event loop: each step waits until its
// condition holds (a message box is up, a window is shown), then acts with mouse and key events. A step that
// opens a modal dialog does not return until the dialog closes; the steps after it run from the dialog's
// nested loop all the same. A step that waits too long ends the loop with kTimedOut, so a program that never
// quits makes the test fail instead of hanging (SARVENA_UI_STEP_MS changes the limit, 10 s by default).
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

class CUiScript : public QObject {
public:
    static constexpr int kTimedOut = 99;

    CUiScript()
    {
        const char* limit = std::getenv("SARVENA_UI_STEP_MS");
        m_stepLimitMs = limit ? std::atoi(limit) : 10000;
        connect(&m_timer, &QTimer::timeout, this, [this] { Poll(); });
    }
    // A step: what it waits for, and what it does then.
    void Add(std::string name, std::function<bool()> ready, std::function<void()> act)
    {
        m_steps.push_back({std::move(name), std::move(ready), std::move(act)});
    }
    void Start()
    {
        m_clock.start();
        m_timer.start(5);
    }
    // Steps that have acted.
    size_t Done() const { return m_next; }
    bool Finished() const { return m_next == m_steps.size(); }
    // The step still waiting ("" when all have acted).
    std::string Waiting() const { return Finished() ? std::string() : m_steps[m_next].name; }

private:
    struct SStep {
        std::string name;
        std::function<bool()> ready;
        std::function<void()> act;
    };
    void Poll()
    {
        if (m_polling || Finished())
            return;
        m_polling = true;
        if (m_steps[m_next].ready()) {
            const size_t step = m_next++;
            m_clock.restart();
            m_polling = false;
            // Run apart from this timer: the act may open a dialog, and Qt does not fire a timer again from
            // the nested loop of its own handler.
            QTimer::singleShot(0, this, [this, step] { m_steps[step].act(); });
            return;
        }
        m_polling = false;
        if (m_clock.elapsed() > m_stepLimitMs) {
            m_timer.stop();
            QCoreApplication::exit(kTimedOut);
            for (QWidget* w : QApplication::topLevelWidgets())  // ends nested loops of dialogs as well
                if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible())
                    d->reject();
        }
    }

    std::vector<SStep> m_steps;
    size_t m_next = 0;
    bool m_polling = false;
    int m_stepLimitMs;
    QTimer m_timer;
    QElapsedTimer m_clock;
};

// The message box on top, when one is.
inline QMessageBox* ActiveBox()
{
    return qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
}

// Clicks a standard button of the message box on top.
inline void Answer(QMessageBox::StandardButton button)
{
    if (QMessageBox* box = ActiveBox())
        if (QAbstractButton* b = box->button(button))
            QTest::mouseClick(b, Qt::LeftButton);
}

// Types text as key presses; unlike QTest::keyClicks also letters outside ASCII.
inline void TypeText(QWidget* widget, const QString& text)
{
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}

// Types a file name into the file dialog on top and confirms it with Enter.
inline void TypeFileName(const QString& path)
{
    QWidget* dialog = QApplication::activeModalWidget();
    auto* edit = dialog ? dialog->findChild<QLineEdit*>("fileNameEdit") : nullptr;
    if (!edit)
        return;
    edit->setFocus();
    edit->selectAll();
    TypeText(edit, path);
    QTest::keyClick(edit, Qt::Key_Return);
}

}  // namespace testsupport
