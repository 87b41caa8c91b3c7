// A text log: writes every packet of "in" to the event log and, with a host window, to a tool window. It
// counts what it received over all runs (its state in the profile). With "@inputs" (names separated by
// commas) it has those inputs instead and each line names the input it came through, so that a scheme can
// give every sender an input of its own. An empty text says nothing and is not written.
#include <QPlainTextEdit>

#include <algorithm>
#include <string>
#include <vector>

#include "BasePlugin.h"
#include "Catalogue.h"
#include "Environment.h"
#include "FormatArgs.h"
#include "Log.h"
#include "Packets.h"
#include "ShownText.h"
#include "SvTexts.h"
#include "TextHelpers.h"
#include "VersionInfo.h"
#include "XmlHelpers.h"

SARVENA_VERSION_INFO("1.0.0.0", "Пример: журнал");

class TExTextLog : public CExBasePlugin {
public:
    static constexpr std::size_t kMaxInputs = 999;

    int Register(pugi::xml_node node) override
    {
        CClassSet classes(CDoublePacket::Class());
        classes.Add(CStringPacket::Class());
        std::vector<std::string> names;
        std::string list = GetNodeStringValue(node, "@inputs", "");
        m_named = !list.empty();
        std::size_t start = 0;
        for (; m_named && start <= list.size() && names.size() < kMaxInputs;) {
            const std::size_t end = std::min(list.find(',', start), list.size());
            std::string name = list.substr(start, end - start);
            name.erase(0, name.find_first_not_of(' '));
            name.erase(name.find_last_not_of(' ') + 1);
            if (!name.empty()) names.push_back(name);
            start = end + 1;
        }
        // Each input is an object of the scheme: a list of millions in a small scheme would take gigabytes.
        if (m_named && start <= list.size() && list.find_first_not_of(", ", start) != std::string::npos)
            LogEvent(FormatArgs(TrSarvena("%0: больше %1 входов, взяты первые %1"), Name(),
                                std::to_string(kMaxInputs).c_str()));
        if (names.empty()) names.push_back("in");
        // The handler runs in the GUI thread: it may write to the tool window.
        for (const std::string& name : names)
            RegisterInLinkPoint(name.c_str(), classes, LP_DEFAULT, this, &TExTextLog::OnPacket, true);
        return 0;
    }
    int Initialize(IEnvironmentInterface* environment, pugi::xml_node) override
    {
        if (environment &&
            environment->CreateToolWindow(&m_window, GetParent(), "ExTextLog", "Журнал примера", 0, true, "") == 0 &&
            m_window && GetParent()) {
            m_text = new QPlainTextEdit();
            m_text->setReadOnly(true);
            // The last lines only: a sender that never pauses (a counter at 1 ms) would grow the window's
            // memory without end over a long run. The event log keeps them all.
            m_text->setMaximumBlockCount(kShownLines);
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
        CInLinkPoint* input = subscriber->GetInLinkPoint();
        CBasePacket* p = subscriber->GetPacketCopyAndRelease();
        handled = true;
        if (!p) return;
        const std::string text = GetPacketText(p);
        const bool empty = dynamic_cast<CStringPacket*>(p) && text.empty();
        delete p;
        if (empty) return;
        std::string line = std::string(Name()) + ": ";
        if (m_named && input) line += std::string(input->Name()) + ": ";
        line += text;
        ++m_received;
        LogEvent(line);
        if (m_text) m_text->appendPlainText(QString::fromStdString(Shown(line)));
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
    static constexpr int kShownLines = 5000;
    // Characters of one line the window shows (the event log keeps it whole): the window lays out a line in
    // time that grows faster than its length, and a module named by 256 kB held it for minutes at each line.
    static constexpr std::size_t kMaxShownLine = 4000;

    static std::string Shown(const std::string& line) { return ShownText(line, kMaxShownLine); }

    IToolWindow* m_window = nullptr;
    QPlainTextEdit* m_text = nullptr;
    int m_received = 0;
    bool m_named = false;
};

NEXOLIN_PLUGIN_EXPORTS(TExTextLog, "TExTextLog")
