#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "ControllerApi.h"
#include "InputLimits.h"
#include "PluginInterface.h"
#include "Processor.h"
#include "SafeObject.h"
#include "SchemeManager.h"

class CInLinkPoint;
class COutLinkPoint;
class TPluginSchemePort;
namespace platform {
class CMessageWindow;
}

// The processor as the queues and the life cycle of an inner scheme see it. While an inner scheme is
// being replaced, initialised or finalised the gate holds the notifications back: the worker gets no work
// for the inner modules, so it can be waited out of them before they are finalised and destroyed, and
// new modules are not called before all of them are initialised. Reopening hands the held notifications
// on in their order; discarding forgets them (their modules are gone).
class CONTROLLER_API CSchemeGate : public IProcessor {
public:
    explicit CSchemeGate(IProcessor* target) : m_pTarget(target) {}

    void AddNotification(ISubscriber* subscriber) override;
    void AddNotification(IBasePluginInterface* module) override;
    bool RemovePluginNotifications(IBasePluginInterface* module) override;

    // Returns once no notification is on its way through the gate any more.
    void Hold();
    void Reopen();
    void Discard();
    bool IsOpen() const { return m_bOpen.load(); }
    size_t HeldCount() const;
    IProcessor* Target() const { return m_pTarget; }

private:
    void Pass(const SQueueItem& item);

    IProcessor* m_pTarget;
    mutable std::shared_mutex m_lock;  // shared while passing on, exclusive while changing state
    std::atomic<bool> m_bOpen{true};
    mutable std::mutex m_heldLock;
    std::vector<SQueueItem> m_held;
};

namespace scheme_detail {
// Holds the gate of a nested scheme so that it is made before, and destroyed after, the scheme itself.
struct SGateHolder {
    explicit SGateHolder(IProcessor* processor) : m_Gate(processor) {}
    CSchemeGate m_Gate;
};
}  // namespace scheme_detail

class CPluginSchemeManager;

// The loads of nested schemes asked for at run time (names on "scheme" inputs). They are served one at a
// time from the GUI thread's event loop, never inside another load or a wait of the controller: a load
// that ran inside another's wait could take down the scheme whose load is still on the stack. A module has
// at most one place in the queue; the latest name it got is the one loaded. GUI thread only.
class CONTROLLER_API CSchemeLoadQueue {
public:
    static CSchemeLoadQueue& Instance();
    // The module has a name to load: it is served when its turn comes and nothing else is on the stack.
    void Request(CPluginSchemeManager* module);
    // The module goes: its place is given up.
    void Forget(CPluginSchemeManager* module);
    size_t Waiting() const { return m_order.size(); }
    bool Busy() const { return m_nBusy > 0; }

    // While one lives (a load, a stop, a wait that keeps the event loop running) no load is served; the
    // queue is looked at again once the last has gone.
    class CONTROLLER_API CBusy {
    public:
        CBusy();
        ~CBusy();
        CBusy(const CBusy&) = delete;
        CBusy& operator=(const CBusy&) = delete;
    };

private:
    CSchemeLoadQueue() = default;
    void Post(int delayMs);
    void Serve();

    std::vector<CPluginSchemeManager*> m_order;
    unsigned m_nBusy = 0;
    bool m_bPosted = false;
    platform::CMessageWindow* m_pWindow = nullptr;  // made in the GUI thread at the first request
};

