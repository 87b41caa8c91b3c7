#include "ModuleSchemeManager.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "Assert.h"
#include "Contract.h"
#include "Catalogue.h"
#include "FormatArgs.h"
#include "LinkPoint.h"
#include "PacketQueue.h"
#include "Log.h"
#include "MessageBox.h"
#include "MessageWindow.h"
#include "ModuleSchemePort.h"
#include "ModulesFactory.h"
#include "Packets.h"
#include "SchemeAutomation.h"
#include "SvFolders.h"
#include "SvTexts.h"
#include "XMLDocument.h"
#include "XmlHelpers.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kSource = "ModuleSchemeManager";
constexpr const char* kCls = "CPluginSchemeManager";

const char* Tr(const char* text)
{
    return TrSarvena(text);
}

// Whether the file opens as a scheme document; the reason when it does not.
bool ProbeScheme(const std::string& path, std::string& reason)
{
    SVCore::CXMLDocument doc;
    doc.SetMaxBytes(SVCore::SInputLimits::kMaxSchemeBytes);
    if (!doc.Open(path)) {
        reason = doc.LastError();
        if (reason.empty()) reason = path;
        return false;
    }
    if (std::string(doc.Doc().document_element().name()) != "scheme") {
        reason = FormatArgs(Tr("\"%0\": корневой элемент не \"scheme\""), path.c_str());
        return false;
    }
    return true;
}

// Opens the file as a scheme document, within the size bound of schemes; the reason, naming the file, when
// it does not.
bool OpenSchemeDocument(SVCore::CXMLDocument& doc, const std::string& path, std::string& reason)
{
    doc.SetMaxBytes(SVCore::SInputLimits::kMaxSchemeBytes);
    if (!doc.Open(path)) {
        reason = FormatArgs(TrSarvena("невозможно открыть документ \"%0\" (%1)"), path.c_str(), doc.LastError().c_str());
        return false;
    }
    if (!doc.Doc().child("scheme")) {
        reason = FormatArgs(TrSarvena("документ \"%0\" не является схемой (нет корневого элемента scheme)"), path.c_str());
        doc.Close();
        return false;
    }
    return true;
}

// Two names of one file: the same file when both exist, else the same text.
bool SameFile(const std::string& a, const std::string& b)
{
    if (a.empty() || b.empty()) return a == b;
    std::error_code ec;
    const bool eq = fs::equivalent(a, b, ec);
    return ec ? a == b : eq;
}

// A file found once by its name, to be compared with many others without looking it up again.
struct SFileKey {
    std::string path;
    bool known = false;
    std::uintmax_t device = 0, node = 0;
};

SFileKey KeyOf(const std::string& path)
{
    SFileKey k{path};
    struct stat st {};
    if (!path.empty() && ::stat(path.c_str(), &st) == 0) {
        k.known = true;
        k.device = std::uintmax_t(st.st_dev);
        k.node = std::uintmax_t(st.st_ino);
    }
    return k;
}

// As SameFile, for names already looked up.
bool SameFile(const SFileKey& a, const SFileKey& b)
{
    if (a.path.empty() || b.path.empty() || !a.known || !b.known) return a.path == b.path;
    return a.device == b.device && a.node == b.node;
}

// What tells a file's version apart without reading it: which file, when written and how long. Empty when
// the file is not there.
std::string StampOf(const std::string& path)
{
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::string();
    return std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino) + ':' + std::to_string(st.st_mtim.tv_sec) +
           '.' + std::to_string(st.st_mtim.tv_nsec) + ':' + std::to_string(st.st_size);
}

bool Inside(const fs::path& root, const fs::path& p)
{
    auto r = root.begin();
    auto q = p.begin();
    for (; r != root.end(); ++r, ++q) {
        if (r->empty()) continue;  // a trailing separator of the root
        if (q == p.end() || *r != *q) return false;
    }
    return q != p.end();
}

}  // namespace

// ---------------------------------------------------------------- CSchemeGate

void CSchemeGate::Pass(const SQueueItem& item)
{
    std::shared_lock<std::shared_mutex> l(m_lock);
    if (!m_bOpen.load()) {
        std::lock_guard<std::mutex> h(m_heldLock);
        m_held.push_back(item);
        return;
    }
    if (!m_pTarget) return;
    if (item.subscriber)
        m_pTarget->AddNotification(item.subscriber);
    else
        m_pTarget->AddNotification(item.plugin);
}

void CSchemeGate::AddNotification(ISubscriber* subscriber)
{
    Pass(SQueueItem{subscriber, nullptr});
}

void CSchemeGate::AddNotification(IBasePluginInterface* module)
{
    Pass(SQueueItem{nullptr, module});
}

bool CSchemeGate::RemovePluginNotifications(IBasePluginInterface* module)
{
    return !m_pTarget || m_pTarget->RemovePluginNotifications(module);
}

void CSchemeGate::Hold()
{
    std::unique_lock<std::shared_mutex> l(m_lock);
    m_bOpen = false;
}

void CSchemeGate::Reopen()
{
    std::unique_lock<std::shared_mutex> l(m_lock);
    std::vector<SQueueItem> held;
    {
        std::lock_guard<std::mutex> h(m_heldLock);
        held.swap(m_held);
    }
    // Passed on before the gate opens, so that nothing that arrives later overtakes them.
    if (m_pTarget)
        for (const SQueueItem& item : held) {
            if (item.subscriber)
                m_pTarget->AddNotification(item.subscriber);
            else
                m_pTarget->AddNotification(item.plugin);
        }
    m_bOpen = true;
}

void CSchemeGate::Discard()
{
    std::lock_guard<std::mutex> h(m_heldLock);
    m_held.clear();
}

size_t CSchemeGate::HeldCount() const
{
    std::lock_guard<std::mutex> h(m_heldLock);
    return m_held.size();
}

// ---------------------------------------------------------------- CSchemeLoadQueue

CSchemeLoadQueue& CSchemeLoadQueue::Instance()
{
    static CSchemeLoadQueue queue;
    return queue;
}

void CSchemeLoadQueue::Request(CPluginSchemeManager* module)
{
    if (std::find(m_order.begin(), m_order.end(), module) == m_order.end()) m_order.push_back(module);
    Post(0);
}

void CSchemeLoadQueue::Forget(CPluginSchemeManager* module)
{
    std::erase(m_order, module);
}

CSchemeLoadQueue::CBusy::CBusy()
{
    ++Instance().m_nBusy;
}

CSchemeLoadQueue::CBusy::~CBusy()
{
    CSchemeLoadQueue& q = Instance();
    if (--q.m_nBusy == 0 && !q.m_order.empty()) q.Post(0);
}

void CSchemeLoadQueue::Post(int delayMs)
{
    if (m_bPosted) return;
    // Made once in the GUI thread and kept to the end of the process, as the application object is.
    if (!m_pWindow) m_pWindow = new platform::CMessageWindow([this](unsigned, uintptr_t, intptr_t) { Serve(); });
    m_bPosted = true;
    if (delayMs <= 0)
        m_bPosted = m_pWindow->Post(CPluginSchemeManager::WM_LOAD_SCHEME, 0, 0);
    else
        platform::SingleShotOwned(m_pWindow, delayMs, [this] { Serve(); });
}

