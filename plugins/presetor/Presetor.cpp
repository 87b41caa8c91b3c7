#include "Presetor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <Assert.h>
#include <Catalogue.h>
#include <DeviceIDs.h>
#include <Environment.h>
#include <FormatArgs.h>
#include <Log.h>
#include <MessageBox.h>
#include <PluginServices.h>
#include <SvTexts.h>
#include <TextHelpers.h>
#include <XmlHelpers.h>

#include "CommandConstPropertyToolWindow.h"
#include "CommandConst_COM.h"

using namespace presetor;

namespace {

constexpr const char* kClass = "TPresetor";
constexpr int kMaxCount = 999;

const char* TextNotConnected()
{
    return TrSarvena("не осуществлено подключение к прибору");
}
const char* TextMeasuring()
{
    return TrSarvena("производится измерение");
}
const char* TextNoOption()
{
    return TrSarvena("отсутствует поддержка опции");
}

void Report(const char* method, const char* expression, int line, const char* module)
{
    PAssertFunction(__DATE__, "Presetor", kClass, method, expression, line, module);
}

bool IsAnswerCommand(int command)
{
    return command == MI_SET || command == MI_GET || command == MI_WRITE;
}

bool InGuiThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && app->thread() == QThread::currentThread();
}

// BasicLockable over the module's recursive lock, for the condition variable.
struct SModuleLock {
    CSafeObject& o;
    void lock() { o.Lock(); }
    void unlock() { o.Unlock(); }
};

}  // namespace

TPresetor::TPresetor() : m_self(std::make_shared<TPresetor*>(this)) {}

TPresetor::~TPresetor()
{
    // A module deleted without Finalize (its scheme closed before the start) still cuts off the scripts that
    // hold its automation object.
    DetachAutomation();
}

// ---------------------------------------------------------------------------------------------------------
// Life cycle

void TPresetor::ReadCount(pugi::xml_node node, const char* path, int& value)
{
    const double v = GetNodeDoubleValue(node, path, double(value));
    if (!(v >= 0 && v <= kMaxCount)) {
        value = v > kMaxCount ? kMaxCount : 0;
        // A mistake in the scheme, not in the program: one plain line naming the module and the text.
        LogEvent(FormatArgs(TrSarvena("%0: неверное число %1 (\"%2\"); берётся %3"), Name(), path + 1,
                            node.attribute(path + 1).value(), std::to_string(value).c_str()));
        return;
    }
    value = static_cast<int>(v);
}

int TPresetor::Register(pugi::xml_node node)
{
    m_nOutputs = m_nInputs = 3;
    m_dGetCount = 0;
    RegisterInLinkPoint("command", CClassSet(CDevCommand::Class()));
    RegisterOutLinkPoint("command", CClassSet(CDevCommand::Class()));
    RegisterOutLinkPoint("status", CClassSet(CStringPacket::Class()).Add(CDoublePacket::Class()));
    RegisterInLinkPoint("update", CClassSet(CDevCommand::Class())
                                      .Add(CDoubleMatrix::Class())
                                      .Add(CDoubleVector::Class())
                                      .Add(CStringPacket::Class())
                                      .Add(CDoublePacket::Class()));
    RegisterInLinkPoint("active", CClassSet(CDoublePacket::Class()));
    const std::string command = GetNodeStringValue(node, "@command", "MI_SET");
    m_CID = GetCommandID(command);
    if (m_CID == -1)
        Report("Register", "(CID = GetCommandID(sCommand.c_str()))!=-1\n(Неизвестная команда)", __LINE__, Name());
    if (m_CID == MI_GET) RegisterInLinkPoint("interval", CClassSet(CDoublePacket::Class()));
    if (node) {
        if (GetNodeBoolValue(node, "@hide_ports", false)) {
            m_nOutputs = m_nInputs = 0;
        } else {
            ReadCount(node, "@get_count", m_dGetCount);
            m_nInputs = m_dGetCount >= 1 ? m_dGetCount : 1;
            ReadCount(node, "@count", m_nInputs);
            m_nOutputs = static_cast<int>(std::min<std::size_t>(kMaxCount, std::distance(
                                                                                node.children("element").begin(),
                                                                                node.children("element").end())));
            ReadCount(node, "@ocount", m_nOutputs);
        }
    }
    for (int j = 1; j <= m_nOutputs; ++j)
        RegisterOutLinkPoint(("value" + stdex::itos(j, 10)).c_str(), CClassSet(CDoublePacket::Class()));
    for (int j = 1; j <= m_nInputs; ++j)
        RegisterInLinkPoint(("value" + stdex::itos(j, 10)).c_str(), CClassSet(CDoublePacket::Class()));
    return SVA_OK;
}

