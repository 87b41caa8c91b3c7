#include "SchemeManager.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include <sys/stat.h>

#include "Contract.h"
#include "Catalogue.h"
#include "Environment.h"
#include "FormatArgs.h"
#include "InputLimits.h"
#include "LinkPoint.h"
#include "Log.h"
#include "MessageBox.h"
#include "MessageWindow.h"
#include "ModuleSchemeManager.h"
#include "ModulesFactory.h"
#include "PacketQueue.h"
#include "Processor.h"
#include "SchemeAutomation.h"
#include "SvFolders.h"
#include "SvTexts.h"
#include "XMLDocument.h"
#include "XmlHelpers.h"

namespace {

constexpr const char* kCls = "CSchemeManager";

const char* Tr(const char* text)
{
    return TrSarvena(text);
}

// The error boxes of a broken scheme: no owner window, the error icon and an OK button.
void ShowErrorBox(const std::string& text)
{
    platform::MessageBox(text, Tr("Ошибка"), platform::MB_OK | platform::MB_ICONERROR);
}

bool IsFile(const std::string& path)
{
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

bool Resolve(const std::string& candidate, std::string& out)
{
    if (IsFile(candidate)) {
        out = candidate;
        return true;
    }
    if (std::filesystem::path(candidate).has_extension()) return false;
    for (const char* ext : {".sms", ".smz", ".ssz"})
        if (IsFile(candidate + ext)) {
            out = candidate + ext;
            return true;
        }
    return false;
}

// The catalogue's text of a scheme attribute; an empty text stays empty (the catalogue would give its
// header for it).
std::string TrAttribute(const pugi::xml_node& node, const char* name)
{
    const char* v = node.attribute(name).value();
    return *v ? Tr(v) : "";
}

unsigned long ElapsedMs(std::chrono::steady_clock::time_point since)
{
    return static_cast<unsigned long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

}  // namespace

CProcessor* ProcessorBehind(IProcessor* processor)
{
    // A nested scheme's queues lead to its gate, which leads to the processor of the tree.
    for (int hops = 0; processor && hops < 64; ++hops) {
        if (auto* p = dynamic_cast<CProcessor*>(processor)) return p;
        auto* gate = dynamic_cast<CSchemeGate*>(processor);
        processor = gate ? gate->Target() : nullptr;
    }
    return nullptr;
}

std::string FormatSchemeFileName(const char* name)
{
    const std::string n = name ? name : "";
    std::string out;
    if (Resolve(FormatPath("[schemes]/" + n), out)) return out;
    if (Resolve(FormatPath(n), out)) return out;
    return FormatPath(n);
}

CSchemeManager::CSchemeManager(IModulesFactory* factory, IEnvironmentInterface* environment, IProcessor* processor)
    : m_pFactory(factory), m_pEnvironment(environment), m_pProcessor(processor),
      xmlDoc(std::make_unique<SVCore::CXMLDocument>())
{
    xmlDoc->SetMaxBytes(SVCore::SInputLimits::kMaxSchemeBytes);
}

CSchemeManager::~CSchemeManager()
{
    // Clients that still hold the automation object must not reach the scheme once it is gone.
    if (m_pAutomation) {
        m_pAutomation->SetScheme(nullptr);
        std::exchange(m_pAutomation, nullptr)->Release();
    }
    Close();
}

AutoPtr<IAutomationObject> CSchemeManager::GetAutomationInterface()
{
    if (!m_pAutomation) {
        m_pAutomation = new TSchemeManagerImpl();
        m_pAutomation->AddRef();
        m_pAutomation->SetScheme(this);
    }
    return AutoPtr<IAutomationObject>(m_pAutomation);
}

std::string CSchemeManager::ResolvedFileName() const
{
    return m_sResolvedFor == m_sFileName ? m_sResolved : FormatSchemeFileName(m_sFileName.c_str());
}

bool CSchemeManager::IsOpen() const
{
    return xmlDoc->IsOpen();
}

pugi::xml_document& CSchemeManager::Document()
{
    return xmlDoc->Doc();
}

QWidget* CSchemeManager::GetParent()
{
    if (!SV_CONTRACT(m_pEnvironment, "m_pEnvironment!=NULL", kCls, "GetParent")) return nullptr;
    return m_pEnvironment->GetParent();
}

std::string CSchemeManager::MangleName(const char* name)
{
    return name ? name : "";
}

std::string CSchemeManager::UnMangleName(const char* name)
{
    return name ? name : "";
}

std::string CSchemeManager::GetDescription()
{
    return m_sDescription;
}

int CSchemeManager::GetVersion()
{
    return m_nVersion;
}

void CSchemeManager::ResetDescription()
{
    m_sDescription.clear();
    m_sHelpFile.clear();
    m_nVersion = 0;
}

int CSchemeManager::Fail(int code, const std::string& text)
{
    if (m_bQuietFailures)
        m_sOpenFailure = text;
    else
        ShowErrorBox(text);
    // Nothing half-built stays behind: the scheme is empty again and a second Open tries anew.
    Close();
    ResetDescription();
    return code;
}

int CSchemeManager::Open(const char* name)
{
    const std::string path = FormatSchemeFileName(name);
    if (IsOpen() && path == m_sFileName) return 0;
    Close();
    ResetDescription();
    m_sFileName = name ? name : "";
    // Each scheme nested below asks for the files of the schemes around it: found once here, not with a
    // look through the folders at every module of the tree.
    m_sResolvedFor = m_sFileName;
    m_sResolved = path;

    bool opened = xmlDoc->Open(path);
    std::string reason = xmlDoc->LastError();
    if (opened && std::strcmp(xmlDoc->Doc().document_element().name(), "scheme") != 0) {
        opened = false;
        reason = FormatArgs(Tr("\"%0\": корневой элемент не \"scheme\""), path.c_str());
    }
    if (opened) {
        // The bounds on a scheme's tags and text hold for the whole tree a root scheme opens: nested schemes
        // (and one file nested many times) add up, as their trees do in memory.
        CSchemeManager* top = TreeRoot();
        const STreeLoad load = LoadOf(*xmlDoc, MangleName("").size());
        reason = TreeLoadRefusal(top->m_Tree + load);
        if (!reason.empty()) {
            opened = false;
        } else {
            top->m_Tree += load;
            m_Own = load;
        }
    }
    if (!opened) {
        std::string text = FormatArgs(Tr("Невозможно открыть документ \"%0\""), path.c_str());
        if (!reason.empty()) text += " (" + reason + ")";
        // Also in the event log, once: a headless box is a log line already, and a quiet load logs its own.
        if (!platform::MessageBoxesLogged() && !m_bQuietFailures) LogEvent(text);
        return Fail(SVA_ERROR, text);
    }

    pugi::xml_node root = xmlDoc->Doc().document_element();
    m_sDescription = TrAttribute(root, "name");
    m_nVersion = GetNodeIntValue(root, "@version", 0);
    m_sHelpFile = TrAttribute(root, "help");

    const pugi::xpath_node_set nodes = xmlDoc->Doc().select_nodes("/scheme/node");
    // The modules by the names their nodes give: the wires are made between them without naming them in full,
    // each after the nested modules around it (a long name of those, once for each of countless wires, held
    // the open for minutes).
    std::unordered_map<std::string, IBasePluginInterface*> byNode;
    // First pass: every module is created and registered before the first wire is made.
    for (const pugi::xpath_node& xn : nodes) {
        const pugi::xml_node node = xn.node();
        const std::string nodeName = node.attribute("name").value();
        const std::string className = node.attribute("class").value();
        if (nodeName.empty() || className.empty())
            return Fail(SVA_ERROR, Tr("Не задано имя или класс узла схемы."));
        const std::string moduleName = MangleName(nodeName.c_str());
        IBasePluginInterface* module = nullptr;
        const int r = CreatePluginInstance(module, className.c_str(), moduleName.c_str(), node.child("parameters"));
        if (r != 0) {
            // One message: the module and why it could not be made.
            std::string text = FormatArgs(Tr("Ошибка при создании модуля \"%0\" класса \"%1\""), moduleName.c_str(),
                                          className.c_str());
            if (!m_sCreateFailure.empty())
                text += ":\r\n" + m_sCreateFailure;
            else if (r == SVA_ERROR_DUPLICATE_NAME)
                text += ":\r\n" + GetErrorDescription(r);
            return Fail(r, text);
        }
        byNode.emplace(nodeName, module);
    }
    const auto moduleOf = [&](const char* node) {
        const auto it = byNode.find(node);
        return it == byNode.end() ? nullptr : it->second;
    };
    // Second pass: wires, node by node, outputs before inputs.
    m_nRepeatedWires = 0;
    for (const pugi::xpath_node& xn : nodes) {
        const pugi::xml_node node = xn.node();
        const std::string nodeName = node.attribute("name").value();
        if (nodeName.empty() || !node.attribute("class").value()[0])
            return Fail(SVA_ERROR, Tr("Не задано имя или класс узла схемы."));
        IBasePluginInterface* self = moduleOf(nodeName.c_str());
        for (pugi::xml_node out : node.children("output")) {
            const char* outName = out.attribute("name").value();
            for (pugi::xml_node link : out.children("link")) {
                const char* peer = link.attribute("node").value();
                const char* peerPoint = link.attribute("linkpoint").value();
                const int r = Wire(self, outName, moduleOf(peer), peerPoint, GetNodeIntValue(link, "@queue", 1));
                if (r != 0)
                    return Fail(r, FormatArgs(Tr("Ошибка привязки входа \"%0\" узла \"%1\"\r\n к выходу \"%2\" узла \"%3\":\r\n%4"),
                                              peerPoint, MangleName(peer).c_str(), outName,
                                              MangleName(nodeName.c_str()).c_str(), GetErrorDescription(r).c_str()));
            }
        }
        for (pugi::xml_node in : node.children("input")) {
            const char* inName = in.attribute("name").value();
            for (pugi::xml_node link : in.children("link")) {
                const char* peer = link.attribute("node").value();
                const char* peerPoint = link.attribute("linkpoint").value();
                const int r = Wire(moduleOf(peer), peerPoint, self, inName, GetNodeIntValue(link, "@queue", 1));
                if (r != 0)
                    return Fail(r, FormatArgs(Tr("Ошибка привязки выхода \"%0\" узла \"%1\"\r\n к входу \"%2\" узла \"%3\":\r\n%4"),
                                              peerPoint, MangleName(peer).c_str(), inName,
                                              MangleName(nodeName.c_str()).c_str(), GetErrorDescription(r).c_str()));
            }
        }
    }
    if (m_nRepeatedWires > kNamedRepeatedWires)
        LogEvent(FormatArgs(Tr("В схеме повторно записаны ещё %0 связей"),
                            std::to_string(m_nRepeatedWires - kNamedRepeatedWires).c_str()));
    return 0;
}

int CSchemeManager::CreatePluginInstance(IBasePluginInterface*& module, const char* className, const char* name,
                                         pugi::xml_node parameters)
{
    module = nullptr;
    IBasePluginInterface* existing = nullptr;
    if (GetPlugin(existing, name) == 0) return SVA_ERROR_DUPLICATE_NAME;
    const int r = ExCreatePluginInstance(module, className, name, parameters);
    if (r != 0) return r;
    modules.push_back(module);
    {
        const char* mn = module->Name();
        if (!m_ModuleByName.emplace(mn ? mn : "", module).second) IndexModules();
    }
    return 0;
}

int CSchemeManager::ExCreatePluginInstance(IBasePluginInterface*& module, const char* className, const char* name,
                                           pugi::xml_node parameters)
{
    module = nullptr;
    m_sCreateFailure.clear();
    if (!SV_CONTRACT(m_pFactory, "m_pFactory!=NULL", kCls, "ExCreatePluginInstance")) return SVA_ERROR;
    const std::string wanted = className ? className : "";
    const int count = m_pFactory->Count();
    int index = -1;
    for (int i = 0; i < count && index < 0; ++i)
        if (m_pFactory->GetClass(i) == wanted) index = i;
    if (index < 0) {
        auto* all = dynamic_cast<CModulesFactory*>(m_pFactory);
        m_sCreateFailure = FormatArgs(Tr("Класс \"%0\" не найден: его не даёт ни один модуль папки \"%1\""),
                                      wanted.c_str(), all ? all->GetPluginFolder().c_str() : "?");
        return SVA_ERROR;
    }
    IBasePluginInterface* created = nullptr;
    const int r = m_pFactory->CreateInstance(created, index, name);
    if (r != 0) return r;
    if (!created) return SVA_ERROR;
    // A nested scheme learns where it sits, so that it can refuse a file open further up its chain.
    auto* nested = dynamic_cast<CSchemeManager*>(created);
    if (nested) nested->m_pEnclosingScheme = this;
    try {
        // Only a nested scheme's refusal counts: other modules keep their registration result to themselves.
        if (created->DoRegister(parameters) != 0 && nested) {
            m_sCreateFailure = nested->m_sRegisterRefusal;
            m_pFactory->DestroyInstance(created);
            return SVA_ERROR;
        }
    } catch (...) {
        // A module that cannot declare its link points is not usable in the scheme.
        m_sCreateFailure = FormatArgs(Tr("Исключение при регистрации модуля \"%0\": %1"), name,
                                      ExceptionText(std::current_exception()).c_str());
        m_pFactory->DestroyInstance(created);
        return SVA_ERROR;
    }
    module = created;
    return 0;
}

int CSchemeManager::ExDeletePluginInstance(IBasePluginInterface* module)
{
    if (!m_pFactory) return SVA_ERROR_MODULE_NOT_FOUND;
    return m_pFactory->DestroyInstance(module);
}

int CSchemeManager::DeletePluginInstance(const char* name)
{
    for (auto it = modules.begin(); it != modules.end(); ++it)
        if (std::strcmp((*it)->Name(), name ? name : "") == 0) {
            IBasePluginInterface* pPlugin = *it;
            modules.erase(it);
            ForgetModule(pPlugin);
            SV_CONTRACT(ExDeletePluginInstance(pPlugin) == 0, "ExDeletePluginInstance(pPlugin)==0", kCls, "DeletePluginInstance");
            return 0;
        }
    return SVA_ERROR_MODULE_NOT_FOUND;
}

int CSchemeManager::GetPlugin(IBasePluginInterface*& module, const char* name)
{
    const char* n = name ? name : "";
    // A module's name is set as the factory makes it, before it joins the list; should one ever differ from
    // the index, the index is made again from the list.
    for (int pass = 0; pass < 2; ++pass) {
        const auto it = m_ModuleByName.find(n);
        if (it == m_ModuleByName.end()) break;
        const char* mn = it->second->Name();
        if (std::strcmp(mn ? mn : "", n) == 0) {
            module = it->second;
            return 0;
        }
        IndexModules();
    }
    module = nullptr;
    return SVA_ERROR_MODULE_NOT_FOUND;
}

void CSchemeManager::IndexModules()
{
    m_ModuleByName.clear();
    for (IBasePluginInterface* m : modules) {
        const char* mn = m->Name();
        m_ModuleByName.emplace(mn ? mn : "", m);
    }
}

void CSchemeManager::ForgetModule(IBasePluginInterface* module)
{
    const char* mn = module->Name();
    if (const auto it = m_ModuleByName.find(mn ? mn : ""); it != m_ModuleByName.end() && it->second == module)
        m_ModuleByName.erase(it);
    else
        IndexModules();
}

int CSchemeManager::GetPlugin(IBasePluginInterface*& module, unsigned index)
{
    module = nullptr;
    if (!SV_CONTRACT(index < modules.size(), "Index < modules.size()", kCls, "GetPlugin")) return SVA_ERROR_MODULE_NOT_FOUND;
    module = modules[index];
    return 0;
}

int CSchemeManager::GetOutput(COutLinkPoint*& output, const char* module, const char* linkPoint)
{
    output = nullptr;
    IBasePluginInterface* m = nullptr;
    if (GetPlugin(m, module) != 0) return SVA_ERROR_MODULE_NOT_FOUND;
    const char* wanted = linkPoint ? linkPoint : "";
    for (int i = m->GetOutLinkPointCount() - 1; i >= 0; --i) {
        COutLinkPoint* lp = m->GetOutLinkPoint(i);
        if (lp && std::strcmp(lp->Name(), wanted) == 0) {
            output = lp;
            return 0;
        }
    }
    return SVA_ERROR_OUTPUT_NOT_FOUND;
}

int CSchemeManager::GetInput(CInLinkPoint*& input, const char* module, const char* linkPoint)
{
    input = nullptr;
    IBasePluginInterface* m = nullptr;
    if (GetPlugin(m, module) != 0) return SVA_ERROR_MODULE_NOT_FOUND;
    const char* wanted = linkPoint ? linkPoint : "";
    for (int i = m->GetInLinkPointCount() - 1; i >= 0; --i) {
        CInLinkPoint* lp = m->GetInLinkPoint(i);
        if (lp && std::strcmp(lp->Name(), wanted) == 0) {
            input = lp;
            return 0;
        }
    }
    return SVA_ERROR_INPUT_NOT_FOUND;
}

int CSchemeManager::AddWire(const char* outModule, const char* output, const char* inModule, const char* input,
                            int queueLength)
{
    IBasePluginInterface* from = nullptr;
    IBasePluginInterface* to = nullptr;
    GetPlugin(from, outModule);
    GetPlugin(to, inModule);
    return Wire(from, output, to, input, queueLength);
}

int CSchemeManager::Wire(IBasePluginInterface* from, const char* output, IBasePluginInterface* to, const char* input,
                         int queueLength)
{
    if (!from) return SVA_ERROR_MODULE_NOT_FOUND;
    COutLinkPoint* outLP = nullptr;
    const char* wantedOut = output ? output : "";
    for (int i = from->GetOutLinkPointCount() - 1; i >= 0 && !outLP; --i)
        if (COutLinkPoint* lp = from->GetOutLinkPoint(i); lp && std::strcmp(lp->Name(), wantedOut) == 0) outLP = lp;
    if (!outLP) return SVA_ERROR_OUTPUT_NOT_FOUND;
    if (!to) return SVA_ERROR_MODULE_NOT_FOUND;
    CInLinkPoint* inLP = nullptr;
    const char* wantedIn = input ? input : "";
    for (int i = to->GetInLinkPointCount() - 1; i >= 0 && !inLP; --i)
        if (CInLinkPoint* lp = to->GetInLinkPoint(i); lp && std::strcmp(lp->Name(), wantedIn) == 0) inLP = lp;
    if (!inLP) return SVA_ERROR_INPUT_NOT_FOUND;

    bool common = false;
    for (const CMetaClass& c : outLP->GetClassSet())
        if (inLP->GetClassSet().Contains(c)) {
            common = true;
            break;
        }
    if (!common) return SVA_ERROR_NO_COMMON_CLASS;
    if (from == to) return SVA_ERROR_NO_COMMON_CLASS;

    CPacketQueue* PS = nullptr;
    if (IDispatcher* d = outLP->GetDispatcher()) {
        // The first wire of an output fixed its queue and its length.
        PS = dynamic_cast<CPacketQueue*>(d);
        if (!SV_CONTRACT(PS, "PS", kCls, "AddWire")) return SVA_ERROR;
    } else {
        PS = new CPacketQueue(queueLength, m_pProcessor, outLP);
        m_Queues.push_back(PS);
        outLP->SetDispatcher(PS);
    }
    if (PS->Subscriber(inLP)) {
        // The same wire written at both ends: one subscription, or the input would read every packet twice.
        if (++m_nRepeatedWires <= kNamedRepeatedWires)
            LogEvent(FormatArgs(Tr("Связь выхода \"%0\" узла \"%1\" со входом \"%2\" узла \"%3\" уже создана"),
                                output, from->Name(), input, to->Name()));
        return 0;
    }
    return inLP->AddSubscription(PS) == 0 ? 0 : SVA_ERROR;
}

int CSchemeManager::InitializeNodes(IEnvironmentInterface* environment, bool fromScheme)
{
    if (!SV_CONTRACT(xmlDoc->IsOpen(), "xmlDoc.IsOpen()", kCls, "InitializeNodes")) return 0;
    IEnvironmentInterface* env = m_pEnvironment ? m_pEnvironment : environment;
    for (const pugi::xpath_node& xn : xmlDoc->Doc().select_nodes("/scheme/node")) {
        const pugi::xml_node node = xn.node();
        const std::string LPName = MangleName(node.attribute("name").value());
        IBasePluginInterface* Plugin = nullptr;
        if (!SV_CONTRACT(!LPName.empty(), "!LPName.empty()", kCls, "InitializeNodes")) continue;
        if (!SV_CONTRACT(GetPlugin(Plugin, LPName.c_str()) == 0, "GetPlugin( Plugin, LPName.c_str() ) == 0", kCls,
                         "InitializeNodes")) continue;
        const pugi::xml_node parameters = node.child("parameters");
        try {
            Plugin->DoInitialize(env, parameters);
            if (fromScheme && parameters) Plugin->DoDeserialize(parameters, nullptr);
        } catch (...) {
            LogEvent(FormatArgs(Tr("Исключение при инициализации модуля \"%0\": %1"), LPName.c_str(),
                                ExceptionText(std::current_exception()).c_str()));
        }
        if (!m_pProcessor) continue;
        m_pProcessor->AddNotification(Plugin);
        // Queues notify only initialised modules: packets that arrived earlier are announced here.
        for (int i = 0; i < Plugin->GetInLinkPointCount(); ++i) {
            CInLinkPoint* input = Plugin->GetInLinkPoint(i);
            if (!input) continue;
            for (int j = 0; j < input->GetSubscriptionCount(); ++j) {
                ISubscriber* s = input->GetSubscription(j);
                auto* qs = dynamic_cast<CQueueSubscriber*>(s);
                const unsigned waiting = qs ? qs->GetPacketCount() : (s && s->GetPacketReady() ? 1u : 0u);
                for (unsigned k = 0; k < waiting; ++k) m_pProcessor->AddNotification(s);
            }
        }
    }
    return 0;
}

bool CSchemeManager::GetModulesReadyFinalize()
{
    bool ready = true;
    for (auto it = modules.rbegin(); it != modules.rend(); ++it) {
        try {
            if (!(*it)->GetReadyFinalize()) ready = false;
        } catch (...) {
            // A module that cannot answer is not waited for.
            LogEvent(FormatArgs(Tr("Исключение при опросе готовности модуля \"%0\": %1"), (*it)->Name(),
                                ExceptionText(std::current_exception()).c_str()));
        }
    }
    return ready;
}

bool CSchemeManager::WaitReadyWithoutMessages()
{
    LogEvent(Tr("Ожидание готовности схемы к завершению..."));
    const auto start = std::chrono::steady_clock::now();
    bool ready = GetModulesReadyFinalize();
    while (!ready && ElapsedMs(start) < m_nReadyFinalizeTimeoutMs) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ready = GetModulesReadyFinalize();
    }
    LogEvent(ready ? Tr("Схема готова к завершению") : Tr("Схема не готова к завершению!"));
    return ready;
}

bool CSchemeManager::WaitForModulesReadyFinalize()
{
    // The event loop runs here: no nested scheme load is served inside the wait.
    CSchemeLoadQueue::CBusy busy;
    LogEvent(Tr("Ожидание готовности схемы к завершению..."));
    const auto start = std::chrono::steady_clock::now();
    bool ready = GetModulesReadyFinalize();
    while (!ready && ElapsedMs(start) < m_nReadyFinalizeTimeoutMs) {
        platform::ProcessMessages();
        // A short pause between rounds: the modules get on with their work and the GUI stays responsive.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ready = GetModulesReadyFinalize();
    }
    LogEvent(ready ? Tr("Схема готова к завершению") : Tr("Схема не готова к завершению!"));
    return ready;
}

int CSchemeManager::FinalizeNodes()
{
    if (!m_bInitialized) {
        AssertFunction(__DATE__, "SchemeManager", kCls, "FinalizeNodes",
                       (std::string("m_bInitialized\n(") + Tr("Схема уже финализирована") + ")").c_str(), __LINE__);
    } else {
        for (auto it = modules.rbegin(); it != modules.rend(); ++it) {
            try {
                (*it)->DoFinalize();
            } catch (...) {
                LogEvent(FormatArgs(Tr("Исключение при завершении модуля \"%0\": %1"), (*it)->Name(),
                                    ExceptionText(std::current_exception()).c_str()));
            }
        }
        m_bInitialized = false;
    }
    PurgeWires();
    return 0;
}

int CSchemeManager::PurgeWires()
{
    for (auto it = m_Queues.rbegin(); it != m_Queues.rend(); ++it) (*it)->Reset();
    return 0;
}

CSchemeManager* CSchemeManager::TreeRoot()
{
    CSchemeManager* top = this;
    while (top->EnclosingScheme()) top = top->EnclosingScheme();
    return top;
}

CSchemeManager::STreeLoad CSchemeManager::TreeLoad() const
{
    return m_pEnclosingScheme ? m_pEnclosingScheme->TreeRoot()->m_Tree : m_Tree;
}

CSchemeManager::STreeLoad CSchemeManager::LoadOf(SVCore::CXMLDocument& doc, std::size_t namePrefix)
{
    STreeLoad load{doc.Marks(), doc.Bytes(), 0};
    for (pugi::xml_node n = doc.Doc().document_element().child("node"); n; n = n.next_sibling("node")) ++load.modules;
    // Each module of a nested scheme is named after the nested modules around it: their names are text the tree
    // holds once per module (a name of 1 MB above a file of 500 modules took 2 GB).
    load.bytes += load.modules * namePrefix;
    return load;
}

std::string CSchemeManager::TreeLoadRefusal(const STreeLoad& load)
{
    // Several classes start a thread each: the count of modules bounds the threads a file can start.
    if (load.modules > SVCore::SInputLimits::kMaxSchemeModules)
        return FormatArgs(Tr("схема вместе с вложенными схемами содержит больше %0 модулей"),
                          std::to_string(SVCore::SInputLimits::kMaxSchemeModules).c_str());
    if (load.marks > SVCore::SInputLimits::kMaxDocumentMarks)
        return FormatArgs(Tr("схема вместе с вложенными схемами содержит больше %0 тегов и атрибутов"),
                          std::to_string(SVCore::SInputLimits::kMaxDocumentMarks).c_str());
    if (load.bytes > SVCore::SInputLimits::kMaxSchemeBytes)
        return FormatArgs(Tr("схема вместе с вложенными схемами содержит больше %0 байт текста"),
                          std::to_string(SVCore::SInputLimits::kMaxSchemeBytes).c_str());
    return std::string();
}

namespace {

void Subtract(CSchemeManager::STreeLoad& from, const CSchemeManager::STreeLoad& what)
{
    from.marks -= std::min(from.marks, what.marks);
    from.bytes -= std::min(from.bytes, what.bytes);
    from.modules -= std::min(from.modules, what.modules);
}

}  // namespace

void CSchemeManager::ReserveTreeLoad(const STreeLoad& load)
{
    ReleaseTreeReservation();
    TreeRoot()->m_Tree += load;
    m_Reserved = load;
}

void CSchemeManager::ReleaseTreeReservation()
{
    Subtract(TreeRoot()->m_Tree, m_Reserved);
    m_Reserved = STreeLoad();
}

void CSchemeManager::SwapBuilt(SBuilt& other)
{
    std::swap(modules, other.modules);
    IndexModules();
    std::swap(m_Queues, other.queues);
    if (!other.doc) {
        other.doc = std::make_unique<SVCore::CXMLDocument>();
        other.doc->SetMaxBytes(SVCore::SInputLimits::kMaxSchemeBytes);
    }
    std::swap(xmlDoc, other.doc);
    std::swap(m_sFileName, other.fileName);
    std::swap(m_sDescription, other.description);
    std::swap(m_sHelpFile, other.helpFile);
    std::swap(m_nVersion, other.version);
    std::swap(m_Own, other.own);
}

int CSchemeManager::Close()
{
    // What this scheme held, or had reserved for the files it was to open, no longer counts.
    CSchemeManager* top = TreeRoot();
    Subtract(top->m_Tree, m_Own);
    m_Own = STreeLoad();
    ReleaseTreeReservation();
    if (xmlDoc) xmlDoc->Close();
    m_sFileName.clear();

    const auto start = std::chrono::steady_clock::now();
    bool abandoned = false;
    bool purged = false;
    while (!modules.empty()) {
        IBasePluginInterface* pPlugin = modules.back();
        bool free = !m_pProcessor || m_pProcessor->RemovePluginNotifications(pPlugin);
        if (!free && ElapsedMs(start) >= m_nCloseTimeoutMs) {
            // The posted deliveries are forgotten; the processor then ignores their messages.
            if (CProcessor* processor = ProcessorBehind(m_pProcessor)) {
                processor->DiscardGuiDeliveries(pPlugin);
                free = processor->RemovePluginNotifications(pPlugin);
            }
            if (!free) {
                // The worker is still inside the module: destroying it now would pull it out from under
                // running code. It is left alive, and so are the queues it may still send to.
                LogEvent(FormatArgs(Tr("Модуль \"%0\" занят и не может быть уничтожен"), pPlugin->Name()));
                modules.pop_back();
                ForgetModule(pPlugin);
                abandoned = true;
                continue;
            }
        }
        if (free) {
            if (!purged) {
                // Queued packets go while every library is still loaded: a packet of a class that a plug-in
                // library defines must not outlive the code of its destructor.
                PurgeWires();
                purged = true;
            }
            modules.pop_back();
            ForgetModule(pPlugin);
            SV_CONTRACT(ExDeletePluginInstance(pPlugin) == 0, "ExDeletePluginInstance(pPlugin)==0", kCls, "Close");
            continue;
        }
        // The deliveries posted for it run here, and nothing else of the event loop: Close runs inside loads,
        // where another load, a key or a timer coming in could take down what is being worked on.
        if (CProcessor* processor = ProcessorBehind(m_pProcessor)) processor->RunGuiDeliveries(pPlugin);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!abandoned)
        for (auto it = m_Queues.rbegin(); it != m_Queues.rend(); ++it) delete *it;
    m_Queues.clear();
    return 0;
}

int CSchemeManager::SerializeNodes(pugi::xml_node parent, const char* /*name*/)
{
    if (!SV_CONTRACT(parent, "pDoc != NULL", kCls, "SerializeNodes")) return SVA_ERROR;
    int written = 0;
    for (unsigned i = 0; i < modules.size(); ++i) {
        IBasePluginInterface* pPlugin = nullptr;
        if (!SV_CONTRACT(GetPlugin(pPlugin, i) == 0, "GetPlugin(pPlugin, i)==0", kCls, "SerializeNodes")) continue;
        pugi::xml_node pNodeMain = parent.append_child("node");
        if (!SV_CONTRACT(pNodeMain, "pNodeMain != NULL", kCls, "SerializeNodes")) continue;
        pNodeMain.append_attribute("name").set_value(UnMangleName(pPlugin->Name()).c_str());
        pugi::xml_node pNode = pNodeMain.append_child("parameters");
        int r = SVA_ERROR;
        try {
            r = pPlugin->DoSerialize(pNode, nullptr);
        } catch (...) {
            ShowErrorMessage("Исключение при сериализации модуля \"%1\":\r\n%0",
                             ExceptionText(std::current_exception()).c_str(), pPlugin->Name());
            r = SVA_ERROR;
        }
        if (r == 0)
            ++written;
        else
            parent.remove_child(pNodeMain);
    }
    return written > 0 ? 0 : SVA_ERROR;
}

namespace {
thread_local CFailedLoadsScope* t_failedLoads = nullptr;
}  // namespace

CFailedLoadsScope::CFailedLoadsScope() : m_outer(t_failedLoads)
{
    // The outermost application counts for those nested in it.
    if (!m_outer) t_failedLoads = this;
}

CFailedLoadsScope::~CFailedLoadsScope()
{
    if (!m_outer) t_failedLoads = nullptr;
}

bool CFailedLoadsScope::MayRead()
{
    return !t_failedLoads || t_failedLoads->m_bytes < SVCore::SInputLimits::kMaxSchemeBytes;
}

void CFailedLoadsScope::Charge(const std::string& path)
{
    struct stat st {};
    if (!t_failedLoads || path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    const std::size_t size = std::size_t(st.st_size);
    if (size <= SVCore::SInputLimits::kMaxSchemeBytes) t_failedLoads->m_bytes += size;
}

int CSchemeManager::DeserializeNodes(pugi::xml_node parent, const char* /*name*/)
{
    const CFailedLoadsScope failedLoads;
    m_sStatesRefusal.clear();
    if (!SV_CONTRACT(parent, "ANode!=NULL", kCls, "DeserializeNodes")) return SVA_ERROR;
    std::string refusals;
    // A damaged profile may hold the states of hundreds of thousands of modules the scheme has not: the first
    // are named, the rest counted in one line.
    constexpr std::size_t kNamedAbsent = 10;
    std::size_t absent = 0;
    // Each module takes one state, the last the profile holds for it (where applying each in turn would leave
    // it): a damaged profile may name one module hundreds of thousands of times, and each state of a nested
    // module builds its scheme anew.
    // Both by the names the profile gives (the modules' own, without the names of the nested modules around
    // them): each entry named in full held a copy of those, a long name above thousands of entries gigabytes.
    std::unordered_map<std::string, pugi::xml_node> lastState;
    for (pugi::xml_node node : parent.children("node"))
        if (node.child("parameters")) lastState[node.attribute("name").value()] = node;
    std::unordered_map<std::string, IBasePluginInterface*> byOwnName;
    for (IBasePluginInterface* m : modules) byOwnName.emplace(UnMangleName(m->Name()), m);
    const bool root = MangleName("").empty();
    bool unnamedReported = false;  // once: a damaged profile may hold hundreds of thousands of them
    for (pugi::xml_node node : parent.children("node")) {
        const char* own = node.attribute("name").value();
        if (root && !*own && !std::exchange(unnamedReported, true))
            AssertFunction(__DATE__, "SchemeManager", kCls, "DeserializeNodes",
                           (std::string("!sNodeName.empty()\n(") + Tr("Не определено имя модуля в профиле") + ")").c_str(),
                           __LINE__);
        const pugi::xml_node pParamNode = node.child("parameters");
        if (!pParamNode || lastState[own] != node) continue;
        const auto found = byOwnName.find(own);
        if (found == byOwnName.end()) {
            if (++absent <= kNamedAbsent)
                LogEvent(FormatArgs(Tr("В профиле сохранено состояние модуля \"%0\", отсутствующего в схеме"),
                                    MangleName(own).c_str()));
            continue;
        }
        IBasePluginInterface* pPlugin = found->second;
        try {
            pPlugin->DoDeserialize(pParamNode, nullptr);
        } catch (...) {
            ShowErrorMessage("Исключение при десериализации модуля \"%1\":\r\n%0",
                             ExceptionText(std::current_exception()).c_str(), pPlugin->Name());
        }
        // A nested module that kept its running scheme (the named one is missing or does not build) has not
        // taken these states: the caller says so rather than reporting them applied.
        if (const auto* nested = dynamic_cast<const CSchemeManager*>(pPlugin); nested && !nested->StatesRefusal().empty())
            refusals += (refusals.empty() ? "" : "; ") + nested->StatesRefusal();
    }
    if (absent > kNamedAbsent)
        LogEvent(FormatArgs(Tr("В профиле сохранены состояния ещё %0 модулей, отсутствующих в схеме"),
                            std::to_string(absent - kNamedAbsent).c_str()));
    m_sStatesRefusal = refusals;
    return refusals.empty() ? 0 : SVA_ERROR;
}

void CSchemeManager::CollectQueues(std::vector<CPacketQueue*>& queues) const
{
    queues.insert(queues.end(), m_Queues.begin(), m_Queues.end());
    for (IBasePluginInterface* m : modules)
        if (const auto* nested = dynamic_cast<const CSchemeManager*>(m)) nested->CollectQueues(queues);
}
