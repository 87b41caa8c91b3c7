#include "Journo.h"

#include <QApplication>
#include <QDockWidget>
#include <QEvent>
#include <QMetaObject>

#include <cstdlib>

#include <Assert.h>
#include <Catalogue.h>
#include <Environment.h>
#include <Log.h>
#include <MessageBox.h>
#include <Packets.h>
#include <SvFolders.h>
#include <SvTexts.h>
#include <XmlHelpers.h>

namespace {
// The worker's wait for events; a stop or a finalisation request wakes it sooner.
constexpr unsigned kWorkerWaitMs = 200;

void Centre(QWidget* window, const QWidget* host)
{
    const QRect h = host->geometry();
    window->move(h.left() + std::abs(h.width() / 2 - window->width() / 2),
                 h.top() + std::abs(h.height() / 2 - window->height() / 2));
}

// Centres a floating window over the main window once that is on the screen: before it is shown it has not
// its place and size yet, and the window manager may still move it after the show. The window follows the
// main window until that is first activated, the sign that it stands where it will stay.
class CCentreOnShow : public QObject {
public:
    CCentreOnShow(QWidget* window, QWidget* host) : QObject(window), m_window(window) { host->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!watched->isWidgetType()) return false;
        auto* host = static_cast<QWidget*>(watched);
        switch (event->type()) {
        case QEvent::Show: m_shown = true; break;
        case QEvent::Move:
        case QEvent::Resize:
            if (!m_shown) return false;
            break;
        case QEvent::WindowActivate:
            if (!m_shown) return false;
            host->removeEventFilter(this);
            deleteLater();
            break;
        default: return false;
        }
        Centre(m_window, host);
        return false;
    }

private:
    QWidget* m_window;  // the parent: outlives this
    bool m_shown = false;
};

void CentreOnceShown(QWidget* window, QWidget* host)
{
    if (host->isVisible())
        Centre(window, host);
    else
        new CCentreOnShow(window, host);
}
}  // namespace

TJourno::TJourno() = default;

TJourno::~TJourno()
{
    ThreadJoin();
    if (m_subscription) UnsubscribeLog(m_subscription);
}

int TJourno::Register(pugi::xml_node)
{
    RegisterInLinkPoint("event", CClassSet(CStringPacket::Class())
                                     .Add(CDoublePacket::Class())
                                     .Add(CDoubleMatrix::Class())
                                     .Add(CDoubleVector::Class()),
                        LP_DEFAULT);
    return 0;
}

int TJourno::Initialize(IEnvironmentInterface* environment, pugi::xml_node parameters)
{
    m_pEnvironment = environment;
    std::string dock, caption, shortcut;
    bool visible = false;
    long long fileSize = 0;
    m_fileName.clear();
    if (parameters) {
        dock = GetNodeStringValue(parameters, "@dock", "DockBottom");
        m_fileName = GetNodeStringValue(parameters, "@filename", "");
        caption = TrSarvena(GetNodeStringValue(parameters, "@caption", "Журнал событий"));
        shortcut = GetNodeStringValue(parameters, "@shortcut", "");
        visible = GetNodeBoolValue(parameters, "@visible", false);
        const double size = GetNodeDoubleValue(parameters, "@filesize", 0);
        fileSize = size >= 1 && size < 9e18 ? static_cast<long long>(size) : 0;
    }
    m_fileName = FormatPath(m_fileName);
    // A path that starts with an unknown folder word comes back as written (and is logged): never a file
    // named "[x]..." in whatever folder the program was started from.
    if (!m_fileName.empty() && m_fileName[0] == '[') m_fileName.clear();
    if (!m_fileName.empty()) {
        m_log = std::make_unique<CLogFile>(m_fileName, fileSize);
        if (!m_log->IsOpen()) LogEvent(m_log->Error());
    }

    IEnvironmentInterface* env = GetEnvironment();
    m_toolWindow = nullptr;
    if (!SV_ASSERT(env && env->CreateToolWindow(&m_toolWindow, nullptr, dock.c_str(), caption.c_str(), 0, visible,
                                                shortcut.c_str()) == 0,
                   "TJourno", "Initialize"))
        m_toolWindow = nullptr;
    // Widgets only where there is a GUI application (a headless host has none).
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        auto* frame = new TFrameLogger();
        m_frame = frame;
        frame->SetLogFileName(m_fileName);
        frame->OnExport = [this](const std::string& target) { OnExportLog(target); };
        if (m_toolWindow && m_toolWindow->GetWidget()) {
            m_toolWindow->SetContent(frame);
            QWidget* w = m_toolWindow->GetWidget();
            w->resize(450, 64);
            if (auto* d = qobject_cast<QDockWidget*>(w); d && dock.empty()) {
                d->setFloating(true);
                if (QWidget* host = GetParent()) CentreOnceShown(d, host);
            }
        }
    }
    SV_ASSERT((m_event = GetInLinkPoint("event")) != nullptr, "TJourno", "Initialize");
    if (m_event) m_event->SetEventHandler(this, &TJourno::StringEvent, true);

    {
        std::lock_guard<std::mutex> g(m_lock);
        m_stopState = 0;
    }
    m_showing->store(true);
    m_toWindow = std::make_shared<SWindowLines>();
    m_queue = std::make_shared<CJournoQueue>();
    // The subscription holds the queue; the unsubscription waits for calls under way, and the queue outlives them.
    m_subscription = SubscribeLog(
        [queue = m_queue](const std::string& text) { queue->Push(text); }, {kLogEventNormal, kLogEventService});
    ThreadStart();
    return 0;
}