void CSchemeLoadQueue::Serve()
{
    m_bPosted = false;
    // Inside a load or a wait: the one that ends last posts again.
    if (m_nBusy > 0) return;
    // Inside a module's own handling (its modal wait or dialog runs the messages): a load now could take that
    // module down under it. Looked at again shortly, once the handler has returned.
    if (platform::InsideNestedMessages()) {
        Post(10);
        return;
    }
    // One load per turn of the event loop; a module whose scheme is not ready yet lets the others go first.
    for (std::size_t tries = m_order.size(); tries > 0 && !m_order.empty(); --tries) {
        CPluginSchemeManager* module = m_order.front();
        m_order.erase(m_order.begin());
        ++m_nBusy;
        bool done = true;
        try {
            done = module->ServePendingLoad();
        } catch (...) {
            LogEvent(FormatArgs(Tr("Исключение при загрузке схемы модулем \"%0\": %1"), module->Name(),
                                ExceptionText(std::current_exception()).c_str()));
        }
        --m_nBusy;
        if (done) {
            if (!m_order.empty()) Post(0);
            return;
        }
        m_order.push_back(module);
    }
    // Every module left waits for its running scheme to become ready: look again shortly.
    if (!m_order.empty()) Post(5);
}

// ---------------------------------------------------------------- CPluginSchemeManager

CPluginSchemeManager::CPluginSchemeManager(IModulesFactory* factory, IEnvironmentInterface* environment,
                                           IProcessor* processor)
    : SGateHolder(processor), CSchemeManager(factory, environment, &m_Gate), m_pRealProcessor(processor)
{
    hWnd = std::make_unique<platform::CMessageWindow>(
        [this](unsigned m, uintptr_t w, intptr_t l) { WindowProcLoadScheme(m, w, l); });
}

CPluginSchemeManager::~CPluginSchemeManager()
{
    m_bActive = false;
    // No load request may arrive once the module starts going.
    hWnd.reset();
    CSchemeLoadQueue::Instance().Forget(this);
    m_PendingNames.clear();
    // The inner modules go while the link points that the ports are bound to still exist.
    Close();
    for (auto it = inLinkPoints.rbegin(); it != inLinkPoints.rend(); ++it) delete *it;
    for (auto it = outLinkPoints.rbegin(); it != outLinkPoints.rend(); ++it) delete *it;
    inLinkPoints.clear();
    outLinkPoints.clear();
    delete pSchemeLinkPoint;
    pSchemeLinkPoint = nullptr;
}

void CPluginSchemeManager::ReportContract(const char* method, const char* expression, int line)
{
    PAssertFunction(__DATE__, kSource, kCls, method, expression, line, m_sName.c_str());
}

std::string CPluginSchemeManager::MangleName(const char* name)
{
    const std::string n = name ? name : "";
    return m_sName.empty() ? n : m_sName + "." + n;
}

std::string CPluginSchemeManager::UnMangleName(const char* name)
{
    const std::string n = name ? name : "";
    if (m_sName.empty()) return n;
    const std::string prefix = m_sName + ".";
    if (n.size() > prefix.size() && n.compare(0, prefix.size(), prefix) == 0) return n.substr(prefix.size());
    const size_t dot = n.rfind('.');
    return dot == std::string::npos ? n : n.substr(dot + 1);
}

int CPluginSchemeManager::Close()
{
    // While a replacement is built beside the running scheme, the running ports stay bound.
    if (m_bBuilding) return CSchemeManager::Close();
    UnbindPorts();
    const int r = CSchemeManager::Close();
    m_bPluginInitialized = m_bInitialized;
    return r;
}

// ---------------------------------------------------------------- link points

CInLinkPoint* CPluginSchemeManager::GetInLinkPoint(int index)
{
    if (index < 0 || static_cast<size_t>(index) >= inLinkPoints.size() + 1) {
        ReportContract("GetInLinkPoint", "index>=0 && index<inLinkPoints.size()+1", __LINE__);
        return nullptr;
    }
    if (!pSchemeLinkPoint) ReportContract("GetInLinkPoint", "pSchemeLinkPoint!=NULL", __LINE__);
    return index == 0 ? pSchemeLinkPoint : inLinkPoints[static_cast<size_t>(index - 1)];
}

COutLinkPoint* CPluginSchemeManager::GetOutLinkPoint(int index)
{
    if (index < 0 || static_cast<size_t>(index) >= outLinkPoints.size()) {
        ReportContract("GetOutLinkPoint", "index>=0 && index<outLinkPoints.size()", __LINE__);
        return nullptr;
    }
    return outLinkPoints[static_cast<size_t>(index)];
}

int CPluginSchemeManager::GetInLinkPointCount()
{
    if (!pSchemeLinkPoint) ReportContract("GetInLinkPointsCount", "pSchemeLinkPoint!=NULL", __LINE__);
    return static_cast<int>(inLinkPoints.size()) + 1;
}

int CPluginSchemeManager::GetOutLinkPointCount()
{
    return static_cast<int>(outLinkPoints.size());
}

void CPluginSchemeManager::SetName(const char* name)
{
    if (!name || !name[0]) {
        ReportContract("SetName", "szName!=NULL && szName[0]!='\\0'", __LINE__);
        return;
    }
    m_sName = name;
}

bool CPluginSchemeManager::IsSchemeInputWired() const
{
    return pSchemeLinkPoint && pSchemeLinkPoint->IsLinked();
}

void CPluginSchemeManager::SetActiveAndInitialized()
{
    m_bActive = true;
    m_bInitialized = true;
    m_bPluginInitialized = true;
    // What reached the link points while the module was not running gets its turn.
    if (m_pRealProcessor) m_pRealProcessor->AddNotification(static_cast<IBasePluginInterface*>(this));
}