int TPresetor::Initialize(IEnvironmentInterface* environment, pugi::xml_node node)
{
    (void)environment;
    RegisterOptionSubcriber(this);
    std::vector<std::string> notes;  // logged once the lock is let go
    // The window registry is never called under the module lock (its refreshes take them the other way).
    SModuleLock ml{*this};
    std::unique_lock<SModuleLock> lock(ml);
    m_bOptionOn = false;
    m_bActive = true;
    m_bInitSend = true;
    m_pLastAnswer.reset();
    m_pPendingWrite.reset();
    m_nWritesInFlight = 0;
    m_bUnsentEdit = false;
    m_bPollDue = m_bReadyToPoll = m_bFinalizing = false;
    m_nStatusMode = 0;
    m_nNextDepended = 0;
    m_vPendingOutputs.clear();
    m_vPendingOutputs.resize(static_cast<std::size_t>(m_nOutputs));
    m_vOutputs.assign(static_cast<std::size_t>(m_nOutputs), nullptr);
    m_vInputs.assign(static_cast<std::size_t>(m_nInputs), nullptr);
    const std::string name = Name();
    const std::size_t dot = name.rfind('.');
    m_sGroup = dot == std::string::npos ? name : name.substr(dot + 1);

    m_pCmdIn = GetInLinkPoint("command");
    m_pCmdOut = GetOutLinkPoint("command");
    SV_PASSERT(m_pCmdIn != nullptr, kClass, "Initialize", Name());
    SV_PASSERT(m_pCmdOut != nullptr, kClass, "Initialize", Name());
    m_pStatusOut = GetOutLinkPoint("status");
    m_pActiveIn = GetInLinkPoint("active");
    if (SV_PASSERT(m_pActiveIn != nullptr, kClass, "Initialize", Name()))
        m_pActiveIn->SetEventHandler(this, &TPresetor::ActivateEvent, true);
    m_bActiveLinked = m_pActiveIn && m_pActiveIn->IsLinked();
    m_bActive = !m_bActiveLinked;
    for (int j = 0; j < m_nOutputs; ++j) {
        m_vOutputs[j] = GetOutLinkPoint("value" + stdex::itos(j + 1, 10));
        SV_PASSERT(m_vOutputs[j] != nullptr, kClass, "Initialize", Name());
    }
    for (int j = 0; j < m_nInputs; ++j) {
        m_vInputs[j] = GetInLinkPoint("value" + stdex::itos(j + 1, 10));
        SV_PASSERT(m_vInputs[j] != nullptr, kClass, "Initialize", Name());
    }
    m_bInitialSendPending = true;
    m_bConnected = false;
    m_pToolWin = nullptr;
    if (!node) {
        Report("Initialize", "1==0", __LINE__, Name());
        return SVA_OK;
    }
    m_bLockOnRun = GetNodeBoolValue(node, "@lockonrun", false);
    m_bLockIgnored = GetNodeBoolValue(node, "@lockignored", false);
    const bool visible = GetNodeBoolValue(node, "@visible", true);
    m_sGroup = GetNodeStringValue(node, "@group", "");
    m_bInitSend = GetNodeBoolValue(node, "@initsend", true);
    m_nStatusMode = GetNodeStringValue(node, "@status_mode", "string") == "string" ? 0 : 1;
    m_sOption = GetNodeStringValue(node, "@option", "");
    const double timeout = GetNodeDoubleValue(node, "@validate_timeout", 10000);
    if (timeout >= 0 && timeout <= 600000) m_validateTimeoutMs.store(static_cast<unsigned>(timeout));
    if (m_sOption.empty())
        m_bOptionOn = true;
    else if (m_sOption[0] == '!')
        m_bOptionOn = !GetOption(m_sOption.substr(1));
    else
        m_bOptionOn = GetOption(m_sOption);

    const bool control = GetNodeBoolValue(node, "@control", false);
    lock.unlock();
    if (control) {
        const std::string dock = GetNodeStringValue(node, "@dock", "DockRight");
        const std::string caption = TrSarvena(GetNodeStringValue(node, "@caption", "Параметр прибора"));
        const int row = GetNodeIntValue(node, "@row", 0);
        const std::string dockText = SubstituteTags(dock, name + "1");
        if (dockText == dock && dock.find("%name%") != std::string::npos && name.size() + 1 > 6)
            LogEvent(FormatArgs(TrSarvena("%0: имя панели с подстановками длиннее допустимого (%1 байт); взято как написано"),
                                Name(), std::to_string(kMaxTagGrowth).c_str()));
        const std::string windowName = ReplaceString(name + "1", ".", "___");
        if (m_sGroup.empty()) m_sGroup = m_bActiveLinked ? name.substr(dot == std::string::npos ? 0 : dot + 1) : name;
        if (IsRegistered(windowName)) {
            RegisterController(windowName, this, nullptr);
            m_pWindow = dynamic_cast<TCommandConstPropertyToolWindow*>(GetPropToolWin(windowName));
        } else {
            m_pWindow = new TCommandConstPropertyToolWindow();
            const int r = m_pWindow->CreateToolWin(GetParent(), windowName, dockText, caption, row);
            if (r != SVA_OK)
                LogEvent(FormatArgs("%0: окно параметров не создано (%1)", Name(), GetErrorDescription(r).c_str()));
            RegisterController(windowName, this, m_pWindow);
        }
        m_pToolWin = m_pWindow ? m_pWindow->GetToolWin() : nullptr;
        if (SV_PASSERT(m_pToolWin != nullptr, kClass, "Initialize", Name())) m_pToolWin->SetVisible(visible);
    }
    lock.lock();

    const std::string command = GetNodeStringValue(node, "@command", "MI_SET");
    m_CID = GetCommandID(command);
    if (m_CID == -1)
        Report("Initialize", "(CID = GetCommandID(sCommand.c_str()))!=-1\n(Неизвестная команда)", __LINE__, Name());
    if (m_CID == MI_GET) {
        if (CInLinkPoint* interval = GetInLinkPoint("interval"); interval && interval->IsLinked())
            interval->SetEventHandler(this, &TPresetor::IntervalEvent, true);
        m_pTimer = new QTimer();
        m_pTimer->setInterval(0);
        std::weak_ptr<TPresetor*> self = m_self;
        QObject::connect(m_pTimer, &QTimer::timeout, [self] {
            if (auto s = self.lock()) (*s)->TimerExecute();
        });
    }
    const std::string parameter = GetNodeStringValue(node, "@parameter", "");
    m_PID = -1;
    if (!parameter.empty()) {
        m_PID = GetParameterID(parameter);
        if (m_PID == -1)
            Report("Initialize", "(PID = GetParameterID(sParameter.c_str()))!=-1\n(Неизвестный параметр)", __LINE__,
                   Name());
    }
    m_Depended.clear();
    const std::string depended = GetNodeStringValue(node, "@depended", "");
    if (!depended.empty()) {
        // Read in one pass; each name kept costs a device read after every write, so no more are kept than
        // a module has elements. Unknown names and those left out are said once each, with their count.
        std::size_t unknown = 0, leftOut = 0;
        std::string firstUnknown;
        ForEachField(depended, ' ', [&](std::string_view field) {
            const int id = GetParameterID(std::string(field));
            if (id < 0 || id > 0xFFFF) {
                if (unknown++ == 0) firstUnknown = Utf8Left(std::string(field.substr(0, 256)), 64);
            } else if (m_Depended.size() < std::size_t(kMaxCount)) {
                m_Depended.push_back(static_cast<std::uint16_t>(id));
            } else {
                ++leftOut;
            }
            return true;
        });
        if (unknown > 0)
            notes.push_back(FormatArgs(TrSarvena("%0: неизвестных зависимых параметров: %1 (первый: \"%2\"); они не "
                                                 "читаются"),
                                       Name(), std::to_string(unknown).c_str(), firstUnknown.c_str()));
        if (leftOut > 0)
            notes.push_back(FormatArgs(TrSarvena("%0: больше %1 зависимых параметров, остальные (%2) не читаются"),
                                       Name(), std::to_string(kMaxCount).c_str(), std::to_string(leftOut).c_str()));
    }
    m_nNextDepended = static_cast<int>(m_Depended.size());
    if (CInLinkPoint* update = GetInLinkPoint("update"); update && update->IsLinked())
        update->SetEventHandler(this, &TPresetor::UpdateEvent, true);
    m_nBase = TruncToInt32(GetNodeDoubleValue(node, "@base", 0));
    m_nFract = TruncToInt32(GetNodeDoubleValue(node, "@fract", 0));
    if (m_PID != -1) {
        // The default 0 makes a packet the device plug-in cannot read: said once here, not per packet.
        std::string missing;
        for (const char* a : {"base", "fract"})
            if (node.attribute(a).empty()) missing += std::string(missing.empty() ? "" : ", ") + a;
        if (!missing.empty())
            notes.push_back(FormatArgs(TrSarvena("%0: не заданы настройки %1 (берётся 0): пакеты параметра будут "
                                                 "неверной структуры, прибор их не примет"),
                                       Name(), missing.c_str()));
    }
    m_bNanInputReported = false;

    m_Elements.clear();
    const bool buildControls = m_pWindow && m_pWindow->GetControlCount() == 0;
    int position = 0;
    // Mistakes of the scheme's elements: one plain line for each kind, however many elements have it.
    struct SMistake {
        int count = 0;
        int first = 0;
        std::string text;
        void Note(int position, const char* value)
        {
            if (count++ == 0) {
                first = position + 1;
                text = value;
            }
        }
    } badValue, badElement, badMultiplier;
    // The window is told of its new controls once, not once for each.
    std::optional<CPropertyToolWindow::CChangeBatch> batch;
    if (buildControls) batch.emplace(*m_pWindow);
    for (pugi::xml_node e : node.children("element")) {
        // Each element shown is a row of the window (some hundred kB of widgets): no more rows are made than
        // the elements' numbers go to.
        if (buildControls && position == kMaxCount)
            notes.push_back(FormatArgs(TrSarvena("%0: больше %1 элементов, окно показывает первые %1"), Name(),
                                       std::to_string(kMaxCount).c_str()));
        if (buildControls && position < kMaxCount) m_pWindow->CreateControls(e);
        SControlParam p;
        p.value = p.initValue = GetNodeDoubleValue(e, "@value", 0);
        if (!std::isfinite(p.value)) {
            badValue.Note(position, e.attribute("value").value());
            p.value = p.initValue = 0;
        }
        const std::string mask = GetNodeStringValue(e, "@mask", "");
        p.mask = mask.empty() ? -1 : ParseInteger(mask);
        const double element = GetNodeDoubleValue(e, "@element", position);
        p.element = TruncToInt32(element);
        // Negative: it would write outside the packet; 999 and more: the packet holds a value for every index
        // up to the largest, and a damaged index would make it huge. Such an element is not sent.
        if (!(p.element >= 0) || p.element >= kMaxCount) {
            badElement.Note(position, e.attribute("element").value());
            p.element = -1;
        }
        p.multiplier = GetNodeDoubleValue(e, "@multiplier", 1);
        if (!(p.multiplier != 0) || !std::isfinite(p.multiplier)) {
            badMultiplier.Note(position, e.attribute("multiplier").value());
            p.multiplier = 1;
        }
        p.edit = GetNodeBoolValue(e, "@edit", true);
        p.readOnly = GetNodeBoolValue(e, "@readonly", false);
        p.fsm = std::clamp(TruncToInt32(GetNodeDoubleValue(e, "@fsm", 0)), -30, 30);
        p.button = GetNodeStringValue(e, "@type", "") == "button";
        p.store = GetNodeBoolValue(e, "@store", true);
        p.isSigned = GetNodeBoolValue(e, "@signed", false);
        p.step = std::pow(10.0, p.fsm);
        p.percent = false;
        m_Elements.push_back(p);
        ++position;
    }
    batch.reset();
    if (badValue.count == 1)
        notes.push_back(FormatArgs(TrSarvena("%0: значение элемента %1 (\"%2\") не число; берётся 0"), Name(),
                                   std::to_string(badValue.first).c_str(), badValue.text.c_str()));
    else if (badValue.count > 1)
        notes.push_back(FormatArgs(TrSarvena("%0: значения %1 элементов не числа (первый: элемент %2, \"%3\"); берётся 0"),
                                   Name(), std::to_string(badValue.count).c_str(),
                                   std::to_string(badValue.first).c_str(), badValue.text.c_str()));
    if (badElement.count > 0)
        notes.push_back(FormatArgs(TrSarvena("%0: номер element вне пределов 0…998 у %1 элементов (первый: элемент %2, "
                                             "\"%3\"); они не передаются"),
                                   Name(), std::to_string(badElement.count).c_str(),
                                   std::to_string(badElement.first).c_str(), badElement.text.c_str()));
    if (badMultiplier.count > 0)
        notes.push_back(FormatArgs(TrSarvena("%0: множитель равен 0 или не число у %1 элементов (первый: элемент %2, "
                                             "\"%3\"); берётся 1"),
                                   Name(), std::to_string(badMultiplier.count).c_str(),
                                   std::to_string(badMultiplier.first).c_str(), badMultiplier.text.c_str()));
    const double defaultFlagA =
        (m_CID == MI_GET && m_dGetCount != 0) ? double(m_dGetCount) : double(ElementCount(m_Elements));
    m_FlagA = static_cast<std::uint8_t>(TruncToInt32(GetNodeDoubleValue(node, "@flaga", defaultFlagA)) & 0xFF);
    // Before the first answer or profile the values are the scheme's, not the device's.
    m_bValidated = false;

    if (m_pToolWin) {
        if (m_pCmdIn) m_pCmdIn->SetEventHandler(this, &TPresetor::InputCommand, true);
        if (m_pCmdIn && !m_pCmdIn->IsLinked() && !parameter.empty())
            m_sStatus = TrSarvena("функция не поддерживается");
        else if (m_pCmdIn && m_pCmdIn->IsLinked())
            m_sStatus = TextNotConnected();
        else
            m_sStatus.clear();
    }
    const bool activate = m_pWindow && ActivationState();
    const bool hasWindow = m_pWindow != nullptr;
    lock.unlock();
    for (const std::string& n : notes) LogEvent(n);
    if (hasWindow) ActivateController(this, activate);
    return SVA_OK;
}

