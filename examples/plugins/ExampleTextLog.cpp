// A text log: writes every packet of "in" to the event log and, with a host window, to a tool window. It
// counts what it received over all runs (its state in the profile).
#include <QPlainTextEdit>

#include "BasePlugin.h"
#include "Environment.h"
#include "Log.h"
#include "Packets.h"
#include "SvTexts.h"
#include "VersionInfo.h"
#include "XmlHelpers.h"

SARVENA_VERSION_INFO("1.0.0.0", "Пример: журнал");

class TExTextLog : public CExBasePlugin {
public:
    int Register(pugi::xml_node) override
    {
        CClassSet classes(CDoublePacket::Class());
        classes.Add(CStringPacket::Class());
        // The handler runs in the GUI thread: it may write to the tool window.
        RegisterInLinkPoint("in", classes, LP_DEFAULT, this, &TExTextLog::OnPacket, true);
        return 0;
    }
    int Initialize(IEnvironmentInterface* environment, pugi::xml_node) override
    {
        if (environment &&
            environment->CreateToolWindow(&m_window, GetParent(), "ExTextLog", "Журнал примера", 0, true, "") == 0 &&
            m_window && GetParent()) {
            m_text = new QPlainTextEdit();
            m_text->setReadOnly(true);
            m_window->SetContent(m_text);
        }
        return 0;
    }
    int Finalize() override
    {
        if (m_window && GetEnvironment()) GetEnvironment()->DestroyToolWindow(m_window);
        m_window = nullptr;
        m_text = nullptr;  // owned by the tool window
        return 0;
    }
    void OnPacket(ISubscriber* subscriber, CBasePacket*, bool& handled)
    {
        CBasePacket* p = subscriber->GetPacketCopyAndRelease();
        handled = true;
        if (!p) return;
        const std::string line = std::string(Name()) + ": " + GetPacketText(p);
        delete p;
        ++m_received;
        LogEvent(line);
        if (m_text) m_text->appendPlainText(QString::fromStdString(line));
    }
    int Serialize(pugi::xml_node element, const char*) override
    {
        AddAttribute(element, "received", m_received);
        return 0;
    }
    int Deserialize(pugi::xml_node element, const char*) override
    {
        m_received = GetNodeIntValue(element, "@received", m_received);
        return 0;
    }

private:
    IToolWindow* m_window = nullptr;
    QPlainTextEdit* m_text = nullptr;
    int m_received = 0;
};

NEXOLIN_PLUGIN_EXPORTS(TExTextLog, "TExTextLog")