int CPluginSchemeManager::DoRegister(pugi::xml_node parameters)
{
    if (!pSchemeLinkPoint)
        pSchemeLinkPoint = new CInLinkPoint("scheme", CClassSet(CStringPacket::Class()), this, LP_DEFAULT);
    if (!parameters) return 0;
    m_sRegisteredFile = GetNodeStringValue(parameters, "@filename");
    m_sRegisterRefusal.clear();
    if (m_sRegisteredFile.empty()) return 0;
    const std::string path = FormatSchemeFileName(m_sRegisteredFile.c_str());
    // A module that cannot run its scheme is not made: the enclosing scheme fails to open with the reason
    // instead of running with an empty module.
    auto refuse = [this](const std::string& reason) {
        m_sRegisterRefusal = reason;
        return SVA_ERROR;
    };
    // What an earlier registration reserved is not counted against this one.
    ReleaseTreeReservation();
    m_BuiltSubtrees.clear();
    if (const std::string refusal = NestingRefusal(path); !refusal.empty()) return refuse(refusal);
    SVCore::CXMLDocument doc;
    std::string reason;
    if (!OpenSchemeDocument(doc, path, reason)) return refuse(reason);
    const pugi::xml_node scheme = doc.Doc().child("scheme");
    STreeLoad subtree;
    if (const std::string chain = ChainRefusal(path, scheme, LoadOf(doc, MangleName("").size()), subtree);
        !chain.empty())
        return refuse(chain);
    // Only a tree that builds whole counts: a wiring mistake or a name used twice at any depth refuses the
    // module now, so that the enclosing scheme does not open, rather than leaving it empty at the start.
    if (!BuiltAbove(path))
        if (const std::string failure = TrialBuild(m_sRegisteredFile); !failure.empty()) return refuse(failure);
    // The files are opened when the module starts: until then their load is held for them, so that the
    // siblings registered after this module count it.
    ReserveTreeLoad(subtree);
    const bool inEmpty = inLinkPoints.empty();
    const bool outEmpty = outLinkPoints.empty();
    if (!inEmpty) ReportContract("DoRegister", "inLinkPoints.empty()", __LINE__);
    if (!outEmpty) ReportContract("DoRegister", "outLinkPoints.empty()", __LINE__);
    const CClassSet set = TPluginSchemePort::PortClasses();
    for (pugi::xml_node node : scheme.children("node")) {
        const std::string cls = node.attribute("class").value();
        const bool in = cls == "TPluginSchemeInput";
        if (!in && cls != "TPluginSchemeOutput") continue;
        const std::string name = node.attribute("name").value();
        if (name.empty()) {
            ReportContract("DoRegister", "!sName.empty()", __LINE__);
            continue;
        }
        // The link points are fixed once: a second registration adds none.
        if (in && inEmpty) inLinkPoints.push_back(new CInLinkPoint(name.c_str(), set, this, LP_DEFAULT));
        if (!in && outEmpty) outLinkPoints.push_back(new COutLinkPoint(name.c_str(), set, this, LP_DEFAULT));
    }
    doc.Close();
    return 0;
}

std::string CPluginSchemeManager::TrialBuild(const std::string& fileName)
{
    // Built beside whatever this module holds, then taken down again; the modules nested in it build their
    // own subtrees as they register, so the whole tree below is tried once.
    SBuilt held;
    SwapBuilt(held);
    m_bQuietFailures = true;
    m_sOpenFailure.clear();
    m_BuiltSubtrees.clear();
    m_bTrialBuilding = true;
    const int r = Open(fileName.c_str());
    m_bTrialBuilding = false;
    m_bQuietFailures = false;
    std::string failure;
    if (r != 0 || !IsOpen()) {
        failure = m_sOpenFailure.empty() ? GetErrorDescription(r) : m_sOpenFailure;
        // One line: the box or console line of the enclosing scheme carries it whole. In one pass each: a
        // file's names may carry a million breaks.
        failure = ReplaceAll(ReplaceAll(failure, "\r\n", " "), "\n", " ");
        failure = FormatArgs(Tr("схема \"%0\" не построена: %1"), FormatSchemeFileName(fileName.c_str()).c_str(),
                             failure.c_str());
    }
    CSchemeManager::Close();
    SwapBuilt(held);
    if (failure.empty()) {
        // Built from its own file and from every file that the subtrees built inside it were built from.
        const std::string path = FormatSchemeFileName(fileName.c_str());
        std::map<std::string, std::string> files{{path, StampOf(path)}};
        for (const auto& [key, inner] : m_BuiltSubtrees) files.insert(inner.begin(), inner.end());
        MarkBuilt(path, files);
    }
    return failure;
}

namespace {
// Where a module lies in its tree (its depth and the names of the nested scheme modules down to it), and the
// file it nests: a subtree built in one place counts only there.
std::string BuiltKey(CPluginSchemeManager* module, const std::string& path)
{
    std::string key = path;
    unsigned depth = 0;
    for (CSchemeManager* s = module; s; s = s->EnclosingScheme(), ++depth)
        if (auto* m = dynamic_cast<CPluginSchemeManager*>(s)) key += std::string("\n") + m->Name();
    return std::to_string(depth) + '\n' + key;
}
}  // namespace

bool CPluginSchemeManager::BuiltAbove(const std::string& path)
{
    const std::string key = BuiltKey(this, path);
    for (CSchemeManager* s = EnclosingScheme(); s; s = s->EnclosingScheme()) {
        const auto* m = dynamic_cast<const CPluginSchemeManager*>(s);
        if (!m) continue;
        const auto it = m->m_BuiltSubtrees.find(key);
        if (it == m->m_BuiltSubtrees.end()) continue;
        bool unchanged = true;
        for (const auto& [file, stamp] : it->second)
            if (stamp.empty() || StampOf(file) != stamp) {
                unchanged = false;
                break;
            }
        if (!unchanged) continue;
        const std::map<std::string, std::string> files = it->second;  // MarkBuilt may write into m
        MarkBuilt(path, files);
        return true;
    }
    return false;
}

void CPluginSchemeManager::MarkBuilt(const std::string& path, const std::map<std::string, std::string>& files)
{
    const std::string key = BuiltKey(this, path);
    for (CSchemeManager* s = EnclosingScheme(); s; s = s->EnclosingScheme())
        if (auto* m = dynamic_cast<CPluginSchemeManager*>(s); m && m->m_bTrialBuilding) m->m_BuiltSubtrees[key] = files;
}

// ---------------------------------------------------------------- ports

void CPluginSchemeManager::UnbindPorts()
{
    m_Ports.clear();
    for (IBasePluginInterface* m : modules)
        if (auto* port = dynamic_cast<TPluginSchemePort*>(m)) {
            if (port->IsOutput())
                port->SetOutput(nullptr);
            else
                port->SetInput(nullptr);
        }
}

void CPluginSchemeManager::BindPorts()
{
    m_Ports.clear();
    for (IBasePluginInterface* m : modules) {
        auto* port = dynamic_cast<TPluginSchemePort*>(m);
        if (!port) continue;
        const std::string name = UnMangleName(port->Name());
        int j;
        if (port->IsOutput()) {
            for (j = static_cast<int>(outLinkPoints.size()) - 1; j >= 0; --j)
                if (name == outLinkPoints[static_cast<size_t>(j)]->Name()) break;
            if (j >= 0)
                port->SetOutput(outLinkPoints[static_cast<size_t>(j)]);
        } else {
            for (j = static_cast<int>(inLinkPoints.size()) - 1; j >= 0; --j)
                if (name == inLinkPoints[static_cast<size_t>(j)]->Name()) break;
            if (j >= 0)
                port->SetInput(inLinkPoints[static_cast<size_t>(j)]);
        }
        // A port that the enclosing scheme does not know stays unbound.
        if (j < 0)
            ReportContract("OpenScheme", "j>=0", __LINE__);
        else
            m_Ports.push_back(port);
    }
    MarkNameCarriers();
}