int TPresetor::Serialize(pugi::xml_node element, const char* name)
{
    if (name && *name && std::strcmp(name, "params") != 0) return SVA_OK;
    CSafeLock lock(*this);
    for (std::size_t i = 0; i < m_Elements.size(); ++i) {
        const SControlParam& e = m_Elements[i];
        pugi::xml_node n = AddElement(element, "element");
        AddAttribute(n, "id", static_cast<int>(i + 1));
        if (e.store) AddAttribute(n, "value", e.button ? 0.0 : e.value);
        if (m_pToolWin) {
            AddAttribute(n, "step", e.step);
            AddAttribute(n, "percent", e.percent);
        }
    }
    return SVA_OK;
}

int TPresetor::Deserialize(pugi::xml_node element, const char* name)
{
    if (name && *name && std::strcmp(name, "params") != 0) return SVA_OK;
    {
        CSafeLock lock(*this);
        if (element && element.child("element")) {
            m_bValidated = true;
            std::size_t i = 0;
            for (pugi::xml_node n : element.children("element")) {
                if (i >= m_Elements.size()) break;
                SControlParam& e = m_Elements[i++];
                if (e.store) {
                    // A damaged profile value (no number, NaN, infinite) is not taken: the element keeps its
                    // value rather than sending the device 0. A value left out is 0.
                    const std::string text = n.attribute("value").value();
                    const bool given = text.find_first_not_of(" \t\r\n") != std::string::npos;
                    const double v = given ? GetNodeDoubleValue(n, "@value", NAN) : 0.0;
                    if (std::isfinite(v)) e.value = v;
                } else {
                    e.value = e.initValue;
                }
                double step = GetNodeDoubleValue(n, "@step", -1);
                if (!(step >= 0) || !std::isfinite(step)) step = GetNodeDoubleValue(n, "@increment", -1);
                if (!(step >= 0) || !std::isfinite(step)) step = std::pow(10.0, e.fsm);
                e.step = step;
                e.percent = GetNodeBoolValue(n, "@percent", false);
            }
        }
        if (m_bInitSend) SendPacket();
    }
    Process();
    UpdateToolWin(this);
    return SVA_OK;
}