bool TJourno::FinalisationRequested()
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_stopState != 0 || ThreadShouldStop();
}

bool TJourno::GetReadyFinalize()
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_stopState == 0) m_stopState = 1;
    }
    m_showing->store(false);  // from now on nothing more is shown
    if (m_queue) m_queue->Wake();
    std::lock_guard<std::mutex> g(m_lock);
    return !Active() || m_stopState == 2;
}

void TJourno::ThreadCycle()
{
    std::shared_ptr<CJournoQueue> queue = m_queue;
    if (!queue) {
        ThreadWaitStop(kWorkerWaitMs);
        return;
    }
    bool finished = false;
    {
        std::lock_guard<std::mutex> g(m_lock);
        finished = m_stopState == 2;
    }
    if (finished) {
        ThreadWaitStop(kWorkerWaitMs);  // nothing more to do until the stop
        return;
    }
    std::vector<std::string> batch;
    queue->TakeBatch(batch, kWorkerWaitMs);
    const bool finishing = FinalisationRequested();
    if (!batch.empty()) {
        if (m_log)
            for (const std::string& t : batch) m_log->AddDateTimeString(t);
        if (!finishing) Deliver(std::move(batch));
    }
    if (finishing) {
        std::lock_guard<std::mutex> g(m_lock);
        m_stopState = 2;
    }
}

void TJourno::Deliver(std::vector<std::string> batch)
{
    TFrameLogger* frame = m_frame.data();
    if (!frame) return;
    const std::shared_ptr<SWindowLines> box = m_toWindow;
    bool post = false;
    {
        std::lock_guard<std::mutex> g(box->lock);
        for (const std::string& t : batch)
            if (!t.empty()) box->lines.push_back(TFrameLogger::ShownPart(t));
        // The window would let the older ones go at once.
        const std::size_t keep = TFrameLogger::kMaxLines;
        if (box->lines.size() > keep)
            box->lines.erase(box->lines.begin(), box->lines.end() - static_cast<std::ptrdiff_t>(keep));
        post = !box->posted;
        box->posted = true;
    }
    if (!post) return;  // the call posted before takes these too
    // Posted, never sent: the worker goes on at once. A call left for a window that is gone is dropped
    // by Qt with the window; one that arrives after the finalisation request shows nothing.
    QMetaObject::invokeMethod(
        frame, [frame, showing = m_showing, box] {
            std::vector<std::string> lines;
            {
                std::lock_guard<std::mutex> g(box->lock);
                lines.swap(box->lines);
                box->posted = false;
            }
            if (showing->load()) frame->AddLines(lines);
        },
        Qt::QueuedConnection);
}

std::string TJourno::PacketText(const CBasePacket* packet)
{
    if (auto* s = dynamic_cast<const CStringPacket*>(packet)) return s->GetString();
    if (auto* d = dynamic_cast<const CDoublePacket*>(packet)) return CLogFile::FormatNumber(d->Value());
    return GetPacketText(packet);
}

void TJourno::StringEvent(ISubscriber*, CBasePacket* packet, bool&)
{
    if (!packet) return;
    const std::string text = PacketText(packet);
    if (m_frame) m_frame->AddLines({text}, true);
    if (m_log) m_log->AddDateTimeString(text);
}

void TJourno::OnExportLog(const std::string& target)
{
    if (!m_log || target.empty()) return;
    std::string error;
    if (m_log->CopyTo(target, &error)) return;
    const std::string text = std::string(TrSarvena("Не удалось экспортировать журнал")) + ": " + error;
    LogEvent(text);
    platform::MessageBox(text, TrSarvena("Ошибка"), platform::MB_OK | platform::MB_ICONERROR);
}

int TJourno::Finalize()
{
    if (m_subscription) UnsubscribeLog(m_subscription);
    m_subscription = 0;
    m_showing->store(false);
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_stopState == 0) m_stopState = 1;
    }
    if (m_queue) m_queue->Wake();
    if (!ThreadStop(1000)) LogEvent(TrSarvena("Поток журнала событий не завершился вовремя"));
    // What came after the worker's last pass still goes to the file.
    if (m_queue && m_log && !Active()) {
        std::vector<std::string> rest;
        m_queue->TakeBatch(rest, 0);
        for (const std::string& t : rest) m_log->AddDateTimeString(t);
    }
    if (m_event) m_event->SetEventHandler(InLinkEventHandler{}, true);
    if (Active()) return 0;  // a worker still running keeps what it uses until the module is destroyed
    delete m_frame.data();
    IEnvironmentInterface* env = GetEnvironment();
    if (m_toolWindow && env) env->DestroyToolWindow(m_toolWindow);
    m_toolWindow = nullptr;
    m_log.reset();
    // Events still queued for this module go with its queue.
    m_queue.reset();
    return 0;
}
