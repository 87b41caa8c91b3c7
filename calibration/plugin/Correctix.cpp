// The calibration plug-in object: link points, the calibration list, initialisation, menus, finalisation
// and the helpers shared by its parts (bounded sends, pumped waits, the GUI-thread window).
#include "Correctix.h"

#include <CustomWizard.h>

#include "WizardViews.h"

#include <algorithm>
#include <chrono>
#include <utility>
#include <thread>

#include <QCoreApplication>
#include <QThread>

#include <Assert.h>
#include <Catalogue.h>
#include <Environment.h>
#include <FormatArgs.h>
#include <Log.h>
#include <MessageBox.h>
#include <MessageWait.h>
#include <MessageWindow.h>
#include <XmlHelpers.h>

#include "CalDialogs.h"
#include "CalHelpers.h"
#include "CalKitList.h"
#include "Calibration2Port.h"
#include "CalibrationTRL.h"
#include "ConversionZ.h"
#include "CorrectionNetwork.h"
#include "EnhancedResponseCalibration.h"
#include "MixerCalibration.h"
#include "NoiseFigureCalibration.h"
#include "PowerCalibration.h"
#include "ReceiverCalibration.h"
#include "ResponseCalibration.h"
#include "SinglePortCalibration.h"
#include "VX7Calibrator_COM.h"

namespace {
const char* const kMenuRoot = "&Калибровка\\";

std::string PortName(const char* format, int port)
{
    std::string text = CalText(format);
    const auto at = text.find("%d");
    if (at != std::string::npos) text.replace(at, 2, std::to_string(port));
    return text;
}
}  // namespace

// The kit setup page as the plug-in sees it without the wizard's forms: it loads an electronic calibrator's
// description into the wizard's kit handle.
TCorrectix::TCorrectix()
    : m_pDefaultSourcePowerDialog(std::make_unique<CLoggingSourcePowerDialog>()),
      m_pDefaultReceiversDialog(std::make_unique<CLoggingReceiversDialog>())
{
    m_currentSweep.nSweepType = SWEEP_UNKNOWN;
}

TCorrectix::~TCorrectix()
{
    // Finalize normally leaves nothing behind; a module destroyed without it must not leak either.
    if (m_pWindow || !m_vCalibrations.empty()) Finalize();
    // Without Finalize, scripts still holding the automation object are cut off here.
    if (TVX7Calibrator_COMImpl* a = std::exchange(m_pAutomation, nullptr)) {
        a->SetPlugin(nullptr);
        a->Release();
    }
    // The wizard's window goes with the plug-in; its guard against a host window going first goes before.
    if (m_pQtWizard) QObject::disconnect(m_pQtWizard.get(), &QObject::destroyed, nullptr, nullptr);
}

int TCorrectix::Register(pugi::xml_node)
{
    auto one = [](CMetaClass c) { return CClassSet(c); };
    const CMetaClass dbl = CDoublePacket::Class(), mat = CDoubleMatrix::Class(), cmd = CDevCommand::Class(),
                     str = CStringPacket::Class(), st = CStructure::Class();
    RegisterInLinkPoint("reset", one(dbl));
    RegisterOutLinkPoint("reset", one(dbl));
    RegisterInLinkPoint("data", one(mat));
    RegisterInLinkPoint("src_data", one(mat));
    RegisterOutLinkPoint("data", one(mat));
    RegisterOutLinkPoint("src_data", one(mat));
    RegisterInLinkPoint("port", one(dbl));
    RegisterOutLinkPoint("port", one(dbl));
    RegisterInLinkPoint("command", one(cmd));
    RegisterOutLinkPoint("command", one(cmd));
    RegisterInLinkPoint("ecal", one(cmd));
    RegisterOutLinkPoint("ecal", one(cmd));
    RegisterInLinkPoint("mask", one(dbl));
    RegisterOutLinkPoint("mask", one(dbl));
    RegisterInLinkPoint("averaging", one(str));
    RegisterOutLinkPoint("info", one(st));
    RegisterOutLinkPoint("src_info", one(st));
    RegisterInLinkPoint("def_calibr", one(str));
    RegisterInLinkPoint("ec_error", one(str));
    RegisterInLinkPoint("ec_kitdata", one(str));
    RegisterOutLinkPoint("ec_connect", one(dbl));
    RegisterOutLinkPoint("ec_filename", one(str));
    RegisterInLinkPoint("gen_error", one(str));
    RegisterInLinkPoint("gen", one(cmd));
    RegisterOutLinkPoint("gen", one(cmd));
    RegisterOutLinkPoint("gen_connect", one(dbl));
    RegisterInLinkPoint("pm_error", one(str));
    RegisterInLinkPoint("pm", one(cmd));
    RegisterOutLinkPoint("pm", one(cmd));
    RegisterOutLinkPoint("pm_connect", one(dbl));
    RegisterOutLinkPoint("parameter", one(str));
    RegisterInLinkPoint("ecal_progress", one(dbl));
    // Optional: with each piece, the number of the device plug-in's run it belongs to.
    RegisterInLinkPoint("run", one(dbl));
    return 0;
}