void CPluginSchemeManager::MarkNameCarriers()
{
    // The input ports whose packets can reach the "scheme" input of a nested module of this scheme carry file
    // names: wired to it straight, through modules in between (any of whose outputs may pass a name on, nested
    // modules among them), or to a port of a nested module that leads there in its turn. One walk back from those inputs over the
    // links, each node met once.
    std::set<std::string> carryNames;
    std::map<std::string, CPluginSchemeManager*> nested;
    const pugi::xml_node scheme = IsOpen() ? Document().child("scheme") : pugi::xml_node();
    for (pugi::xml_node n : scheme.children("node"))
        if (std::string(n.attribute("class").value()) == "TPluginScheme") nested[n.attribute("name").value()] = nullptr;
    if (!nested.empty()) {
        for (IBasePluginInterface* m : modules)
            if (auto* inner = dynamic_cast<CPluginSchemeManager*>(m))
                if (auto it = nested.find(UnMangleName(inner->Name())); it != nested.end()) it->second = inner;
        // Who feeds each node, and the nodes that feed a name input of a nested module.
        std::map<std::string, std::vector<std::string>> feeders;
        std::vector<std::string> pending;
        std::map<std::string, std::string> classOf;
        for (pugi::xml_node n : scheme.children("node")) {
            const std::string from = n.attribute("name").value();
            classOf[from] = n.attribute("class").value();
            for (pugi::xml_node out : n.children("output"))
                for (pugi::xml_node link : out.children("link")) {
                    const std::string to = link.attribute("node").value();
                    const std::string point = link.attribute("linkpoint").value();
                    if (auto it = nested.find(to); it != nested.end()) {
                        // A nested module passes on, through its ports, only what its own scheme leads on.
                        if (point == "scheme" || (it->second && it->second->CarriesNamesOn(point)))
                            pending.push_back(from);
                        // What enters its other inputs may come out of its outputs, as through any module (its
                        // scheme may pass texts on, and another file may at any time): a name input fed from one
                        // of its outputs is fed from these too.
                        if (point != "scheme") feeders[to].push_back(from);
                    } else {
                        feeders[to].push_back(from);
                    }
                }
        }
        std::set<std::string> reached;
        while (!pending.empty()) {
            const std::string node = pending.back();
            pending.pop_back();
            if (!reached.insert(node).second) continue;
            const std::string& cls = classOf[node];
            if (cls == "TPluginSchemeInput") {
                carryNames.insert(node);
                continue;
            }
            if (auto it = feeders.find(node); it != feeders.end())
                for (const std::string& from : it->second)
                    if (!reached.count(from)) pending.push_back(from);
        }
    }
    std::set<std::string> bound;
    for (TPluginSchemePort* port : m_Ports) {
        const std::string name = UnMangleName(port->Name());
        const bool carries = !port->IsOutput() && carryNames.count(name);
        port->SetCarriesNames(carries);
        if (carries) bound.insert(name);
    }
    // The ports of the enclosing module that lead to this one's follow what this scheme leads on now (a scheme
    // of the enclosing module being built or loaded is marked once it has bound its ports).
    const bool changed = bound != m_NameInputs;
    m_NameInputs = std::move(bound);
    if (auto* up = dynamic_cast<CPluginSchemeManager*>(EnclosingScheme());
        changed && up && !up->m_bLoading && !up->m_bBuilding && !up->m_bTrialBuilding)
        up->MarkNameCarriers();
}

bool CPluginSchemeManager::CarriesNamesOn(const std::string& linkPoint) const
{
    return m_NameInputs.count(linkPoint) > 0;
}

bool CPluginSchemeManager::Quiesce()
{
    m_Gate.Hold();
    IProcessor* processor = m_Gate.Target();
    if (!processor) {
        UnbindPorts();
        return true;
    }
    // A pass in which the worker held no work for any inner module, with nothing able to add new work
    // (the gate holds it back, and DoProcess waits for m_Lock), leaves the inner modules to us.
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        bool free = true;
        for (IBasePluginInterface* m : modules)
            if (!processor->RemovePluginNotifications(m)) free = false;
        if (free) {
            UnbindPorts();
            return true;
        }
        if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(m_nCloseTimeoutMs)) {
            LogEvent(FormatArgs(Tr("Модули вложенной схемы \"%0\" заняты рабочим потоком"), m_sName.c_str()));
            return false;
        }
        // Deliveries posted to the GUI thread for inner modules run here; the rest of the event loop does not,
        // so that no other load, key or timer comes in while the gate is held.
        if (CProcessor* p = ProcessorBehind(processor))
            for (IBasePluginInterface* m : modules) p->RunGuiDeliveries(m);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// ---------------------------------------------------------------- loading

std::string CPluginSchemeManager::NestingRefusal(const std::string& path) const
{
    unsigned depth = 1;
    const SFileKey own = KeyOf(path);
    for (const CSchemeManager* s = EnclosingScheme(); s; s = s->EnclosingScheme(), ++depth) {
        if (SameFile(own, KeyOf(s->ResolvedFileName())))
            return FormatArgs(Tr("схема \"%0\" уже открыта выше по цепочке вложенных схем (она содержит саму себя)"),
                              path.c_str());
        if (depth >= kMaxNestingDepth)
            return FormatArgs(Tr("схема \"%0\" вложена глубже %1 уровней"), path.c_str(),
                              std::to_string(kMaxNestingDepth).c_str());
    }
    return std::string();
}

