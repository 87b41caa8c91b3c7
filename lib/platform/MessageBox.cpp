#include "MessageBox.h"
#include "GuiMessageBox.h"

#include <QApplication>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMessageBox>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>

#include "PlatformLog.h"

namespace platform {
namespace {

unsigned Buttons(unsigned flags)
{
    return flags & 0xF;
}

class CHeadlessMessageBox : public IMessageBoxService {
public:
    int Show(const std::string& text, const std::string& caption, unsigned flags) override
    {
        PlatformLog(caption + ": " + text);
        std::lock_guard<std::mutex> g(m_mutex);
        if (m_answers.empty()) return DefaultMessageBoxAnswer(flags);
        int a = m_answers.front();
        m_answers.pop_front();
        return a;
    }
    void ShowAsync(const std::string& text, const std::string& caption, unsigned) override
    {
        PlatformLog(caption + ": " + text);
    }
    void ShowAsyncAnswered(const std::string& text, const std::string& caption, unsigned flags,
                           std::function<void(int)> answered) override
    {
        const int answer = Show(text, caption, flags);  // logged there; the caller logs what it made of it
        if (answered) answered(answer);
    }
    void Push(int answer)
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_answers.push_back(answer);
    }
    void Clear()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_answers.clear();
    }

private:
    std::mutex m_mutex;
    std::deque<int> m_answers;
};

QMessageBox* MakeBox(const std::string& text, const std::string& caption, unsigned flags)
{
    QMessageBox::StandardButtons buttons;
    switch (Buttons(flags)) {
    case MB_OKCANCEL: buttons = QMessageBox::Ok | QMessageBox::Cancel; break;
    case MB_YESNOCANCEL: buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel; break;
    case MB_YESNO: buttons = QMessageBox::Yes | QMessageBox::No; break;
    default: buttons = QMessageBox::Ok; break;
    }
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (flags & 0xF0) {
    case MB_ICONERROR: icon = QMessageBox::Critical; break;
    case MB_ICONQUESTION: icon = QMessageBox::Question; break;
    case MB_ICONWARNING: icon = QMessageBox::Warning; break;
    case MB_ICONINFORMATION: icon = QMessageBox::Information; break;
    default: break;
    }
    auto* box = new QMessageBox(icon, QString::fromStdString(caption), QString::fromStdString(text), buttons);
    // A window manager cuts a title wider than its window: the box is made at least as wide as its caption
    // plus the frame's buttons (QMessageBox sizes itself by its text only; a spacer across its grid widens it).
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
        const int width = box->fontMetrics().horizontalAdvance(box->windowTitle()) * 3 / 2 + 100;
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                      grid->columnCount());
    }
    switch (DefaultMessageBoxAnswer(flags)) {
    case IDCANCEL: box->setDefaultButton(QMessageBox::Cancel); break;
    case IDYES: box->setDefaultButton(QMessageBox::Yes); break;
    case IDNO: box->setDefaultButton(QMessageBox::No); break;
    default: box->setDefaultButton(QMessageBox::Ok); break;
    }
    return box;
}

// The answer a box's button gives; a box closed otherwise answers with its default button.
int AnswerOf(int button, unsigned flags)
{
    switch (button) {
    case QMessageBox::Ok: return IDOK;
    case QMessageBox::Cancel: return IDCANCEL;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    default: return DefaultMessageBoxAnswer(flags);
    }
}