void TCorrectix::CreateCalibrations()
{
    auto add = [&](CCustomCalibration* c) { m_vCalibrations.push_back(c); };
    add(new CTwoPortCalibration(CalText("Двухпортовая (порт 1-2)").c_str()));
    add(new CSinglePortCalibration(0, PortName("Однопортовая (порт %d)", 1).c_str()));
    add(new CEnhancedResponseCalibration(0, PortName("Двухпортовая (порт %d)", 1).c_str()));
    add(new CSinglePortCalibration(1, PortName("Однопортовая (порт %d)", 2).c_str()));
    add(new CEnhancedResponseCalibration(1, PortName("Двухпортовая (порт %d)", 2).c_str()));
    for (int p = 0; p < 2; ++p) {
        add(new CResponseReflectionCalibration(p, PortName("Частотная неравномерность по отражению (порт %d)", p + 1).c_str()));
        add(new CResponseTransmissionCalibration(p, PortName("Частотная неравномерность на проход (порт %d)", p + 1).c_str()));
        add(new CSourcePowerCalibration(p, PortName("Выходная мощность (порт %d)", p + 1).c_str()));
    }
    add(new CNoiseCalibration(CalText("Калибровка коэффициента шума (порт 2)").c_str()));
    const char* ids[4] = {"RCVA1", "RCVB1", "RCVA2", "RCVB2"};
    for (int r = 0; r < 4; ++r) {
        std::string name = CalText("Коррекция мощности приёмника %s");
        const auto at = name.find("%s");
        if (at != std::string::npos) name.replace(at, 2, ids[r]);
        add(new CReceiverCalibration(r / 2, static_cast<EReceiverName>(r), name.c_str()));
    }
    m_pMixerCalibration = new CMixerCalibration(CalText("Измерение частотно-преобразующих устройств").c_str());
    m_pMixerCalibration->OnReset = [this](CCustomCalibration* sender) { OnMixerCalibrationReset(sender); };
    add(m_pMixerCalibration);
    add(new CTRLCalibration(CalText("Двухпортовая TRL (порт 1-2)").c_str()));
    for (CCustomCalibration* c : m_vCalibrations) c->SetErrorFactorsStore(this);
}

CCustomCalibration* TCorrectix::GetCalibration(const char* id)
{
    if (!id) return nullptr;
    for (CCustomCalibration* c : m_vCalibrations)
        if (c->GetParameter("id") == id) return c;
    return nullptr;
}

CErrorFactor* TCorrectix::GetErrorFactor(const char* name, unsigned port)
{
    for (CCustomCalibration* c : m_vCalibrations) {
        if (c->GetCorrectionMask() == 0) continue;
        if (CErrorFactor* f = c->CCustomCalibration::GetErrorFactor(name, port)) return f;
    }
    return nullptr;
}

void TCorrectix::NameLogSources()
{
    // The engine's lines about data it could not correct name this module.
    const std::string name = Name() ? Name() : "";
    for (CCustomCalibration* c : m_vCalibrations) c->SetLogSource(name);
    for (CCustomCalibration* c : m_vDefCalibrations) c->SetLogSource(name);
    for (CCustomCalibration* c : m_vNetCorrections) c->SetLogSource(name);
}

