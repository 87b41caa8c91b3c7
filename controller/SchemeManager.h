#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <pugixml.hpp>

#include "AutoPtr.h"
#include "ControllerApi.h"
#include "PluginInterface.h"

namespace SVCore {
class CXMLDocument;
}
class CInLinkPoint;
class COutLinkPoint;
class CPacketQueue;
class IModulesFactory;
class QWidget;
class TSchemeManagerImpl;

// The file of a scheme name: the name in the schemes folder, else as given; without an extension
// ".sms", ".smz" and ".ssz" are tried in this order. Nothing found: the name as a path.
CONTROLLER_API std::string FormatSchemeFileName(const char* name);

class CProcessor;
// The processor that a scheme's queues lead to through the gates of nested schemes (null when it is none).
CONTROLLER_API CProcessor* ProcessorBehind(IProcessor* processor);

// What the nested scheme loads that failed have read within one application of saved states (the outermost
// DeserializeNodes: a profile, the default profile at the start, a scheme's settings). A profile may name one large
// broken file for every nested module, and each load read it whole again: past one tree's worth of text
// (kMaxSchemeBytes) no further file is read for a named load until the application ends.
class CONTROLLER_API CFailedLoadsScope {
public:
    CFailedLoadsScope();
    ~CFailedLoadsScope();
    CFailedLoadsScope(const CFailedLoadsScope&) = delete;
    CFailedLoadsScope& operator=(const CFailedLoadsScope&) = delete;
    // False once the failed loads of the current application have read the bound.
    static bool MayRead();
    // A load of the file failed: what it could have read counts (a file beyond the size bound is not read).
    static void Charge(const std::string& path);

private:
    CFailedLoadsScope* m_outer;
    std::size_t m_bytes = 0;
};

// One scheme: its open document, the modules built from it and the packet queues that join them.
class CONTROLLER_API CSchemeManager {
public:
    CSchemeManager(IModulesFactory* factory, IEnvironmentInterface* environment, IProcessor* processor);
    CSchemeManager(const CSchemeManager&) = delete;
    CSchemeManager& operator=(const CSchemeManager&) = delete;

    virtual int ExCreatePluginInstance(IBasePluginInterface*& module, const char* className, const char* name,
                                       pugi::xml_node parameters);
    virtual int ExDeletePluginInstance(IBasePluginInterface* module);
    virtual ~CSchemeManager();
    virtual int AddWire(const char* outModule, const char* output, const char* inModule, const char* input,
                        int queueLength);
    // Reads the scheme file and builds the scheme. A failure is shown in an error box, returned as a code
    // and leaves the scheme empty.
    virtual int Open(const char* name);
    // Destroys the modules (last first) once the processor holds no work for them, then the queues.
    virtual int Close();
    virtual std::string MangleName(const char* name);
    virtual std::string UnMangleName(const char* name);
    virtual std::string GetDescription();
    virtual int GetVersion();
    virtual int FinalizeNodes();
    virtual int PurgeWires();
    virtual int InitializeNodes(IEnvironmentInterface* environment, bool fromScheme);

    int CreatePluginInstance(IBasePluginInterface*& module, const char* className, const char* name,
                             pugi::xml_node parameters);
    int DeletePluginInstance(const char* name);
    int GetPlugin(IBasePluginInterface*& module, const char* name);
    int GetPlugin(IBasePluginInterface*& module, unsigned index);
    int GetPluginCount() const { return static_cast<int>(modules.size()); }
    int GetOutput(COutLinkPoint*& output, const char* module, const char* linkPoint);
    int GetInput(CInLinkPoint*& input, const char* module, const char* linkPoint);

    // Module states below a profile element: one `node` per module that wrote its state.
    int SerializeNodes(pugi::xml_node parent, const char* name);
    // Not 0 when a nested module did not take the scheme that the states name (StatesRefusal says which and
    // why): the rest of the states are applied all the same.
    int DeserializeNodes(pugi::xml_node parent, const char* name);
    const std::string& StatesRefusal() const { return m_sStatesRefusal; }
    bool GetModulesReadyFinalize();
    // Waits, keeping the GUI responsive, until every module is ready to finalise or the time is out.
    bool WaitForModulesReadyFinalize();

    std::string GetHelpFileName() const { return m_sHelpFile; }
    std::string GetFileName() const { return m_sFileName; }
    // The file the name led to when the scheme was opened (found again if the name has changed since).
    std::string ResolvedFileName() const;
    void SetFileName(const char* name) { m_sFileName = name ? name : ""; }
    IEnvironmentInterface* GetEnvironment() const { return m_pEnvironment; }
    QWidget* GetParent();
    IProcessor* GetProcessor() const { return m_pProcessor; }
    IModulesFactory* GetFactory() const { return m_pFactory; }
    bool IsInitialized() const { return m_bInitialized; }
    void SetInitialized(bool initialized) { m_bInitialized = initialized; }
    bool IsOpen() const;
    // The open scheme document (empty while no scheme is open).
    pugi::xml_document& Document();
    int GetQueueCount() const { return static_cast<int>(m_Queues.size()); }
    CPacketQueue* GetQueue(int i) const { return m_Queues[static_cast<size_t>(i)]; }
    // The queues of this scheme and of the schemes nested in it.
    void CollectQueues(std::vector<CPacketQueue*>& queues) const;
    // The scheme's automation object, made on the first call; later calls give the same object.
    AutoPtr<IAutomationObject> GetAutomationInterface();