std::string CPluginSchemeManager::ChainRefusal(const std::string& path, pugi::xml_node scheme, const STreeLoad& own,
                                               STreeLoad& subtree) const
{
    // The files from the outermost scheme down to this module's.
    std::vector<std::string> chain{path};
    for (const CSchemeManager* s = EnclosingScheme(); s; s = s->EnclosingScheme())
        chain.insert(chain.begin(), s->ResolvedFileName());
    // Each file of the chain is looked up once for the whole walk below.
    std::vector<SFileKey> chainKeys;
    for (const std::string& c : chain) chainKeys.push_back(KeyOf(c));
    // Files followed to the end without a refusal, with the levels of nesting below them and the load of
    // their subtree: a file named many times is read once, and counts each time.
    struct SFollowed {
        unsigned below = 0;
        STreeLoad load;
    };
    std::map<std::string, SFollowed> followed;
    std::string refusal;
    auto depthRefusal = [&](const std::string& inner) {
        return FormatArgs(Tr("схема \"%0\" вложена глубже %1 уровней"), inner.c_str(),
                          std::to_string(kMaxNestingDepth).c_str());
    };
    // The classes that modules can be made of: an inner node of another class would leave the scheme
    // half-built at its start.
    std::set<std::string> classes;
    if (m_pFactory)
        for (int i = 0, n = m_pFactory->Count(); i < n; ++i) classes.insert(m_pFactory->GetClass(i));
    // A nested scheme's file and the module (with the prefix of the modules it lies in) that names it.
    struct SInner {
        std::string file, module;
    };
    // The files a scheme nests, read before its document is closed (the walk holds one document at a time);
    // a node that no module can be made of refuses the whole chain.
    auto innerFiles = [&](pugi::xml_node node, const std::string& prefix) {
        std::vector<SInner> inner;
        for (pugi::xml_node n : node.children("node")) {
            const std::string nodeName = n.attribute("name").value();
            const std::string cls = n.attribute("class").value();
            if (nodeName.empty() || cls.empty()) {
                refusal = FormatArgs(Tr("в схеме \"%0\" есть узел без имени или класса"), chain.back().c_str());
                return std::vector<SInner>();
            }
            if (m_pFactory && !classes.count(cls)) {
                refusal = FormatArgs(Tr("модуль \"%0\" схемы \"%1\": класс \"%2\" не найден"),
                                     (prefix + nodeName).c_str(), chain.back().c_str(), cls.c_str());
                return std::vector<SInner>();
            }
            if (cls != "TPluginScheme") continue;
            const char* name = n.child("parameters").attribute("filename").value();
            if (name[0]) inner.push_back({FormatSchemeFileName(name), prefix + nodeName});
        }
        return inner;
    };
    // The load of the tree as it would be: what is open or reserved already (the siblings registered
    // before this module included) and what the walk reads.
    const STreeLoad before = TreeLoad();
    STreeLoad load = before + own;
    auto add = [&](const STreeLoad& more) {
        load += more;
        return TreeLoadRefusal(load);
    };
    // The levels of nesting below the scheme at the end of the chain; stops at the first refusal.
    std::function<unsigned(const std::vector<SInner>&)> follow = [&](const std::vector<SInner>& inners) -> unsigned {
        unsigned height = 0;
        for (const SInner& in : inners) {
            const std::string& inner = in.file;
            const SFileKey innerKey = KeyOf(inner);
            for (const SFileKey& open : chainKeys)
                if (SameFile(innerKey, open)) {
                    std::string names;
                    for (const std::string& c : chain) names += c + " → ";
                    refusal = FormatArgs(Tr("схема \"%0\" уже открыта выше по цепочке вложенных схем: %1"),
                                         inner.c_str(), (names + inner).c_str());
                    return 0;
                }
            std::error_code ec;
            const fs::path canonical = fs::weakly_canonical(inner, ec);
            const std::string key = ec ? inner : canonical.string();
            unsigned below = 0;
            if (auto it = followed.find(key); it != followed.end()) {
                below = it->second.below;
                refusal = add(it->second.load);
                if (!refusal.empty()) return 0;
            } else {
                const STreeLoad start = load;
                std::vector<SInner> next;
                chain.push_back(inner);
                chainKeys.push_back(innerKey);
                {
                    SVCore::CXMLDocument doc;
                    std::string reason;
                    if (!OpenSchemeDocument(doc, inner, reason)) {
                        refusal = FormatArgs(Tr("модуль \"%0\": %1"), in.module.c_str(), reason.c_str());
                    } else {
                        refusal = add(LoadOf(doc, in.module.size() + 1));
                        if (refusal.empty() && chain.size() > kMaxNestingDepth) refusal = depthRefusal(inner);
                        if (refusal.empty()) next = innerFiles(doc.Doc().child("scheme"), in.module + ".");
                    }
                }
                if (refusal.empty()) below = follow(next);
                chain.pop_back();
                chainKeys.pop_back();
                if (!refusal.empty()) return 0;
                followed[key] = {below, load - start};
            }
            if (chain.size() + below >= kMaxNestingDepth) {
                refusal = depthRefusal(inner);
                return 0;
            }
            height = std::max(height, below + 1);
        }
        return height;
    };
    refusal = TreeLoadRefusal(load);
    if (!refusal.empty()) return refusal;
    const std::vector<SInner> top = innerFiles(scheme, m_sName.empty() ? std::string() : m_sName + ".");
    if (refusal.empty()) follow(top);
    subtree = load - before;
    return refusal;
}

int CPluginSchemeManager::OpenScheme(const char* fileName)
{
    return LoadScheme(fileName, {});
}

int CPluginSchemeManager::LoadScheme(const char* fileName, const std::function<void()>& initialize)
{
    return LoadScheme(fileName, initialize, false);
}

int CPluginSchemeManager::LoadScheme(const char* fileName, const std::function<void()>& initialize, bool quiet)
{
    const std::string name = fileName ? fileName : "";
    const std::string path = FormatSchemeFileName(name.c_str());
    // A quiet load (a name from the input) says why it failed once per name, in the log; a load at the
    // start shows it as the scheme's own open does.
    auto refused = [&](const std::string& reason) {
        const std::string text =
            FormatArgs(Tr("Вложенная схема модуля \"%0\" не загружена: %1"), m_sName.c_str(), reason.c_str());
        m_sLastRefusal = text;
        if (!quiet || FirstRefusalOf(name)) LogEvent(text);
        return SVA_ERROR;
    };
    m_sLastRefusal.clear();
    // Nothing else is loaded while this load is on the stack.
    CSchemeLoadQueue::CBusy busy;
    // A running module never stops on a box: what a load at run time refuses is a line in the log.
    quiet = quiet || m_bPluginInitialized.load() || m_bActive.load();
    // Asked from inside the handling of another message (a menu reached while a module's modal wait runs the
    // messages): that module may be one of the running inner ones, with its wait on the stack below.
    if (m_bInitialized && platform::InsideNestedMessages())
        return refused(Tr("один из модулей вложенной схемы ещё ждёт, обрабатывая сообщения"));
    std::string reason;
    if (!ProbeScheme(path, reason)) {
        // The running scheme stays: nothing is torn down for a file that cannot replace it.
        return refused(FormatArgs(Tr("невозможно открыть документ \"%0\" (%1)"), path.c_str(), reason.c_str()));
    }
    if (m_bLoading) {
        m_sLastRefusal = FormatArgs(Tr("Вложенная схема модуля \"%0\" уже загружается"), m_sName.c_str());
        LogEvent(m_sLastRefusal);
        return SVA_ERROR;
    }
    if (const std::string refusal = NestingRefusal(path); !refusal.empty()) return refused(refusal);
    m_bLoading = true;
    // The replacement is built beside the running scheme, which goes on meanwhile: its modules, queues and
    // ports are set aside untouched. Only a scheme that has built replaces it; one that has not is taken
    // down again and the running scheme is put back as it was.
    SBuilt running;
    SwapBuilt(running);
    m_bQuietFailures = quiet;
    m_bBuilding = true;
    m_sOpenFailure.clear();
    const int r = Open(name.c_str());
    m_bQuietFailures = false;
    const bool built = r == 0 && IsOpen();
    if (!built) {
        // Open has taken down what it built.
        Close();
        m_bBuilding = false;
        SwapBuilt(running);
        m_bLoading = false;
        if (!quiet)
            m_sLastRefusal = FormatArgs(Tr("Вложенная схема модуля \"%0\" не загружена: %1"), m_sName.c_str(),
                                        FormatArgs(Tr("схема \"%0\" не построена: %1"), path.c_str(),
                                                   (m_sOpenFailure.empty() ? GetErrorDescription(r) : m_sOpenFailure).c_str())
                                            .c_str());
        if (quiet)
            return refused(FormatArgs(Tr("схема \"%0\" не построена: %1"), path.c_str(),
                                      (m_sOpenFailure.empty() ? GetErrorDescription(r) : m_sOpenFailure).c_str()));
        return SVA_ERROR;
    }
    m_bBuilding = false;
    SBuilt replacement;
    SwapBuilt(replacement);
    SwapBuilt(running);
    auto dropReplacement = [&] {
        SBuilt current;
        SwapBuilt(current);
        SwapBuilt(replacement);
        CSchemeManager::Close();
        SwapBuilt(current);
    };
    // The wait does not run the event loop (a load served from the queue has waited for this already, with
    // the loop running); the warning does not wait for the user.
    if (m_bInitialized && !m_bReadyChecked && !WaitReadyWithoutMessages())
        platform::MessageBoxAsync(Tr("Вышло время ожидания готовности завершения работы"), Tr("Завершения работы схемы"),
                                  platform::MB_OK | platform::MB_ICONWARNING);
    const bool wasActive = m_bActive.exchange(false);
    CSafeLock lock(m_Lock);
    if (!Quiesce()) {
        // The worker is still inside an inner module: finalising it now would pull it out from under
        // running code. The current scheme goes on, and the ports catch up with what arrived meanwhile.
        dropReplacement();
        BindPorts();
        m_Gate.Reopen();
        for (IBasePluginInterface* m : modules)
            if (dynamic_cast<TPluginSchemePort*>(m)) m_Gate.AddNotification(m);
        m_bActive = wasActive;
        m_bLoading = false;
        return SVA_ERROR;
    }
    if (m_bInitialized) FinalizeNodes();
    CSchemeManager::Close();
    SwapBuilt(replacement);
    m_bPluginInitialized = m_bInitialized;
    // What the old modules left behind names modules that are gone.
    m_Gate.Discard();
    if (initialize) initialize();
    BindPorts();
    m_Gate.Reopen();
    // A module that was running stays inactive until its caller has finished with the new scheme.
    m_bActive = false;
    m_bLoading = false;
    return 0;
}