void TCorrectix::AddNetCorrection(CNetworkCorrection* correction)
{
    if (!correction) return;
    // A network correction has no measurements: complete from the start, or the data path would pass it by
    // while the indicator shows it.
    correction->CompleteCalibration();
    {
        CSafeLock lock(DataLock());
        m_vNetCorrections.push_back(correction);
        NameLogSources();
        UpdateMask();
    }
    UpdateCalibStatus();
}

int TCorrectix::Initialize(IEnvironmentInterface* environment, pugi::xml_node parameters)
{
    (void)environment;
    m_bStopping = false;
    m_pGuiThread = QCoreApplication::instance() ? QCoreApplication::instance()->thread() : nullptr;
    // 1. Options.
    RegisterOptionSubcriber(this);
    m_bOptionSubscribed = true;
    m_bRestricted = GetOption("SRP_STEALTH");
    // 2. Pending outputs and run flags.
    m_bDropPieces = m_bWaitFreqEcho = m_bWaitPowerEcho = m_bFromAutomation = false;
    m_bDeviceAnswered = false;
    m_bRunning = false;
    m_bWaitReset = true;
    m_bAwaitRun = m_bRunTagUnsent = m_bHaveRunFloor = m_bFloorStopped = false;
    m_bStraightUntilSweep = m_bPieceUncorrected = m_bStopAsked = false;
    m_nWidenTag = 0;
    m_bECalConnected = m_bECalSwitching = m_bECalSettling = false;
    m_bGenConnected = m_bWaitGenPowerEcho = m_bGenRequested = false;
    m_currentSweep = CSweepParameters();
    m_currentSweep.nSweepType = SWEEP_UNKNOWN;
    m_nMask = 3;
    m_nActiveMask = 0;
    m_bCorrectionOn = true;
    // 3, 4. Link points; a missing one is reported and left alone.
    const char* name = Name();
    auto in = [&](CInLinkPoint*& lp, const char* n, const char* text) {
        lp = GetInLinkPoint(n);
        if (!lp) PAssertFunction(__DATE__, "Correctix", "TCorrectix", "Initialize", text, __LINE__, name);
    };
    auto out = [&](COutLinkPoint*& lp, const char* n, const char* text) {
        lp = GetOutLinkPoint(n);
        if (!lp) PAssertFunction(__DATE__, "Correctix", "TCorrectix", "Initialize", text, __LINE__, name);
    };
    in(iData, "data", "( iData = GetInLinkPoint (\"data\") )!=NULL");
    in(iSrcData, "src_data", "( iSrcData = GetInLinkPoint (\"src_data\") )!=NULL");
    in(iReset, "reset", "( iReset = GetInLinkPoint (\"reset\") )!=NULL");
    in(iPort, "port", "( iPort = GetInLinkPoint (\"port\") )!=NULL");
    in(iCmd, "command", "( iCmd = GetInLinkPoint (\"command\") )!=NULL");
    in(iECal, "ecal", "( iECal = GetInLinkPoint (\"ecal\") )!=NULL");
    if (iECal) iECal->SetEventHandler(this, &TCorrectix::OnECalCommand, true);
    in(iMask, "mask", "( iMask = GetInLinkPoint (\"mask\") )!=NULL");
    in(iAveraging, "averaging", "( iAveraging = GetInLinkPoint (\"averaging\") )!=NULL");
    in(iGen, "gen", "( iGen = GetInLinkPoint (\"gen\") )!=NULL");
    if (iGen) iGen->SetEventHandler(this, &TCorrectix::OnGenCommand, true);
    iRun = GetInLinkPoint("run");
    out(oData, "data", "( oData = GetOutLinkPoint(\"data\") )!=NULL");
    out(oSrcData, "src_data", "( oSrcData = GetOutLinkPoint(\"src_data\") )!=NULL");
    out(oPort, "port", "( oPort = GetOutLinkPoint(\"port\") )!=NULL");
    out(oReset, "reset", "( oReset = GetOutLinkPoint(\"reset\") )!=NULL");
    out(oCmd, "command", "( oCmd = GetOutLinkPoint(\"command\") )!=NULL");
    out(oECal, "ecal", "( oECal = GetOutLinkPoint(\"ecal\") )!=NULL");
    out(oMask, "mask", "( oMask = GetOutLinkPoint(\"mask\") )!=NULL");
    out(oInfo, "info", "( oInfo = GetOutLinkPoint(\"info\") )!=NULL");
    out(oSrcInfo, "src_info", "( oSrcInfo = GetOutLinkPoint(\"src_info\") )!=NULL");
    out(oGen, "gen", "( oGen = GetOutLinkPoint(\"gen\") )!=NULL");
    out(oPrm, "parameter", "( oPrm = GetOutLinkPoint(\"parameter\") )!=NULL");
    using Handler = void (TCorrectix::*)(ISubscriber*, CBasePacket*, bool&);
    struct SRequired {
        const char* name;
        Handler handler;
    };
    const SRequired required[] = {{"def_calibr", &TCorrectix::OnDefCalData},
                                  {"ec_kitdata", &TCorrectix::OnECalData},
                                  {"ec_error", &TCorrectix::OnECalError},
                                  {"gen_error", &TCorrectix::OnGenError},
                                  {"pm_error", nullptr}};
    for (const SRequired& r : required) {
        CInLinkPoint* lp = GetInLinkPoint(r.name);
        if (!lp || !lp->IsLinked()) {
            const std::string text =
                FormatArgs("( inLP = GetInLinkPoint(\"%0\") )!=NULL && inLP->IsLinked()", r.name);
            PAssertFunction(__DATE__, "Correctix", "TCorrectix", "Initialize", text.c_str(), __LINE__, name);
        }
        // An unwired input never delivers, so its handler is attached all the same.
        if (lp && r.handler) lp->SetEventHandler(this, r.handler, true);
    }
    if (!GetInLinkPoint("pm"))
        PAssertFunction(__DATE__, "Correctix", "TCorrectix", "Initialize", "( inLP = GetInLinkPoint(\"pm\") ) != NULL",
                        __LINE__, name);
    // 5, 8. Calibrations, then the reference-impedance conversion as the list's last entry.
    {
        CSafeLock lock(DataLock());
        CreateCalibrations();
        m_pConversionZ = new CConversionZ();
        m_pConversionZ->SetErrorFactorsStore(this);
        m_vCalibrations.push_back(m_pConversionZ);
        NameLogSources();
    }
    // 10. The wizard's window: the data path's notices arrive here in the GUI thread.
    m_pWindow = std::make_unique<platform::CMessageWindow>(
        [this](unsigned msg, std::uintptr_t w, std::intptr_t l) { WindowProc(msg, w, l); });
    CreateWizard();
    // 12. The wizard's record.
    m_Params = SCalParams();
    m_Params.Sweep = &m_currentSweep;
    m_dLastNoiseFilter = 0;
    m_nStep = 0;
    // 15. The built-in kit.
    m_sBaseKitName.clear();
    if (parameters) {
        if (pugi::xml_node kit = parameters.child("kit")) m_sBaseKitName = GetNodeStringValue(kit, "@device_filename", "");
        const int sendMs = GetNodeIntValue(parameters, "@send_timeout", int(m_nSendTimeoutMs));
        if (sendMs > 0) m_nSendTimeoutMs = unsigned(sendMs);
        const int ecalMs = GetNodeIntValue(parameters, "@ecal_timeout", int(m_nECalTimeoutMs));
        if (ecalMs > 0) m_nECalTimeoutMs = unsigned(ecalMs);
        const int settleMs = GetNodeIntValue(parameters, "@settle_time", int(m_nSettleTimeMs));
        if (settleMs >= 0 && settleMs <= 600000) m_nSettleTimeMs = settleMs;
        const int genMs = GetNodeIntValue(parameters, "@gen_timeout", int(m_nGenTimeoutMs));
        if (genMs > 0) m_nGenTimeoutMs = unsigned(genMs);
        const int mixerMs = GetNodeIntValue(parameters, "@mixer_settle", int(m_nMixerSettleMs));
        if (mixerMs >= 0) m_nMixerSettleMs = unsigned(mixerMs);
    }
    if (m_pWizard) m_pWizard->SetSettleTime(m_nSettleTimeMs);
    SV_PASSERT(m_sBaseKitName != "", "TCorrectix", "Initialize", name);
    // The kit folder's list serves the dialog and the automation object from the start.
    if (!m_pFolderKitList) {
        m_pFolderKitList = std::make_unique<CalKitList>();
        if (!m_pKitList) m_pKitList = m_pFolderKitList.get();
    }
    m_pFolderKitList->UpdateKitList();
    InitializePower(parameters);
    CreateDialogs();
    // 16, 17. The menu; only the kit list is usable before the device has answered.
    CreateMenu();
    for (IMenuItem* item : m_vMenuItems) item->SetEnabled(item == m_miKitList);
    return 0;
}