class CGuiMessageBox : public IMessageBoxService {
public:
    int Show(const std::string& text, const std::string& caption, unsigned flags) override
    {
        int result = DefaultMessageBoxAnswer(flags);
        auto run = [&] {
            QMessageBox* box = MakeBox(text, caption, flags);
            result = AnswerOf(box->exec(), flags);
            delete box;
        };
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) return result;
        if (app->thread() == QThread::currentThread())
            run();
        else  // widgets live in the GUI thread only; the caller waits for the user's answer there
            QMetaObject::invokeMethod(app, run, Qt::BlockingQueuedConnection);
        return result;
    }
    void ShowAsync(const std::string& text, const std::string& caption, unsigned flags) override
    {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) return;
        QMetaObject::invokeMethod(
            app,
            [text, caption, flags] {
                QMessageBox* box = MakeBox(text, caption, flags);
                box->setAttribute(Qt::WA_DeleteOnClose);
                box->setModal(false);
                box->show();
            },
            Qt::QueuedConnection);
    }
    void ShowAsyncAnswered(const std::string& text, const std::string& caption, unsigned flags,
                           std::function<void(int)> answered) override
    {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) return;
        QMetaObject::invokeMethod(
            app,
            [text, caption, flags, answered] {
                QMessageBox* box = MakeBox(text, caption, flags);
                box->setAttribute(Qt::WA_DeleteOnClose);
                box->setModal(false);
                QObject::connect(box, &QMessageBox::finished, box, [box, flags, answered] {
                    if (answered) answered(AnswerOf(box->standardButton(box->clickedButton()), flags));
                });
                box->show();
            },
            Qt::QueuedConnection);
    }
};

struct Registry {
    std::mutex mutex;
    std::shared_ptr<CHeadlessMessageBox> headless = std::make_shared<CHeadlessMessageBox>();
    std::shared_ptr<IMessageBoxService> current = headless;
};

Registry& Reg()
{
    static Registry* r = new Registry;  // used until process exit, also from threads that outlive statics
    return *r;
}

std::shared_ptr<IMessageBoxService> Current()
{
    std::lock_guard<std::mutex> g(Reg().mutex);
    return Reg().current;
}

}  // namespace

int DefaultMessageBoxAnswer(unsigned flags)
{
    int def = (flags & MB_DEFBUTTON3) ? 2 : (flags & MB_DEFBUTTON2) ? 1 : 0;  // index of the default button
    switch (Buttons(flags)) {
    case MB_OKCANCEL: return def >= 1 ? IDCANCEL : IDOK;
    case MB_YESNO: return def >= 1 ? IDNO : IDYES;
    case MB_YESNOCANCEL: return def == 2 ? IDCANCEL : def == 1 ? IDNO : IDYES;
    default: return IDOK;
    }
}

int MessageBox(const std::string& text, const std::string& caption, unsigned flags)
{
    return Current()->Show(text, caption, flags);  // no lock of ours is held while the box is up
}

void MessageBoxAsync(const std::string& text, const std::string& caption, unsigned flags)
{
    Current()->ShowAsync(text, caption, flags);
}

void MessageBoxAsync(const std::string& text, const std::string& caption, unsigned flags,
                     std::function<void(int)> answered)
{
    Current()->ShowAsyncAnswered(text, caption, flags, std::move(answered));
}

void AskToEndProgram(const std::string& text, const std::string& caption, unsigned flags, int exitCode,
                     const std::string& yesNote, const std::string& noNote)
{
    MessageBoxAsync(text, caption, flags, [exitCode, yesNote, noNote](int answer) {
        if (answer != IDYES) {
            PlatformLog(noNote);
            return;
        }
        PlatformLog(yesNote);
        std::fflush(nullptr);
        std::_Exit(exitCode);  // as the user asked: at once, whatever else runs
    });
}

void SetMessageBoxService(std::shared_ptr<IMessageBoxService> service)
{
    std::lock_guard<std::mutex> g(Reg().mutex);
    Reg().current = service ? std::move(service) : Reg().headless;
}

bool UseGuiMessageBoxes()
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
    const QString p = QGuiApplication::platformName();
    if (p == QLatin1String("offscreen") || p == QLatin1String("minimal")) return false;
    SetMessageBoxService(std::make_shared<CGuiMessageBox>());
    return true;
}

bool MessageBoxesLogged()
{
    std::lock_guard<std::mutex> g(Reg().mutex);
    return Reg().current == Reg().headless;
}

std::shared_ptr<IMessageBoxService> MakeGuiMessageBoxService()
{
    return std::make_shared<CGuiMessageBox>();
}

void PushMessageBoxAnswer(int answer)
{
    Reg().headless->Push(answer);
}

void ClearMessageBoxAnswers()
{
    Reg().headless->Clear();
}

}  // namespace platform