bool CPluginSchemeManager::FirstRefusalOf(const std::string& name)
{
    // Bounded: a stream of ever new names cannot grow it without end; past the bound they are all logged.
    constexpr std::size_t kMaxRemembered = 256;
    if (m_RefusedNames.count(name)) return false;
    if (m_RefusedNames.size() < kMaxRemembered) m_RefusedNames.insert(name);
    return true;
}

bool CPluginSchemeManager::OpenNamedScheme(const std::string& fileName, const std::function<void()>& initialize)
{
    m_sNamedRefusal.clear();
    const std::string path = FormatSchemeFileName(fileName.c_str());
    if (CFailedLoadsScope::MayRead()) {
        if (LoadScheme(fileName.c_str(), initialize) == 0) return true;
        CFailedLoadsScope::Charge(path);
        m_sNamedRefusal = m_sLastRefusal.empty()
                              ? FormatArgs(Tr("Вложенная схема модуля \"%0\" не загружена: %1"), m_sName.c_str(), path.c_str())
                              : m_sLastRefusal;
    } else {
        // Failed loads of this profile have read enough already (one broken file named for thousands of
        // modules): this one is not read, and the module keeps what it runs.
        m_sNamedRefusal = FormatArgs(
            Tr("Вложенная схема модуля \"%0\" не загружена: %1"), m_sName.c_str(),
            FormatArgs(Tr("файл \"%0\" не прочитан: загрузки вложенных схем, которые не удались, уже прочитали %1"),
                       path.c_str(), SVCore::LimitText(SVCore::SInputLimits::kMaxSchemeBytes, "байт").c_str())
                .c_str());
        LogEvent(m_sNamedRefusal);
    }
    if (IsOpen() || m_sRegisteredFile.empty() || SameFile(path, FormatSchemeFileName(m_sRegisteredFile.c_str())))
        return false;
    LogEvent(FormatArgs(Tr("Модуль \"%0\" загружает схему из своих параметров: \"%1\""), m_sName.c_str(),
                        m_sRegisteredFile.c_str()));
    if (LoadScheme(m_sRegisteredFile.c_str(), initialize) == 0) return true;
    CFailedLoadsScope::Charge(FormatSchemeFileName(m_sRegisteredFile.c_str()));
    return false;
}

bool CPluginSchemeManager::ResolveInputSchemeName(const std::string& name, std::string& path, std::string& reason)
{
    path.clear();
    if (name.empty()) {
        reason = Tr("пустое имя");
        return false;
    }
    // Names no file: one of megabytes would be looked up part by part for nothing.
    if (name.size() >= PATH_MAX) {
        reason = Tr("имя длиннее пути к файлу");
        return false;
    }
    std::error_code ec;
    const std::string folder = GetSVDir(SVD_SCHEMES);
    const fs::path root = fs::weakly_canonical(fs::path(folder), ec);
    if (folder.empty() || ec) {
        reason = Tr("нет папки схем");
        return false;
    }
    // Folder macros and either separator are accepted as in stored paths; a relative name is taken
    // inside the schemes folder, never against the working folder.
    fs::path candidate(FormatPath(name));
    if (!candidate.is_absolute()) candidate = fs::path(folder) / candidate;
    candidate = candidate.lexically_normal();
    if (!Inside(fs::path(folder).lexically_normal(), candidate) && !Inside(root, candidate)) {
        reason = Tr("файл вне папки схем");
        return false;
    }
    std::vector<fs::path> tries{candidate};
    if (!candidate.has_extension())
        for (const char* ext : {".sms", ".smz", ".ssz"}) tries.emplace_back(candidate.string() + ext);
    for (const fs::path& t : tries) {
        std::error_code ec2;
        if (!fs::is_regular_file(t, ec2)) continue;
        // A link inside the folder that leads out of it counts as outside.
        const fs::path real = fs::canonical(t, ec2);
        if (ec2 || !Inside(root, real)) {
            reason = Tr("файл вне папки схем");
            return false;
        }
        path = real.string();
        return true;
    }
    reason = Tr("нет такого файла");
    return false;
}

bool CPluginSchemeManager::LoadFromInput(const std::string& text)
{
    std::string path, reason;
    if (!ResolveInputSchemeName(text, path, reason)) {
        // A name longer than a path is quoted by its beginning, and remembered so: names of megabytes from a
        // sender would fill the log and the memory of refused names.
        std::string shown = text;
        if (shown.size() >= PATH_MAX) {
            std::size_t cut = 256;
            while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;  // whole characters
            shown = shown.substr(0, cut) + "…";
        }
        // Once per name: a sender that repeats it must not fill the log.
        if (FirstRefusalOf(shown))
            LogEvent(FormatArgs(Tr("Модуль \"%0\" отклонил имя схемы \"%1\": %2"), m_sName.c_str(), shown.c_str(),
                                reason.c_str()));
        return false;
    }
    // The file that runs already: nothing changes, but for the name profiles keep, now the user's choice.
    if (IsOpen() && SameFile(path, FormatSchemeFileName(GetFileName().c_str()))) {
        m_UnloadedChoice.reset();
        return true;
    }
    // Stored with its folder macro, so that a profile keeps naming it wherever the folder lies. The inner
    // modules start from the new file's settings.
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(fs::path(GetSVDir(SVD_SCHEMES)), ec);
    const std::string stored = GetSVDirMacro(SVD_SCHEMES) + "/" + fs::path(path).lexically_relative(root).generic_string();
    if (LoadScheme(stored.c_str(), [this] { InitializeNodes(m_pOuterEnvironment, true); }, true) != 0) return false;
    m_UnloadedChoice.reset();
    return true;
}