void TCorrectix::CreateMenu()
{
    IEnvironmentInterface* env = GetEnvironment();
    if (!env) return;
    auto item = [&](const char* caption, bool separator, void (TCorrectix::*handler)(IMenuItem*),
                    bool checkable = false) -> IMenuItem* {
        std::string path = TrSarvena(kMenuRoot);
        path += separator ? std::string("---") : TrSarvena(std::string(caption));
        IMenuItem* mi = env->CreateMenuItem(GetParent(), path.c_str(), checkable);
        if (!mi) return nullptr;
        if (separator) {
            m_vSeparators.push_back(mi);
            return mi;
        }
        if (handler)
            mi->SetOnClick([this, handler](IMenuItem* s) {
                if (!DeferWhileExclusive([this, handler, s] { (this->*handler)(s); })) (this->*handler)(s);
            });
        m_vMenuItems.push_back(mi);
        return mi;
    };
    item("&Мастер калибровки...", false, &TCorrectix::OnStart);
    m_miDisableCorrection = item("&Отключить коррекцию", false, &TCorrectix::OnSwitchDisableCorrection, true);
    item("Калибровка мо&щности\\Коррекция &выходной мощности...", false, &TCorrectix::OnSourcePowerCalibrationClick);
    item("Калибровка мо&щности\\Коррекция &приёмников...", false, &TCorrectix::OnReceiversCalibrationClick);
    item(nullptr, true, nullptr);
    m_miInfo = item("Информация о калибровках...", false, &TCorrectix::OnInfoCalibrationClick);
    m_miLoad = item("&Загрузить калибровочные данные...", false, &TCorrectix::OnLoadCalibration);
    m_miSave = item("&Сохранить калибровочные данные...", false, &TCorrectix::OnSaveCalibration);
    m_miReset = item("С&брос калибровок", false, &TCorrectix::OnClickResetCalibration);
    item(nullptr, true, nullptr);
    m_miKitList = item("Список калибровочных &наборов...", false, &TCorrectix::OnKitList);
    item(nullptr, true, nullptr);
    m_miNetworks = item("Встраивание/исключение &цепей...", false, &TCorrectix::OnNetworkListClick);
    m_miPortConfig = item("Конфигурация &портов...", false, &TCorrectix::OnPortConfigClick);
}