int TPresetor::Finalize()
{
    UnregisterOptionSubcriber(this);
    for (const std::string& l : m_RefusalLines.Flush(CRepeatedMessages::Clock::now(), true)) LogEvent(l);
    m_bGone.store(true);
    // Tasks still posted to the GUI thread find the module gone.
    m_self.reset();
    TCommandConstPropertyToolWindow* window = nullptr;
    {
        CSafeLock lock(*this);
        m_pLastAnswer.reset();
        m_pPendingWrite.reset();
        m_vPendingOutputs.clear();
        window = m_pWindow;
        m_pWindow = nullptr;
        m_pToolWin = nullptr;
    }
    delete m_pTimer;
    m_pTimer = nullptr;
    if (window && UnRegisterController(this)) delete window;
    if (m_pCmdIn) m_pCmdIn->SetEventHandler(InLinkEventHandler{});
    {
        CSafeLock lock(*this);
        m_AnswerCv.notify_all();
    }
    DetachAutomation();
    return SVA_OK;
}

bool TPresetor::GetReadyFinalize()
{
    CSafeLock lock(*this);
    m_bFinalizing = true;
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// Packets

std::unique_ptr<CDevParameter> TPresetor::CreateParameter(int command, int count)
{
    if (!(count <= static_cast<int>(ElementCount(m_Elements))))
        Report("CreateParameter", "count<=(int)ElementCount()", __LINE__, Name());
    return BuildParameter(m_Elements, m_PID, command, count, m_nBase, m_nFract, m_FlagA);
}

void TPresetor::SendPacket()
{
    CSafeLock lock(*this);
    if (m_PID == -1) {
        for (std::size_t j = 0; j < m_vOutputs.size() && j < m_Elements.size(); ++j)
            if (m_vOutputs[j] && m_vOutputs[j]->IsLinked())
                m_vPendingOutputs[j] = std::make_unique<CDoublePacket>(m_Elements[j].value);
        return;
    }
    if (!SV_PASSERT(m_pCmdOut != nullptr, kClass, "SendPacket", Name())) return;
    if (!m_pCmdOut->IsLinked()) return;
    const int count = m_CID != MI_GET ? static_cast<int>(ElementCount(m_Elements)) : m_dGetCount;
    m_pPendingWrite = CreateParameter(m_CID, count);
}

void TPresetor::SendGetCommand()
{
    CSafeLock lock(*this);
    if (m_pCmdOut && m_pCmdOut->IsLinked() && m_sStatus.empty()) m_pPendingWrite = CreateParameter(MI_GET, m_dGetCount);
    m_bPollDue = false;
    m_bReadyToPoll = false;
}

void TPresetor::QueueValueOutputs(const CDevParameter* answer)
{
    for (std::size_t j = 0; j < m_vOutputs.size() && j < m_Elements.size(); ++j) {
        if (!m_vOutputs[j] || !m_vOutputs[j]->IsLinked()) continue;
        const SControlParam& e = m_Elements[j];
        if (answer && !(e.element >= 0 && e.element < answer->ValuesCount())) continue;
        const double v = answer ? DecodeElement(*answer, e, Name()) : e.value;
        m_vPendingOutputs[j] = std::make_unique<CDoublePacket>(v);
    }
}

void TPresetor::SendStatus(CBasePacket* packet)
{
    std::unique_ptr<CBasePacket> p(packet);
    if (!m_pStatusOut || !m_pStatusOut->IsLinked()) return;
    const int r = TrySend(p.get(), m_pStatusOut);
    if (r == SVA_OK) {
        p.release();
    } else if (r == SVA_ERROR_QUEUE_FULL) {
        // Never waited for: a reader that stopped reading must not stop the answers. Dropped and counted,
        // said once.
        if (m_nStatusDropped++ == 0)
            LogEvent(FormatArgs(TrSarvena("%0: выход \"status\" не читается; состояния, которые он не принял, "
                                          "отбрасываются (дальнейшие не сообщаются)"),
                                Name()));
    } else {
        Report("SendStatus", "result == 0", __LINE__, Name());
    }
}

bool TPresetor::Matches(const CDevCommand& answer) const
{
    if (!IsAnswerCommand(answer.Command())) return false;
    const auto* prm = dynamic_cast<const CDevParameter*>(&answer);
    if (!prm || prm->ParameterID() != m_PID || m_PID < 0) return false;
    const int flagA = answer.Head()->FlagA;
    if (m_CID == MI_SET || m_CID == MI_WRITE) return flagA == m_FlagA;
    if (m_CID == MI_GET) return flagA >= m_dGetCount;
    return false;
}

void TPresetor::HandleAnswer(const CDevCommand& answer)
{
    bool refresh = false;
    const int command = answer.Command();
    if (!m_bConnected) {
        m_bConnected = true;
        if (m_pToolWin) {
            SendPacket();
            SetStatusLocked("", refresh);
        }
    }
    // A reset answer lets polling start again, but not past a read still out: that read's own answer decides
    // (an error there stops polling), and a second read sent meanwhile could have its answer undo that stop.
    if (command == MI_RESET && m_CID == MI_GET && !m_bReadyToPoll && m_nWritesInFlight == 0) m_bReadyToPoll = true;
    if (m_bLockOnRun) {
        if (command == MI_RESET && m_sStatus == TextMeasuring())
            SetStatusLocked("", refresh);
        else if (command == MI_RUN && m_sStatus.empty())
            SetStatusLocked(TextMeasuring(), refresh);
    }
    const auto* prm = dynamic_cast<const CDevParameter*>(&answer);
    if (m_PID == 88 && prm && IsAnswerCommand(command) && prm->ParameterID() == 102 && prm->CheckStructure() == 0 &&
        prm->ValuesCount() > 0) {
        const double z = prm->Value(0);
        if (std::isfinite(z) && z > 0 && m_pWindow) {
            m_pWindow->SetImpedance(z);
            refresh = true;
        }
    }
    int status = answer.Status();
    bool handled = false;
    std::string statusText;
    if (Matches(answer)) {
        handled = true;
        if (m_nWritesInFlight > 0) --m_nWritesInFlight;
        // The read this answer ended is over: the next one may go, and goes at once when it is due.
        auto readOver = [this] {
            m_bReadyToPoll = true;
            if (m_bPollDue) SendGetCommand();
        };
        // A correction or a refusal is news for the user: it stays in the status line until the next edit,
        // whatever answers of polls come after it.
        if (status == DEV_STATUS_CORRECTED && m_sNotice != GetErrorString(status)) {
            m_sNotice = GetErrorString(status);
            refresh = true;
        }
        const bool damaged = answer.CheckStructure() != 0;
        if (damaged && !m_pToolWin) {
            // Without a window a damaged answer is no answer of this module: it sets no status (which would
            // stop every later read for good) and carries no data; the read it ended is over, so polling goes on.
            handled = false;
            if (status >= 0) status = SVA_ERROR;
            if (m_CID == MI_GET) readOver();
        } else if (damaged) {
            SetStatusLocked(TrSarvena("прибор вернул пакет c неверной структурой"), refresh);
            m_bPollDue = false;
            if (m_pTimer) QMetaObject::invokeMethod(m_pTimer, "stop", Qt::QueuedConnection);
            if (status >= 0) status = SVA_ERROR;
            statusText = TrSarvena("прибор вернул пакет c неверной структурой");
        } else if (status < 0 || (status == 2 && m_bLockIgnored)) {
            // Error answers never go into the elements as data.
            statusText = GetErrorString(status);
            // Without a window a failed read ends like any other: the next one follows, so that one error does
            // not stop the readings for good. The status output says each failure; a box for each would flood.
            const bool pollOn = !m_pToolWin && m_CID == MI_GET && status != DEV_STATUS_UNSUPPORTED;
            if (pollOn) {
                readOver();
            }
            if (status == DEV_STATUS_NOT_SUPPORTED && m_pLastAnswer && !pollOn && m_pToolWin) {
                // One box per distinct reason; the window's status line and the log tell the repeats.
                const std::string why = GetErrorString(status);
                if (m_RefusalsBoxed.insert(why).second) {
                    platform::MessageBoxAsync(why, TrSarvena("Ошибка"), platform::MB_OK | platform::MB_ICONERROR);
                } else {
                    const std::string line = FormatArgs(TrSarvena("%0: прибор отклонил запрос: %1"), Name(), why.c_str());
                    for (const std::string& l : m_RefusalLines.Add(line, CRepeatedMessages::Clock::now())) LogEvent(l);
                }
            }
            // Without a window nobody is at hand to close a box: each distinct refusal is one log line.
            if (!m_pToolWin) {
                const std::string why = GetAnswerErrorString(answer);
                // The reason names the code itself where it has no words for it: the code is not said twice.
                const std::string code = std::to_string(status);
                if (m_RefusalsLogged.insert({status, why}).second)
                    LogEvent(NamesStatusCode(why, status) ? FormatArgs(TrSarvena("%0: прибор отклонил запрос: %1 (повторы не сообщаются)"),
                                                Name(), why.c_str())
                                   : FormatArgs(TrSarvena("%0: прибор отклонил запрос: %1 (код %2; повторы не "
                                                          "сообщаются)"),
                                                Name(), why.c_str(), code.c_str()));
            }
            if (status != DEV_STATUS_UNSUPPORTED) {
                // A refused write leaves the device as it was: the window shows the device's values again and
                // says why (the device plug-in's own reason where the answer carries one), instead of keeping
                // values the device never took. The status output keeps the status's general text.
                if (m_pLastAnswer && (status == DEV_STATUS_NOT_SUPPORTED ||
                                      (m_pToolWin && m_nWritesInFlight == 0 && !m_bUnsentEdit))) {
                    presetor::SetControlValues(m_Elements, *m_pLastAnswer, Name());
                    // The device's own values again: the window marks none of them unconfirmed.
                    m_bValidated = true;
                }
                if (m_pToolWin) m_sNotice = GetAnswerErrorString(answer);
                refresh = true;
            } else {
                SetStatusLocked(std::string(TrSarvena("прибор вернул ошибку:\n")) + GetErrorString(status), refresh);
                m_bReadyToPoll = false;
                if (m_CID == MI_SET) {
                    // The answer's values are the device's, so the window marks none of them unconfirmed.
                    presetor::SetControlValues(m_Elements, *prm, Name());
                    m_bValidated = true;
                    refresh = true;
                }
            }
        } else if (status == 20487 || status == 20486 || status == DEV_STATUS_SWEEP_ABORT) {
            m_bPollDue = false;
            m_bReadyToPoll = false;
        } else {
            SetStatusLocked("", refresh);
            m_pLastAnswer.reset(prm->Copy());
            if (m_CID == MI_GET) readOver();
            if (answer.Head()->Word10 == 101) m_nNextDepended = 0;
            // The device's values are taken once no write is out, unless a script has put values since the
            // last request left: those go with the next Validate and must not be lost to an older answer.
            if (m_nWritesInFlight == 0 && !m_bUnsentEdit) {
                presetor::SetControlValues(m_Elements, *prm, Name());
                m_bValidated = true;
                refresh = true;
            }
            QueueValueOutputs(prm);
        }
        ++m_nAnswers;
        m_nLastAnswerStatus = status;
    } else if (m_CID == MI_RUN && command == MI_RUN) {
        handled = true;
        // The trailer is read into a local: the packet is shared with the other readers of the wire.
        if (status == 0 && answer.BodyLength() >= 2) {
            std::int16_t trailer;
            std::memcpy(&trailer, answer.Body() + answer.BodyLength() - 2, 2);
            status = trailer;
        }
        if (status < 0) statusText = GetErrorString(status);
    }
    if (handled && m_pStatusOut && m_pStatusOut->IsLinked()) {
        if (m_nStatusMode == 0)
            SendStatus(new CStringPacket(statusText));
        else
            SendStatus(new CDoublePacket(status));
    }
    m_AnswerCv.notify_all();
    if (refresh && m_pWindow) m_bRefreshPending = true;
}

void TPresetor::RefreshIfPending()
{
    bool refresh = false;
    {
        CSafeLock lock(*this);
        refresh = m_bRefreshPending && m_pWindow;
        m_bRefreshPending = false;
    }
    if (refresh) UpdateToolWin(this);
}

int TPresetor::Process()
{
    {
        CSafeLock lock(*this);
        ProcessLocked();
    }
    // The window is refreshed without the module lock: the refresh asks the module for its values.
    RefreshIfPending();
    return SVA_OK;
}

void TPresetor::ProcessLocked()
{
    // 1. The constants leave once after the start.
    if (m_PID == -1 && m_bInitialSendPending) {
        if (m_bInitSend) SendPacket();
        m_bInitialSendPending = false;
    }
    // 2. Value inputs: taken together once every wired one has a packet.
    if (!m_vInputs.empty()) {
        const std::size_t records = m_Elements.size();
        // Inputs beyond the table have no element to set: their packets are let go.
        for (std::size_t j = records; j < m_vInputs.size(); ++j)
            while (m_vInputs[j] && m_vInputs[j]->GetPacketReady()) m_vInputs[j]->SkipPacket();
        bool some = false, all = true;
        for (std::size_t j = 0; j < m_vInputs.size() && j < records; ++j) {
            CInLinkPoint* in = m_vInputs[j];
            if (!in || !in->IsLinked()) continue;
            if (in->GetPacketReady())
                some = true;
            else {
                all = false;
                break;
            }
        }
        if (some && all) {
            bool numbers = false;
            for (std::size_t j = 0; j < m_vInputs.size() && j < records; ++j) {
                CInLinkPoint* in = m_vInputs[j];
                if (!in || !in->GetPacketReady()) continue;
                CBasePacket* p = in->GetPacketRef();
                if (auto* d = dynamic_cast<CDoublePacket*>(p)) {
                    numbers = true;
                    if (std::isfinite(d->Value())) {
                        m_Elements[j].value = d->Value();
                    } else if (!m_bNanInputReported) {
                        // Said once: a source that sends no numbers would otherwise fill the log.
                        m_bNanInputReported = true;
                        LogEvent(FormatArgs(TrSarvena("%0: на вход \"%1\" пришло не число (%2); оно не принято, "
                                                      "отправляется прежнее значение (дальнейшие такие значения "
                                                      "не сообщаются)"),
                                            Name(), in->Name(), DoubleToText(d->Value()).c_str()));
                    }
                } else if (p && !m_bNanInputReported) {
                    // A wire needs only one class in common with the output, which may also send vectors or
                    // texts. Left waiting, such a packet would hold this input for good and send the values
                    // again at every cycle: it is let go, and sets nothing.
                    m_bNanInputReported = true;
                    LogEvent(FormatArgs(TrSarvena("%0: на вход \"%1\" пришло не число (%2); пакет пропущен "
                                                  "(дальнейшие такие значения не сообщаются)"),
                                        Name(), in->Name(), p->GetMetaClass().ClassName()));
                }
                in->ReleasePacket();
            }
            // Only numbers send the values: packets that set nothing start no write of their own.
            if (numbers) {
                if (m_pToolWin) m_bRefreshPending = true;
                SendPacket();
            }
        }
    }
    // 3. Answers, when no window's handler takes them. A status nobody reads holds none of them up: the
    // device plug-in's answer wire is shared, and a full queue here would stop every module on it.
    if (!m_pToolWin && m_pCmdIn) {
        while (m_pCmdIn->GetPacketReady()) {
            if (auto* cmd = dynamic_cast<CDevCommand*>(m_pCmdIn->GetPacketRef())) HandleAnswer(*cmd);
            m_pCmdIn->ReleasePacket();
        }
    }
    // 4. The pending write.
    if (m_bConnected && m_pPendingWrite && m_pCmdOut) {
        CDevParameter* p = m_pPendingWrite.get();
        const int r = TrySend(p, m_pCmdOut);
        if (r != SVA_ERROR_QUEUE_FULL) {
            m_pPendingWrite.release();
            // Put values count as sent once their request has left, not when it was made: an answer taken
            // in between would replace them and mark the module validated before its write went out.
            m_bUnsentEdit = false;
            if (r == SVA_OK) {
                // Only writes the queue took are waited for.
                ++m_nWritesInFlight;
                if (m_CID == MI_SET) m_nNextDepended = 0;
            } else {
                Report("Process", "result == 0", __LINE__, Name());
                delete p;
            }
        }
    }
    // 5. One dependent read per cycle.
    if (m_nNextDepended < static_cast<int>(m_Depended.size()) && m_pCmdOut) {
        auto* get = new CDevParameter(m_Depended[static_cast<std::size_t>(m_nNextDepended)], 0, 0, 0, MI_GET);
        if (TrySend(get, m_pCmdOut) == SVA_OK) {
            ++m_nNextDepended;
            ++m_nDependedSent;
        } else
            delete get;
    }
    // 6. Value outputs.
    for (std::size_t j = 0; j < m_vPendingOutputs.size() && j < m_vOutputs.size(); ++j) {
        if (!m_vPendingOutputs[j]) continue;
        CDoublePacket* p = m_vPendingOutputs[j].get();
        const int r = TrySend(p, m_vOutputs[j]);
        if (r == SVA_ERROR_QUEUE_FULL) continue;
        m_vPendingOutputs[j].release();
        if (r != SVA_OK) {
            Report("Process", "result == 0", __LINE__, Name());
            delete p;
        }
    }
}

// ---------------------------------------------------------------------------------------------------------
// Handlers (GUI thread)

void TPresetor::InputCommand(ISubscriber*, CBasePacket* packet, bool& handled)
{
    auto* cmd = dynamic_cast<CDevCommand*>(packet);
    if (!SV_PASSERT(cmd != nullptr, kClass, "InputCommand", Name())) return;
    {
        CSafeLock lock(*this);
        HandleAnswer(*cmd);
    }
    handled = false;  // the input skips the packet
    Process();
}

void TPresetor::ActivateEvent(ISubscriber*, CBasePacket* packet, bool&)
{
    auto* pkt = dynamic_cast<CDoublePacket*>(packet);
    if (!SV_PASSERT(pkt != nullptr, kClass, "ActivateEvent", Name())) return;
    {
        CSafeLock lock(*this);
        if (!m_pToolWin) return;
        m_bActive = pkt->Value() != 0;
    }
    ApplyActivation();
}

void TPresetor::IntervalEvent(ISubscriber*, CBasePacket* packet, bool&)
{
    auto* pkt = dynamic_cast<CDoublePacket*>(packet);
    if (!SV_PASSERT(pkt != nullptr, kClass, "IntervalEvent", Name())) return;
    const double v = pkt->Value();
    const int ms = std::isfinite(v) && v > 0 ? TruncToInt32(v) : 0;
    {
        CSafeLock lock(*this);
        m_bPollDue = false;
    }
    if (!m_pTimer) return;
    m_pTimer->setInterval(ms);
    if (ms > 0)
        m_pTimer->start();
    else
        m_pTimer->stop();
}

void TPresetor::UpdateEvent(ISubscriber*, CBasePacket* packet, bool&)
{
    if (!SV_PASSERT(packet != nullptr, kClass, "UpdateEvent", Name())) return;
    {
        CSafeLock lock(*this);
        if (!m_bConnected) return;
        SendGetCommand();
    }
    Process();
}

void TPresetor::TimerExecute()
{
    {
        CSafeLock lock(*this);
        m_bPollDue = true;
        if (!(m_bReadyToPoll && m_bConnected && !m_bFinalizing)) return;
        SendGetCommand();
    }
    Process();
}

// ---------------------------------------------------------------------------------------------------------
// Status, option and activation

void TPresetor::SetStatusLocked(const std::string& text, bool& refresh)
{
    std::string t = text;
    // Only a module with a window shows the missing option; one without has no status, and its reads go on.
    if (t.empty() && !m_sOption.empty() && !m_bOptionOn && m_pToolWin)
        t = FormatArgs(TrSarvena("%0 \"%1\""), TextNoOption(), GetOptionDescription(m_sOption).c_str());
    if (t != m_sStatus) {
        m_sStatus = t;
        refresh = true;
    }
}

void TPresetor::SetStatus(const std::string& text)
{
    bool refresh = false;
    {
        CSafeLock lock(*this);
        SetStatusLocked(text, refresh);
    }
    if (refresh && m_pWindow) UpdateToolWin(this);
}

void TPresetor::SetNotice(const std::string& text)
{
    {
        CSafeLock lock(*this);
        if (m_sNotice == text) return;
        m_sNotice = text;
    }
    if (m_pWindow) UpdateToolWin(this);
}

bool TPresetor::ActivationState() const
{
    return m_bActive && (m_bOptionOn || (!m_sOption.empty() && m_sOption[0] != '!'));
}

void TPresetor::ApplyActivation()
{
    bool state;
    {
        CSafeLock lock(*this);
        if (!m_pWindow) return;
        state = ActivationState();
    }
    ActivateController(this, state);
}

void TPresetor::OptionChanged(const std::string& name, bool value)
{
    // The window is the GUI thread's: the change is handed there.
    std::weak_ptr<TPresetor*> self = m_self;
    RunInGuiThread([self, name, value] {
        if (auto s = self.lock()) (*s)->ActivateOption(name, value);
    });
}

void TPresetor::ActivateOption(const std::string& name, bool value)
{
    {
        CSafeLock lock(*this);
        if (m_sOption.empty()) return;
        const bool negated = m_sOption[0] == '!';
        if (name != m_sOption && !(negated && name == m_sOption.substr(1))) return;
        m_bOptionOn = negated ? !value : value;
        bool refresh = false;
        if (m_bOptionOn && m_sStatus.find(TextNoOption()) != std::string::npos) SetStatusLocked("", refresh);
        if (!m_bOptionOn && m_sStatus.empty()) SetStatusLocked("", refresh);
    }
    ApplyActivation();
    if (m_pWindow) UpdateToolWin(this);
}

// ---------------------------------------------------------------------------------------------------------
// Controller face

std::string TPresetor::GetGroupText()
{
    CSafeLock lock(*this);
    return m_sGroup;
}

double TPresetor::GetControlIncrement(int i)
{
    CSafeLock lock(*this);
    return i >= 0 && i < static_cast<int>(m_Elements.size()) ? m_Elements[i].step : -1;
}

bool TPresetor::GetControlReadOnly(int i)
{
    CSafeLock lock(*this);
    return i >= 0 && i < static_cast<int>(m_Elements.size()) && m_Elements[i].readOnly;
}

double TPresetor::GetControlValue(int i)
{
    CSafeLock lock(*this);
    return i >= 0 && i < static_cast<int>(m_Elements.size()) ? m_Elements[i].value : 0;
}

bool TPresetor::GetControlPercent(int i)
{
    CSafeLock lock(*this);
    return i >= 0 && i < static_cast<int>(m_Elements.size()) && m_Elements[i].percent;
}

std::string TPresetor::GetStatusString()
{
    CSafeLock lock(*this);
    return m_sStatus.empty() ? m_sNotice : m_sStatus;
}

bool TPresetor::StatusBlocks()
{
    CSafeLock lock(*this);
    return !m_sStatus.empty();
}

void TPresetor::SetControlIncrement(int i, double step)
{
    CSafeLock lock(*this);
    if (i >= 0 && i < static_cast<int>(m_Elements.size()) && std::isfinite(step)) m_Elements[i].step = step;
}

void TPresetor::SetControlPercent(int i, bool percent)
{
    CSafeLock lock(*this);
    if (i >= 0 && i < static_cast<int>(m_Elements.size())) m_Elements[i].percent = percent;
}

bool TPresetor::IsValidated()
{
    CSafeLock lock(*this);
    return m_bValidated;
}

int TPresetor::Validate(int)
{
    bool refresh = false;
    {
        CSafeLock lock(*this);
        if (m_pWindow) {
            const int n = std::min<int>(static_cast<int>(m_Elements.size()), m_pWindow->GetControlCount());
            for (int i = 0; i < n; ++i)
                // A blocked control shows no value of the device's (none of its items or states is that
                // value): the element keeps the device's own value, which goes back unchanged.
                if (m_pWindow->HasControl(i) && !m_pWindow->Record(i).blocked) {
                    const double v = m_pWindow->GetControlValue(i);
                    if (std::isfinite(v)) m_Elements[i].value = v;
                }
        }
        SendPacket();
        for (SControlParam& e : m_Elements)
            if (e.button) e.value = 0;
        if (m_PID != -1) m_bValidated = false;
        m_sNotice.clear();  // the notice was about the previous edit
        refresh = m_PID == -1 && m_pToolWin;
    }
    Process();
    if (refresh) UpdateToolWin(this);
    return 0;
}

bool TPresetor::SetControlValue(int i, double value)
{
    {
        CSafeLock lock(*this);
        // No number is no value, as in the window and on the value inputs: sent, it would reach the device
        // as 0.
        if (i < 0 || i >= static_cast<int>(m_Elements.size()) || !std::isfinite(value)) return false;
        if (m_PID != -1) {
            m_bValidated = false;
            m_bUnsentEdit = true;
        }
        m_Elements[i].value = value;
        m_sNotice.clear();
    }
    if (m_pWindow) UpdateToolWin(this);
    return true;
}

bool TPresetor::GetElementValue(int i, double& value)
{
    CSafeLock lock(*this);
    if (i < 0 || i >= static_cast<int>(m_Elements.size())) return false;
    value = m_Elements[i].value;
    return true;
}

int TPresetor::Validate()
{
    unsigned long before;
    bool validated;
    {
        CSafeLock lock(*this);
        before = m_nAnswers;
        // Nothing put since the device's last values: those are confirmed already, no wait for this write.
        validated = m_bValidated && !m_bUnsentEdit;
        SendPacket();
    }
    Process();
    bool constant = false, refresh = false;
    {
        CSafeLock lock(*this);
        constant = m_PID == -1;
        refresh = m_pToolWin != nullptr;
    }
    if (constant) {
        if (refresh) UpdateToolWin(this);
        return 0;
    }
    if (validated) return 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_validateTimeoutMs.load());
    const bool gui = InGuiThread();
    SModuleLock ml{*this};
    std::unique_lock<SModuleLock> l(ml);
    // Answered: an answer came after this write and no write is still out.
    auto answered = [&] { return m_nAnswers > before && m_nWritesInFlight == 0 && !m_pPendingWrite; };
    while (!answered()) {
        if (m_bGone.load()) return PRESETOR_VALIDATE_TIMEOUT;  // finalised meanwhile
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) return PRESETOR_VALIDATE_TIMEOUT;
        if (gui) {
            // The answer handler runs in this thread: let the host run it.
            l.unlock();
            ProcessHostMessages(GetEnvironment());
            l.lock();
            if (answered()) break;
            m_AnswerCv.wait_for(l, std::chrono::milliseconds(1));
        } else {
            m_AnswerCv.wait_until(l, end);
        }
    }
    const int s = m_nLastAnswerStatus;
    // A corrected value says so: the element holds what the device made of it, not what was put.
    if (s == DEV_STATUS_CORRECTED) return DEV_STATUS_CORRECTED;
    // A refusal gives the device's own status; any other answer validated the module.
    if (s < 0 || (s == 2 && m_bLockIgnored)) return s;
    return 0;
}