// "TPluginScheme": a whole scheme file running as one module of another scheme. Towards the enclosing
// scheme it shows the input "scheme" (a file name arriving there replaces the inner scheme at run time)
// and one link point per port node of the inner scheme file named in its parameters; inside, every port
// node is bound to the link point of its name. Inner module names carry the module's name as a prefix.
// The link points always name this module: what arrives at them, or room in their queues, brings the
// worker to DoProcess, which passes it on to the bound ports.
class CONTROLLER_API CPluginSchemeManager : private scheme_detail::SGateHolder,
                                            public CSchemeManager,
                                            public IBasePluginInterface {
public:
    static constexpr unsigned WM_LOAD_SCHEME = 1037;  // WM_USER + 13

    // Made in the GUI thread, whose message loop then serves the load requests.
    CPluginSchemeManager(IModulesFactory* factory, IEnvironmentInterface* environment, IProcessor* processor);
    ~CPluginSchemeManager() override;

    // ---- CSchemeManager
    // The module's name, ".", then the inner name; the inner name alone while the module has no name.
    std::string MangleName(const char* name) override;
    // The inner name: the text without the module's own prefix (so that inner names may hold "."); a
    // text without that prefix loses everything up to its last ".".
    std::string UnMangleName(const char* name) override;
    // Lets the ports go before the inner modules do.
    int Close() override;

    // ---- IBasePluginInterface
    CInLinkPoint* GetInLinkPoint(int index) override;
    COutLinkPoint* GetOutLinkPoint(int index) override;
    int GetInLinkPointCount() override;
    int GetOutLinkPointCount() override;
    void SetName(const char* name) override;
    const char* Name() override { return m_sName.c_str(); }
    bool Initialized() override { return m_bPluginInitialized.load(); }
    int DoInitialize(IEnvironmentInterface* environment, pugi::xml_node parameters) override;
    int DoFinalize() override;
    int DoDeserialize(pugi::xml_node element, const char* name) override;
    int DoSerialize(pugi::xml_node element, const char* name) override;
    int DoProcess() override;
    int DoRegister(pugi::xml_node parameters) override;
    bool GetReadyFinalize() override;
    const char* ClassName() override { return "TPluginScheme"; }
    IAutomationObject* GetAutomationObject() override;

    // Replaces the inner scheme: the new one is built beside the current one, which is finalised and closed
    // once the new one has built and the worker is out of it; then the new ports are bound. A file that does
    // not open or build as a scheme leaves the current scheme running as it is (0: replaced; -1: not).
    int OpenScheme(const char* fileName);
    // OpenScheme, with the new modules initialised (by `initialize`) before any of them is called and
    // before the ports take over the enclosing link points.
    int LoadScheme(const char* fileName, const std::function<void()>& initialize);
    // The hidden window's procedure (GUI thread): message 1037 loads the file named on "scheme".
    void WindowProcLoadScheme(unsigned message, uintptr_t wParam, intptr_t lParam);

    // Served by the load queue: loads the latest name that arrived on "scheme" and loads (the names before it
    // are tried, latest first, only while it is refused), unless the running inner
    // scheme is not ready to finalise yet (then false: it is asked again later, up to the time limit).
    bool ServePendingLoad();
    bool HasPendingName() const { return !m_PendingNames.empty(); }

    // The file that a name arriving on "scheme" stands for: inside the schemes folder only, with the
    // extensions tried as for any scheme name. False with the reason when there is none.
    static bool ResolveInputSchemeName(const std::string& name, std::string& path, std::string& reason);

    // A switch waits (a name on "scheme", or taken from there and not yet served): where its first name came in
    // the order of arrival (NextArrivalAt), 0 when none waits. The input ports that carry names to a nested
    // module inside hold what reached them after it, for the scheme it names (worker thread).
    std::uint64_t SwitchArrival() const;
    // Another input port that carries names has one waiting that came before `arrival` (worker thread).
    bool OlderNameWaiting(const TPluginSchemePort* port, std::uint64_t arrival) const;
    // The port has passed names on by itself: the module is called again if another port that carries names has
    // one waiting (worker thread).
    void WakeForNames(const TPluginSchemePort* port);
    bool IsActive() const { return m_bActive.load(); }
    bool LoadRequested() const { return m_bLoadRequested.load(); }
    CSchemeGate& Gate() { return m_Gate; }

    // Schemes nested deeper than this are refused (a chain of distinct files that never ends).
    static constexpr unsigned kMaxNestingDepth = SVCore::SInputLimits::kMaxNestingDepth;

private:
    // With `quiet` (a name from the input), a failure is not shown in a box but logged, once per name.
    int LoadScheme(const char* fileName, const std::function<void()>& initialize, bool quiet);
    // True the first time a refused name is met (a bounded number of them is remembered).
    bool FirstRefusalOf(const std::string& name);
    // Why the file cannot run in this module: it is open further up the chain of enclosing schemes (it
    // would contain itself without end), or the chain is as deep as allowed. Empty when it can run.
    std::string NestingRefusal(const std::string& path) const;
    // The same for the nested schemes that the file names in its turn (scheme, its document's root), followed
    // down to the depth limit: a chain that comes back to a file open above (A -> B -> A) is refused before
    // anything of it is built. Files that do not open are left to their own load. So is a tree whose load
    // (tags and attributes, text), with what is open or reserved in the tree already, would pass the bound of
    // one scheme's tree (own: the load of the file itself). Gives the load of the subtree the walk read.
    std::string ChainRefusal(const std::string& path, pugi::xml_node scheme, const STreeLoad& own,
                             STreeLoad& subtree) const;
    // Builds the file's scheme with every scheme nested in it and takes it down again: why it does not
    // build, in one line naming the file, else empty.
    std::string TrialBuild(const std::string& fileName);
    // A subtree that a trial build of an enclosing module built whole, in this open, from files that are all
    // still there unchanged: building it again would find nothing new. Also marks it in the enclosing trial
    // builds under way, so that they remember it as well.
    bool BuiltAbove(const std::string& path);
    // Remembers, in each enclosing trial build under way, that the file's subtree built from these files.
    void MarkBuilt(const std::string& path, const std::map<std::string, std::string>& files);
    // Holds the gate and waits until the worker holds no work for any inner module, then lets the ports
    // go. False when the worker stayed inside one beyond the time limit. Called with m_Lock held, so
    // DoProcess cannot lead the worker into a port meanwhile.
    bool Quiesce();
    void UnbindPorts();
    void BindPorts();
    // Marks the input ports that carry file names to a nested module inside (held while a switch of this
    // module waits), and has the enclosing module mark its own again (GUI thread).
    void MarkNameCarriers();
    // The port bound to the link point of this name carries file names on, to a nested module inside.
    bool CarriesNamesOn(const std::string& linkPoint) const;
    // A load from the "scheme" input (GUI thread); true when the file named runs afterwards.
    bool LoadFromInput(const std::string& text);
    // Opens the file named in parameters or a profile; falls back to the parameters' file of
    // registration when the named one does not open and no scheme is loaded.
    // Why the named file did not load, in m_sNamedRefusal (empty when it did).
    bool OpenNamedScheme(const std::string& fileName, const std::function<void()>& initialize);
    bool IsSchemeInputWired() const;
    void SetActiveAndInitialized();
    // Packets on enclosing inputs that no port serves are skipped, so that they do not block the sender.
    void SkipUnservedInputs();
    void ReportContract(const char* method, const char* expression, int line);

    std::unique_ptr<platform::CMessageWindow> hWnd;
    // The last load's refusal as the log says it, and the one of the file that OpenNamedScheme was asked for.
    std::string m_sLastRefusal;
    std::string m_sNamedRefusal;
    std::atomic<bool> m_bActive{false};
    std::string m_sName;
    CInLinkPoint* pSchemeLinkPoint = nullptr;
    std::vector<CInLinkPoint*> inLinkPoints;
    std::vector<COutLinkPoint*> outLinkPoints;
    CSafeObject m_Lock;
    std::atomic<bool> m_bLoadRequested{false};
    // Names taken from "scheme" wait for their load (m_PendingNames is not empty); the worker reads it.
    std::atomic<bool> m_bNamesPending{false};
    // Where the first name of the waiting switch came in the order of arrival; 0 while none was noted.
    std::atomic<std::uint64_t> m_nSwitchArrival{0};
    // Notes it from the names on "scheme", unless a switch noted already waits.
    void NoteSwitchArrival();
    // The switch has ended: what the ports held goes on.
    void EndSwitch();
    // The ports bound to the link points above; the worker reaches them through DoProcess (under m_Lock).
    std::vector<TPluginSchemePort*> m_Ports;
    // The link points whose ports carry file names to a nested module inside (GUI thread).
    std::set<std::string> m_NameInputs;

    IProcessor* m_pRealProcessor;                      // the enclosing scheme's processor
    IEnvironmentInterface* m_pOuterEnvironment = nullptr;
    std::string m_sRegisteredFile;                     // "filename" of the parameters at registration
    // The module's section of a profile whose named file did not load (a folder not there yet at start): the
    // module runs another file meanwhile, and profiles keep naming the user's file and its states until a
    // name on "scheme" loads another one.
    std::unique_ptr<pugi::xml_document> m_UnloadedChoice;
    // Set while TrialBuild runs; the subtrees built whole meanwhile (by the depth and file of the module that
    // built each), with the stamps of the files each was built from.
    bool m_bTrialBuilding = false;
    std::map<std::string, std::map<std::string, std::string>> m_BuiltSubtrees;
    std::atomic<bool> m_bPluginInitialized{false};     // m_bInitialized, as other threads may read it
    bool m_bLoading = false;                           // a load runs (GUI thread only)
    bool m_bBuilding = false;                          // a replacement is being built beside the running scheme
    std::set<std::string> m_RefusedNames;              // names from the input refused and logged already
    // The names taken from "scheme" and not yet loaded, latest last, each once.
    static constexpr std::size_t kMaxPendingNames = 16;
    std::vector<std::string> m_PendingNames;
    // Since when a pending load waits for the running inner scheme to become ready to finalise.
    std::chrono::steady_clock::time_point m_ReadyWaitStart{};
    bool m_bReadyWaiting = false;
    bool m_bReadyChecked = false;  // the load being served has waited for the running scheme already
};