IMenuItem* TCorrectix::MenuItem(const std::string& captionPart) const
{
    for (IMenuItem* mi : m_vMenuItems)
        if (mi->GetPath().find(captionPart) != std::string::npos) return mi;
    return nullptr;
}

void TCorrectix::EnableMenus()
{
    for (IMenuItem* mi : m_vMenuItems) mi->SetEnabled(true);
    UpdateCalibStatus();
}

bool TCorrectix::GetReadyFinalize()
{
    m_bStopping = true;
    // A scheme stop closes an open wizard before the plug-in goes, so no window dies under its own loop.
    if (m_pWizard && m_pWizard->Active() && InGuiThread()) m_pWizard->CloseForStop();
    return m_nPumpDepth.load() == 0;
}

IAutomationObject* TCorrectix::GetAutomationObject()
{
    TVX7Calibrator_COMImpl* a = GetAutomationInterface();
    if (a) a->AddRef();
    return a;
}

TVX7Calibrator_COMImpl* TCorrectix::GetAutomationInterface()
{
    // Nothing may leave the plug-in as an exception: a host asking for the object gets null instead.
    try {
        CSafeLock lock(DataLock());
        if (!m_pAutomation) {
            auto* a = new TVX7Calibrator_COMImpl();
            a->AddRef();  // the plug-in's own reference, released by Finalize
            a->SetPlugin(this);
            m_pAutomation = a;
        }
        return m_pAutomation;
    } catch (const std::exception& e) {
        LogEvent(std::string("TCorrectix: no automation object: ") + e.what());
        return nullptr;
    }
}