int TPresetor::ControlCount()
{
    CSafeLock lock(*this);
    return static_cast<int>(m_Elements.size());
}

unsigned long TPresetor::StatusDropped()
{
    CSafeLock lock(*this);
    return m_nStatusDropped;
}

int TPresetor::WritesInFlight()
{
    CSafeLock lock(*this);
    return m_nWritesInFlight;
}

int TPresetor::DependentReadsLeft()
{
    CSafeLock lock(*this);
    return std::max(0, static_cast<int>(m_Depended.size()) - m_nNextDepended);
}

int TPresetor::DependentReadsSent()
{
    CSafeLock lock(*this);
    return m_nDependedSent;
}

bool TPresetor::OptionOn()
{
    CSafeLock lock(*this);
    return m_bOptionOn;
}

bool TPresetor::Connected()
{
    CSafeLock lock(*this);
    return m_bConnected;
}

std::vector<SControlParam> TPresetor::Elements()
{
    CSafeLock lock(*this);
    return m_Elements;
}

// ---------------------------------------------------------------------------------------------------------
// Automation

IAutomationObject* TPresetor::GetAutomationObject()
{
    CSafeLock lock(*this);
    if (!m_pAutomation) {
        m_pAutomation = new TCommandConst_COMImpl();
        m_pAutomation->AddRef();  // the module's own reference
        m_pAutomation->SetModule(this);
    }
    m_pAutomation->AddRef();
    return m_pAutomation;
}

void TPresetor::DetachAutomation()
{
    TCommandConst_COMImpl* a = nullptr;
    {
        CSafeLock lock(*this);
        a = m_pAutomation;
        m_pAutomation = nullptr;
    }
    if (!a) return;
    a->SetModule(nullptr);
    a->Release();
}