void CPluginSchemeManager::WindowProcLoadScheme(unsigned message, uintptr_t, intptr_t)
{
    if (message != WM_LOAD_SCHEME) return;
    // A request that reaches a module that is not running (finalised, or inside a load) is dropped; the name
    // stays on the input for the next request.
    if (!m_bActive.load() || !pSchemeLinkPoint) {
        m_bLoadRequested = false;
        if (!m_bNamesPending.load()) m_nSwitchArrival = 0;
        return;
    }
    NoteSwitchArrival();
    // Every name waiting on the input is taken; the latest is the one to load. The load itself waits for its
    // turn in the queue, so that it never runs inside another load.
    try {
        std::size_t taken = 0;
        while (CBasePacket* packet = pSchemeLinkPoint->GetPacketRef()) {
            if (auto* text = dynamic_cast<CStringPacket*>(packet)) {
                const std::string name = text->GetString();
                pSchemeLinkPoint->ReleasePacket();
                // Kept in the order of their last arrival; the oldest go past the bound.
                std::erase(m_PendingNames, name);
                m_PendingNames.push_back(name);
                if (m_PendingNames.size() > kMaxPendingNames) m_PendingNames.erase(m_PendingNames.begin());
            } else {
                // Left where it is it would block every later name.
                pSchemeLinkPoint->ReleasePacket();
                LogEvent(FormatArgs(Tr("Модуль \"%0\" пропустил пакет, не содержащий имени схемы"), m_sName.c_str()));
            }
            // A sender that never pauses gets its later names served by the next request.
            if (++taken >= 4096) break;
        }
    } catch (...) {
        LogEvent(FormatArgs(Tr("Исключение при загрузке схемы модулем \"%0\": %1"), m_sName.c_str(),
                            ExceptionText(std::current_exception()).c_str()));
    }
    if (!m_PendingNames.empty()) {
        m_bNamesPending = true;
        CSchemeLoadQueue::Instance().Request(this);
    }
    m_bLoadRequested = false;
    if (m_PendingNames.empty() && !m_bNamesPending.load()) m_nSwitchArrival = 0;
    // Names that arrived meanwhile get their own request; with nothing to load (a packet that was no name),
    // the ports pass on what they held for the switch.
    if (m_bActive.load() && m_pRealProcessor && (pSchemeLinkPoint->GetPacketReady() || m_PendingNames.empty()))
        m_pRealProcessor->AddNotification(static_cast<IBasePluginInterface*>(this));
}

bool CPluginSchemeManager::ServePendingLoad()
{
    if (m_PendingNames.empty()) {
        // The ports pass on what they held for the switch.
        const bool held = m_bNamesPending.exchange(false);
        if (held && !m_bLoadRequested.load()) m_nSwitchArrival = 0;
        if (held && m_bActive.load() && m_pRealProcessor)
            m_pRealProcessor->AddNotification(static_cast<IBasePluginInterface*>(this));
        return true;
    }
    if (!m_bActive.load()) {
        // Finalised meanwhile: the names go with the run they belonged to.
        m_PendingNames.clear();
        EndSwitch();
        m_bReadyWaiting = false;
        return true;
    }
    if (m_bInitialized && !GetModulesReadyFinalize()) {
        const auto now = std::chrono::steady_clock::now();
        if (!m_bReadyWaiting) {
            m_bReadyWaiting = true;
            m_ReadyWaitStart = now;
            LogEvent(Tr("Ожидание готовности схемы к завершению..."));
        }
        if (now - m_ReadyWaitStart < std::chrono::milliseconds(m_nReadyFinalizeTimeoutMs)) return false;
        LogEvent(Tr("Схема не готова к завершению!"));
        platform::MessageBoxAsync(Tr("Вышло время ожидания готовности завершения работы"), Tr("Завершения работы схемы"),
                                  platform::MB_OK | platform::MB_ICONWARNING);
    }
    m_bReadyWaiting = false;
    std::vector<std::string> names;
    names.swap(m_PendingNames);
    m_bReadyChecked = true;
    struct SReset {
        bool& flag;
        ~SReset() { flag = false; }
    } reset{m_bReadyChecked};
    // The latest name that loads wins: the module ends where loading every name in its order would have left
    // it, without building the schemes that a later name replaces at once.
    for (auto it = names.rbegin(); it != names.rend(); ++it)
        if (LoadFromInput(*it)) break;
    // The packets held on the ports meanwhile go to the scheme that runs now.
    EndSwitch();
    SetActiveAndInitialized();
    return true;
}

// ---------------------------------------------------------------- life cycle

int CPluginSchemeManager::DoInitialize(IEnvironmentInterface* environment, pugi::xml_node parameters)
{
    m_bLoadRequested = false;
    m_pOuterEnvironment = environment;
    if (parameters && !IsSchemeInputWired()) {
        const std::string fileName = GetNodeStringValue(parameters, "@filename");
        // States follow in DoDeserialize.
        if (!fileName.empty()) OpenNamedScheme(fileName, [&] { InitializeNodes(environment, false); });
    }
    SetActiveAndInitialized();
    return 0;
}

int CPluginSchemeManager::DoDeserialize(pugi::xml_node element, const char*)
{
    m_sStatesRefusal.clear();
    std::string refusal;  // this module's own: it kept another scheme than the states name
    const bool savedStates = element && element.child("node");
    bool newScheme = false;
    bool tried = false;  // a load was tried: its failure is in the log already
    if (element && IsSchemeInputWired()) {
        m_UnloadedChoice.reset();  // the states given now are what runs, unless their file does not load
        const bool reset = GetNodeBoolValue(element, "@reset_scheme", true);
        if (reset || GetFileName().empty()) {
            const std::string fileName = GetNodeStringValue(element, "@filename");
            if (!fileName.empty() &&
                !(IsOpen() && SameFile(FormatSchemeFileName(fileName.c_str()), FormatSchemeFileName(GetFileName().c_str())))) {
                // Saved states go to the new modules; without them they take the new file's settings.
                tried = true;
                newScheme = OpenNamedScheme(fileName, [&] {
                    InitializeNodes(m_pOuterEnvironment, !savedStates);
                    if (savedStates) DeserializeNodes(element, nullptr);
                });
                refusal = m_sNamedRefusal;
                if (!refusal.empty()) {
                    m_UnloadedChoice = std::make_unique<pugi::xml_document>();
                    m_UnloadedChoice->append_copy(element);
                }
            }
        }
    }
    if (GetFileName().empty() && !tried) ReportContract("DoDeserialize", "!GetFileName().empty()", __LINE__);
    if (IsOpen()) {
        if (!newScheme) {
            // The running modules take the saved states, or are reset to the inner scheme file's settings.
            if (savedStates)
                DeserializeNodes(element, nullptr);
            else
                DeserializeNodes(Document().child("scheme"), nullptr);
        }
        SetActiveAndInitialized();
    }
    // With what the inner modules refused below it.
    if (!refusal.empty())
        m_sStatesRefusal = m_sStatesRefusal.empty() ? refusal : refusal + "; " + m_sStatesRefusal;
    return m_sStatesRefusal.empty() ? 0 : SVA_ERROR;
}

