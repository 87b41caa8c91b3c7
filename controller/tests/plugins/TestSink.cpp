// A sink: takes the numbers of "in" (and texts of "text") in its handler, or in Process with @nohandler;
// @gui runs the handler in the GUI thread, @throw makes the first delivery throw, @pump (ms) makes each
// delivery in the GUI thread run the host's messages for that long, as a module's modal wait does (with @loop,
// from a timer just after the delivery, in a QEventLoop of its own, as a module's wait begun from a menu or a
// timer does). Its state
// reports the count, the sum, the values in order, the DoProcess calls and the thread of the last handler call.
#include <chrono>
#include <stdexcept>
#include <thread>

#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include "Environment.h"
#include "MessageWindow.h"

#include "TestModule.h"
#include "VersionInfo.h"

SARVENA_VERSION_INFO("2.0", "Тестовый приёмник");

class TTestSink : public TTracedModule {
public:
    int Register(pugi::xml_node parameters) override
    {
        m_throw = GetNodeBoolValue(parameters, "@throw");
        m_serialize = !GetNodeBoolValue(parameters, "@noserialize");
        m_ready = GetNodeBoolValue(parameters, "@ready", true);
        m_pumpMs = GetNodeIntValue(parameters, "@pump", 0);
        m_ownLoop = GetNodeBoolValue(parameters, "@loop");
        const bool gui = GetNodeBoolValue(parameters, "@gui");
        if (GetNodeBoolValue(parameters, "@nohandler")) {
            m_in = RegisterInLinkPoint("in", NumberClasses());
            m_text = RegisterInLinkPoint("text", CClassSet(CStringPacket::Class()));
        } else {
            m_in = RegisterInLinkPoint("in", NumberClasses(), LP_DEFAULT, this, &TTestSink::OnData, gui);
            m_text = RegisterInLinkPoint("text", CClassSet(CStringPacket::Class()), LP_DEFAULT, this, &TTestSink::OnData, gui);
        }
        return 0;
    }
    void OnData(ISubscriber* subscriber, CBasePacket*, bool& handled)
    {
        {
            std::lock_guard<std::mutex> g(m_lock);
            if (m_throw) {
                m_throw = false;
                throw std::runtime_error("handler failed");
            }
        }
        Take(subscriber->GetPacketCopyAndRelease());
        handled = true;
        if (m_pumpMs > 0 && m_in->EventUseGuiThread()) {
            if (m_ownLoop)
                QTimer::singleShot(0, &m_context, [this] { Pump(); });
            else
                Pump();
        }
    }
    ~TTestSink() override
    {
        // Taken down from inside its own wait: the wait would return into freed memory.
        if (m_pumping) Trace("destroyed while pumping");
        if (m_alive) *m_alive = false;
    }
    int Process() override
    {
        {
            std::lock_guard<std::mutex> g(m_lock);
            ++m_process;
        }
        if (!m_in->EventAssigned()) {
            while (m_in->GetPacketReady()) Take(m_in->GetPacketCopyAndRelease());
            while (m_text->GetPacketReady()) Take(m_text->GetPacketCopyAndRelease());
        }
        return 0;
    }
    int Serialize(pugi::xml_node element, const char*) override
    {
        if (!m_serialize) return -1;
        std::lock_guard<std::mutex> g(m_lock);
        AddAttribute(element, "count", m_count);
        AddAttribute(element, "sum", m_sum);
        AddAttribute(element, "values", m_values);
        AddAttribute(element, "process", m_process);
        AddAttribute(element, "thread", m_thread);
        return 0;
    }

private:
    void Pump()
    {
        bool alive = true;
        m_alive = &alive;
        m_pumping = true;
        Trace("pump");
        if (m_ownLoop) {
            QEventLoop loop;
            platform::SingleShotOwned(&loop, m_pumpMs, [&loop] { loop.quit(); });
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_ownLoop ? 0 : m_pumpMs);
        while (alive && std::chrono::steady_clock::now() < end) {
            ProcessHostMessages(GetEnvironment());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!alive) return;
        m_pumping = false;
        m_alive = nullptr;
        Trace("pumped");
    }
    void Take(CBasePacket* p)
    {
        if (!p) return;
        std::lock_guard<std::mutex> g(m_lock);
        double v = 0;
        if (auto* d = dynamic_cast<CDoublePacket*>(p))
            v = d->Value();
        else if (auto* vec = dynamic_cast<CDoubleVector*>(p))
            v = vec->Size() ? vec->GetValue(0) : 0.0;
        else if (auto* s = dynamic_cast<CStringPacket*>(p))
            v = static_cast<double>(s->GetString().size());
        delete p;
        ++m_count;
        m_sum += v;
        if (m_values.size() < 4000) m_values += (m_values.empty() ? "" : ",") + std::to_string(static_cast<long long>(v));
        m_thread = ThreadTag();
    }

    std::mutex m_lock;
    CInLinkPoint* m_in = nullptr;
    CInLinkPoint* m_text = nullptr;
    bool m_throw = false;
    bool m_serialize = true;
    int m_pumpMs = 0;
    bool m_ownLoop = false;
    QObject m_context;  // the timer that starts a wait of its own goes with the module
    bool m_pumping = false;
    bool* m_alive = nullptr;
    int m_count = 0;
    double m_sum = 0;
    int m_process = 0;
    std::string m_values;
    std::string m_thread;
};

NEXOLIN_PLUGIN_EXPORTS(TTestSink, "TTestSink")