int TCorrectix::Finalize()
{
    m_bStopping = true;
    DestroyDialogs();
    if (TVX7Calibrator_COMImpl* a = std::exchange(m_pAutomation, nullptr)) {
        // Scripts may still hold the object: from now on it answers E_POINTER.
        a->SetPlugin(nullptr);
        a->Release();
    }
    if (m_bOptionSubscribed) UnregisterOptionSubcriber(this);
    m_bOptionSubscribed = false;
    // An open wizard is closed first (as Cancel: its kit and the calibrator's description file go with it).
    if (m_pWizard && m_pWizard->Active()) m_pWizard->CloseForStop();
    // The host's window keeps none of the plug-in's windows after Finalize (the wizard goes with the plug-in).
    if (m_pQtWizard) m_pQtWizard->setParent(nullptr, m_pQtWizard->windowFlags());
    if (m_pHeadlessFrames) m_pHeadlessFrames->KitFrame().SetParams(nullptr);
    if (m_Params.KitHandle) EbkUnloadKit(m_Params.KitHandle);
    m_Params.KitHandle = 0;
    m_Params.Calibration = nullptr;
    m_bMeasuring = false;
    if (!m_sECalTempFile.empty()) std::remove(m_sECalTempFile.c_str());
    m_sECalTempFile.clear();
    m_pWindow.reset();
    // Their window is gone: work put off and messages held would never be served (and name menu items that go now).
    m_qDeferred.clear();
    m_vHeldMessages.clear();
    {
        CSafeLock lock(DataLock());
        delete m_pInfo;
        delete m_pSrcInfo;
        delete m_pPortOut;
        delete m_pResetOut;
        delete m_pFullData;
        delete m_pSrcData;
        m_pInfo = m_pSrcInfo = nullptr;
        m_pPortOut = m_pResetOut = nullptr;
        m_pFullData = m_pSrcData = nullptr;
        ClearBuffer();
    }
    {
        CSafeLock lock(m_MaskLock);
        delete m_pMaskOut;
        m_pMaskOut = nullptr;
    }
    {
        CSafeLock lock(m_ParamLock);
        for (CStringPacket* p : m_vParamTexts) delete p;
        m_vParamTexts.clear();
    }
    m_pDialogs.reset();
    if (IEnvironmentInterface* env = GetEnvironment()) {
        for (IMenuItem* mi : m_vMenuItems) env->DestroyMenuItem(mi);
        for (IMenuItem* mi : m_vSeparators) env->DestroyMenuItem(mi);
    }
    m_vMenuItems.clear();
    m_vSeparators.clear();
    m_miDisableCorrection = m_miReset = m_miInfo = m_miLoad = m_miNetworks = m_miKitList = m_miSave =
        m_miPortConfig = nullptr;
    {
        CSafeLock lock(DataLock());
        // A converter calibration with data runs its reset hook from its base's destructor (the generator is
        // released then): by that time it is no longer a converter calibration to ask for its LO power.
        m_pMixerCalibration = nullptr;
        for (auto it = m_vCalibrations.rbegin(); it != m_vCalibrations.rend(); ++it) delete *it;
        m_vCalibrations.clear();
        for (auto it = m_vDefCalibrations.rbegin(); it != m_vDefCalibrations.rend(); ++it) delete *it;
        m_vDefCalibrations.clear();
        for (auto it = m_vNetCorrections.rbegin(); it != m_vNetCorrections.rend(); ++it) delete *it;
        m_vNetCorrections.clear();
        m_pConversionZ = nullptr;
        m_pMixerCalibration = nullptr;
    }
    return 0;
}

void TCorrectix::ActivateOption(const std::string& name, bool value)
{
    if (name != "SRP_STEALTH") return;
    m_bRestricted = value;
    UpdateCalibStatus();
}

CSweepParameters TCorrectix::CurrentSweep()
{
    CSafeLock lock(DataLock());
    return m_currentSweep;
}