int CPluginSchemeManager::DoSerialize(pugi::xml_node element, const char*)
{
    if (!element) {
        ReportContract("DoSerialize", "ANode!=NULL", __LINE__);
        return SVA_ERROR;
    }
    const bool wired = IsSchemeInputWired();
    if (wired && m_UnloadedChoice) {
        const pugi::xml_node kept = m_UnloadedChoice->first_child();
        for (const pugi::xml_attribute a : kept.attributes()) element.append_copy(a);
        for (const pugi::xml_node n : kept.children()) element.append_copy(n);
        return 0;
    }
    // A module left empty (its file did not load) names the file of its parameters: a profile without it
    // would leave the module empty at every later start.
    const std::string file = GetFileName().empty() ? m_sRegisteredFile : GetFileName();
    if (wired) AddAttribute(element, "filename", file);
    const int r = m_bLoading ? SVA_ERROR : SerializeNodes(element, nullptr);
    // With "scheme" wired the node must stay even without inner states: its "filename" is what loads the
    // inner scheme at the next start.
    if (wired && !file.empty()) return 0;
    return r;
}

int CPluginSchemeManager::DoProcess()
{
    if (!m_Lock.TryLock()) return 0;  // a load is running
    struct SUnlock {
        CSafeObject& lock;
        ~SUnlock() { lock.Unlock(); }
    } unlock{m_Lock};
    if (!m_bActive.load()) return 0;
    if (!pSchemeLinkPoint) {
        ReportContract("DoProcess", "pSchemeLinkPoint!=NULL", __LINE__);
    } else if (pSchemeLinkPoint->GetPacketReady() && !m_bLoadRequested.exchange(true)) {
        NoteSwitchArrival();
        // Loading creates modules with windows: it belongs to the GUI thread.
        if (!hWnd || !hWnd->Post(WM_LOAD_SCHEME, 0, 0)) {
            ReportContract("DoProcess", "PostMessage(hWnd, WM_USER + 13, 0, 0): the window is gone", __LINE__);
            m_bLoadRequested = false;
        }
    }
    // An input port wired to the "scheme" input of a nested module inside holds its names while a switch
    // waits (SwitchArrival).
    // A port that let an older name on another port go first is passed again once that has gone. The ports that
    // carry names are served in the order of what waits on them, so that names waiting on many ports go on in
    // one round instead of one port a round (each round asking every port about all the others).
    std::vector<std::pair<std::uint64_t, TPluginSchemePort*>> order;
    for (std::size_t round = 0; round <= m_Ports.size(); ++round) {
        bool moved = false, deferred = false;
        order.clear();
        for (TPluginSchemePort* port : m_Ports) {
            if (!port->Initialized()) continue;
            if (port->CarriesNames()) {
                const std::uint64_t arrival = port->WaitingArrival();
                order.emplace_back(arrival ? arrival : std::numeric_limits<std::uint64_t>::max(), port);
                continue;
            }
            bool waits = false;
            if (port->Pass(waits) > 0) moved = true;
            deferred = deferred || waits;
        }
        std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [arrival, port] : order) {
            bool waits = false;
            if (port->Pass(waits) > 0) moved = true;
            deferred = deferred || waits;
        }
        if (!moved || !deferred) break;
    }
    SkipUnservedInputs();
    return 0;
}

void CPluginSchemeManager::WakeForNames(const TPluginSchemePort* port)
{
    if (!m_bActive.load() || !m_pRealProcessor) return;
    for (TPluginSchemePort* other : m_Ports)
        if (other != port && other->CarriesNames() && other->Initialized() && other->WaitingArrival()) {
            m_pRealProcessor->AddNotification(static_cast<IBasePluginInterface*>(this));
            return;
        }
}

bool CPluginSchemeManager::OlderNameWaiting(const TPluginSchemePort* port, std::uint64_t arrival) const
{
    for (TPluginSchemePort* other : m_Ports)
        if (other != port && other->CarriesNames() && other->Initialized())
            if (const std::uint64_t a = other->WaitingArrival(); a && a < arrival) return true;
    return false;
}

std::uint64_t CPluginSchemeManager::SwitchArrival() const
{
    // A name on "scheme" replaces the inner scheme: a name for a module inside that reaches a port after it is
    // meant for the scheme it names (a script switches this module, then names the file of a module inside).
    // Passed into the scheme on its way out it would be lost with it, and the inner module would run the new
    // file's own choice instead. One that came before it is meant for the running scheme, and goes on to it
    // (a script names the file of a module inside, then switches this module: the new file's own choice wins).
    if (m_bLoadRequested.load() || m_bNamesPending.load())
        if (const std::uint64_t noted = m_nSwitchArrival.load()) return noted;
    if (const std::uint64_t waiting = EarliestArrivalAt(pSchemeLinkPoint)) return waiting;
    // A switch whose names have left the input before their arrival was noted: everything is held.
    return m_bLoadRequested.load() || m_bNamesPending.load() ? 1 : 0;
}

void CPluginSchemeManager::NoteSwitchArrival()
{
    std::uint64_t none = 0;
    if (const std::uint64_t waiting = EarliestArrivalAt(pSchemeLinkPoint))
        m_nSwitchArrival.compare_exchange_strong(none, waiting);
}

void CPluginSchemeManager::EndSwitch()
{
    m_bNamesPending = false;
    m_nSwitchArrival = 0;
}

void CPluginSchemeManager::SkipUnservedInputs()
{
    // Runs for every packet: the inputs a port serves are looked up, not searched for among the ports once per
    // input (a scheme of thousands of ports made each packet cost tens of milliseconds).
    std::vector<const void*> served;
    served.reserve(m_Ports.size());
    for (TPluginSchemePort* port : m_Ports) served.push_back(port->BoundLinkPoint());
    std::sort(served.begin(), served.end(), std::less<>());
    for (CInLinkPoint* lp : inLinkPoints) {
        if (std::binary_search(served.begin(), served.end(), static_cast<const void*>(lp), std::less<>())) continue;
        while (lp->GetPacketReady()) lp->SkipPacket();
    }
}

bool CPluginSchemeManager::GetReadyFinalize()
{
    return GetModulesReadyFinalize();
}

int CPluginSchemeManager::DoFinalize()
{
    m_bActive = false;
    m_PendingNames.clear();
    EndSwitch();
    m_bReadyWaiting = false;
    CSafeLock lock(m_Lock);
    // Normally the worker has ended; when the enclosing scheme replaces this module's scheme at run time
    // it has not, and it must be out of the inner modules before they are finalised.
    Quiesce();
    if (m_bInitialized)
        FinalizeNodes();
    else
        PurgeWires();
    Close();
    m_Gate.Discard();
    m_Gate.Reopen();
    m_bInitialized = false;
    m_bPluginInitialized = false;
    return 0;
}

IAutomationObject* CPluginSchemeManager::GetAutomationObject()
{
    return GetAutomationInterface().Detach();
}