    // The scheme whose module this scheme is (a nested scheme), or null for a root scheme.
    CSchemeManager* EnclosingScheme() const { return m_pEnclosingScheme; }
    // What the documents of a tree hold: their tags and attributes, the bytes of their text and their nodes
    // (the modules they make).
    struct STreeLoad {
        std::size_t marks = 0;
        std::size_t bytes = 0;
        std::size_t modules = 0;
        STreeLoad& operator+=(const STreeLoad& more)
        {
            marks += more.marks;
            bytes += more.bytes;
            modules += more.modules;
            return *this;
        }
        STreeLoad operator+(const STreeLoad& more) const { return STreeLoad(*this) += more; }
        // What this load holds beyond `part`, which it contains.
        STreeLoad operator-(const STreeLoad& part) const
        {
            return {marks - part.marks, bytes - part.bytes, modules - part.modules};
        }
    };
    // The load of one open scheme document.
    // A file's load; `namePrefix`: the length its modules' names get from the nested modules around it.
    static STreeLoad LoadOf(SVCore::CXMLDocument& doc, std::size_t namePrefix = 0);
    // The load of the documents open in the tree of this scheme's root scheme, with what the nested modules
    // registered in it have reserved for the files they will open.
    STreeLoad TreeLoad() const;

    // Time limits, shortened by tests: the ready-to-finalise wait (20 s) and the wait of Close for GUI
    // deliveries still posted for a module (20 s).
    void SetReadyFinalizeTimeout(unsigned ms) { m_nReadyFinalizeTimeoutMs = ms; }
    void SetCloseTimeout(unsigned ms) { m_nCloseTimeoutMs = ms; }

protected:
    // Set by DeserializeNodes: each nested module below that kept another scheme than its states name, one
    // line each.
    std::string m_sStatesRefusal;
    // The same wait without running the event loop, for waits inside a load.
    bool WaitReadyWithoutMessages();
    // Shows the text in an error box (with quiet failures set: keeps it in m_sOpenFailure) and returns the
    // code.
    int Fail(int code, const std::string& text);
    // A built scheme: what Open makes and Close takes down. Swapped out, it keeps running untouched while a
    // replacement is built beside it.
    struct SBuilt {
        std::vector<IBasePluginInterface*> modules;
        std::vector<CPacketQueue*> queues;
        std::unique_ptr<SVCore::CXMLDocument> doc;
        std::string fileName, description, helpFile;
        int version = 0;
        STreeLoad own;
    };
    void SwapBuilt(SBuilt& other);
    // A nested module that will open its files later holds their load in its root's sum meanwhile, so that
    // its siblings count it; a new reservation replaces the old one. Released when the module opens its
    // file (what it then holds counts instead) or goes.
    void ReserveTreeLoad(const STreeLoad& load);
    void ReleaseTreeReservation();
    // Over the bound of one scheme's tree: the refusal, else empty.
    static std::string TreeLoadRefusal(const STreeLoad& load);
    void ResetDescription();

    std::string m_sDescription;
    std::string m_sHelpFile;
    int m_nVersion = 0;
    IModulesFactory* m_pFactory;
    IEnvironmentInterface* m_pEnvironment;
    std::string m_sFileName;
    std::string m_sResolvedFor, m_sResolved;  // the name, and the file it led to at Open
    IProcessor* m_pProcessor;
    bool m_bInitialized = false;
    std::vector<IBasePluginInterface*> modules;
    // The modules by name, kept with `modules`: a scheme of thousands of modules is built and wired by name
    // without a scan of the list at every module and link.
    std::unordered_map<std::string, IBasePluginInterface*> m_ModuleByName;
    void IndexModules();
    void ForgetModule(IBasePluginInterface* module);
    std::vector<CPacketQueue*> m_Queues;
    std::unique_ptr<SVCore::CXMLDocument> xmlDoc;
    TSchemeManagerImpl* m_pAutomation = nullptr;  // one reference held
    unsigned m_nReadyFinalizeTimeoutMs = 20000;
    unsigned m_nCloseTimeoutMs = 20000;
    CSchemeManager* m_pEnclosingScheme = nullptr;  // set when this scheme is created as a module of another
    // Why this scheme, as a module of another, refused its registration: the enclosing scheme's error box
    // gives it together with the module's name.
    std::string m_sRegisterRefusal;
    // The root scheme of the tree this scheme lies in (itself for a root scheme).
    CSchemeManager* TreeRoot();
    // Why the last module creation failed, when more is known than the code says.
    std::string m_sCreateFailure;
    STreeLoad m_Own;       // of this scheme's open document
    STreeLoad m_Tree;      // of the root: the sum over the root, every nested scheme open and the reservations
    STreeLoad m_Reserved;  // this module's reservation in its root's sum
    // Set by a load that reports its own failure: Open's failures go to m_sOpenFailure, not to a box.
    bool m_bQuietFailures = false;
    std::string m_sOpenFailure;
    // Wires written again in the scheme being wired: the first few are named in the log, the rest counted (a
    // line quoting a long module name for each of countless copies of a wire took the log gigabytes).
    static constexpr std::size_t kNamedRepeatedWires = 10;
    // AddWire between modules already found (a missing one: null).
    int Wire(IBasePluginInterface* from, const char* output, IBasePluginInterface* to, const char* input,
             int queueLength);
    std::size_t m_nRepeatedWires = 0;
};