void TCorrectix::OnClickResetCalibration(IMenuItem*)
{
    const int answer = platform::MessageBox(TrSarvena("Вы уверены, что хотите сбросить калибровочные данные?"),
                                            TrSarvena("Мастер калибровки VX7"),
                                            platform::MB_YESNO | platform::MB_ICONWARNING);
    if (answer != platform::IDYES) return;
    std::vector<CCustomCalibration*> reset;
    {
        CSafeLock lock(DataLock());
        // The conversion is the port configuration's, which the reset leaves: dropped, it would convert nothing
        // while the dialog and the device still had it on.
        for (CCustomCalibration* c : m_vCalibrations)
            if (c != m_pConversionZ && c->UpdateStateHoldingHook(0xFFFF)) reset.push_back(c);
        UpdateMask();
    }
    // The reset hooks run after the lock is released (they may send to the device).
    for (CCustomCalibration* c : reset) c->OnReset(c);
    UpdateCalibStatus();
    CSafeLock lock(DataLock());
    for (CEnhancedResponseCalibration* d : m_vDefCalibrations) d->SetEnabled(true);
}

// ---- helpers

bool TCorrectix::InGuiThread() const
{
    return m_pGuiThread && QThread::currentThread() == m_pGuiThread;
}

int TCorrectix::SendRetry(COutLinkPoint* output, CBasePacket* packet)
{
    if (!packet) return SVA_ERROR;
    if (!output) {
        delete packet;
        return SVA_ERROR_NO_LINK;
    }
    const bool gui = InGuiThread();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_nSendTimeoutMs);
    int r = output->Send(packet);
    const bool waits = gui && r == SVA_ERROR_QUEUE_FULL;
    if (waits) ++m_nSendWaits;
    while (r == SVA_ERROR_QUEUE_FULL && !m_bStopping && std::chrono::steady_clock::now() < end) {
        if (gui) {
            ++m_nPumpDepth;
            ProcessHostMessages(GetEnvironment());
            --m_nPumpDepth;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        r = output->Send(packet);
    }
    if (waits && --m_nSendWaits == 0) ReleaseHeldMessages();
    if (r != 0) {
        delete packet;
        if (r == SVA_ERROR_QUEUE_FULL)
            LogEvent(FormatArgs(TrSarvena("%0: очередь выхода \"%1\" переполнена, команда не отправлена"), Name(),
                                output->Name()));
    }
    return r;
}

void TCorrectix::ReleaseHeldMessages()
{
    if (m_nSendWaits > 0 || m_nExclusive > 0 || m_vHeldMessages.empty()) return;
    std::vector<SHeldMessage> held;
    held.swap(m_vHeldMessages);
    for (const SHeldMessage& h : held)
        if (m_pWindow) m_pWindow->Post(h.msg, h.wParam, h.lParam);
}

bool TCorrectix::DeferWhileExclusive(std::function<void()> work)
{
    if (m_nExclusive == 0 || !InGuiThread()) return false;
    m_qDeferred.push_back(std::move(work));
    return true;
}

void TCorrectix::EndExclusive()
{
    if (--m_nExclusive > 0) return;
    ReleaseHeldMessages();
    // After the held messages: they came before the work put off.
    if (!m_qDeferred.empty() && m_pWindow) m_pWindow->Post(WM_CORRECTIX_SERVE_DEFERRED, 0, 0);
}

namespace {
// The longest sleep of a modal wait between two looks at its condition: the wait wakes at once on a message
// or on the data path's wake, so this only bounds how late a change that wakes nobody is seen.
constexpr unsigned kPumpSliceMs = 20;
}  // namespace

bool TCorrectix::PumpWait(unsigned ms, const std::function<bool()>& done, const std::function<void(double)>& progress)
{
    const auto start = std::chrono::steady_clock::now();
    ++m_nPumpDepth;
    bool ok = false;
    for (;;) {
        if (done && done()) {
            ok = true;
            break;
        }
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        if (m_bStopping || elapsed >= long(ms)) {
            ok = !done && !m_bStopping;
            break;
        }
        if (progress) progress(ms ? double(elapsed) / ms : 1.0);
        ProcessHostMessages(GetEnvironment());
        if (done && done()) continue;
        platform::WaitForMessages(unsigned(std::min<long long>(long(ms) - elapsed, kPumpSliceMs)));
    }
    --m_nPumpDepth;
    return ok;
}

void TCorrectix::PostToWindow(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam)
{
    if (!m_pWindow || !m_pWindow->Post(msg, wParam, lParam))
        PAssertFunction(__DATE__, "Correctix", "TCorrectix", "PostToWindow", "PostMessage", __LINE__,
                        TrSarvena("Окно мастера калибровки недоступно"));
}
