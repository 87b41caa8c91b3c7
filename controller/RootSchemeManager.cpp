/*
 * Adds the top level of scheme control on top of the general scheme manager: the processing
 * thread's start and stop, the user's profile files, and the host window's size and position. Open
 * resolves and keeps the scheme's canonical path, which DefaultProfileFileName uses to name the
 * profile. Start decides whether modules take their states from the scheme file or from a fitting
 * default profile, initialises them and starts the thread. Stop reverses that order: it waits for
 * the modules, ends the thread while serving GUI messages, writes the default profile and then
 * finalises the modules. OpenProfile, SaveProfile and RestoreProfile share m_sProfileError, which
 * LastProfileError reports.
 */
#include "RootSchemeManager.h"

#include "ModuleSchemeManager.h"

#include <chrono>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>

#include "BasePacket.h"
#include "Catalogue.h"
#include "Contract.h"
#include "Environment.h"
#include "FileUtil.h"
#include "FormatArgs.h"
#include "Log.h"
#include "MessageBox.h"
#include "MessageWindow.h"
#include "ModuleSchemeManager.h"
#include "Processor.h"
#include "SvFolders.h"
#include "TextHelpers.h"
#include "ToolbarPositions.h"
#include "XMLDocument.h"
#include "XmlHelpers.h"

namespace {

// Class name passed with every contract and assertion report of this file.
constexpr const char* kCls = "CRootSchemeManager";

// "SVP" and the character with code 1.
const std::string kProfileSignature("SVP\x01", 4);

const char* Tr(const char* text)
{
    return TrSarvena(text);
}

// Sends a broken expectation to AssertFunction under this unit's and class's names, with the
// caller's method and line.
void Report(const char* method, const std::string& expression, int line)
{
    AssertFunction(__DATE__, "RootSchemeManager", kCls, method, expression.c_str(), line);
}

// Makes the path absolute, then resolves whatever part of it exists. On an error it only
// normalises the given text lexically. The scheme path and the schemes folder both pass through
// here, so DefaultProfileFileName compares them in one form.
std::filesystem::path Canonical(const std::string& path)
{
    std::error_code ec;
    std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
    return ec ? std::filesystem::path(path).lexically_normal() : p;
}

// A short mark of a folder that stays the same from run to run and from build to build.
std::string FolderMark(const std::string& folder)
{
    // 32-bit FNV-1a over the path's bytes, with no per-process seed as std::hash may have, so one
    // folder always gives one mark. An empty text stays at the offset basis and prints "811c9dc5".
    std::uint32_t h = 2166136261u;  // FNV-1a
    for (unsigned char c : folder) {
        h ^= c;
        h *= 16777619u;
    }
    // Eight hex digits plus the terminating zero fill the nine characters exactly.
    char text[9];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(h));
    return text;
}

std::string ToText(long long v)
{
    return std::to_string(v);
}

}  // namespace

// dynamic_cast gives null for any processor that is not a CProcessor. Start then reports it and
// runs no thread.
CRootSchemeManager::CRootSchemeManager(IModulesFactory* factory, IEnvironmentInterface* environment,
                                       IProcessor* processor)
    : CSchemeManager(factory, environment, processor), m_pProcessor(dynamic_cast<CProcessor*>(processor))
{
}

CRootSchemeManager::~CRootSchemeManager()
{
    // Stopping here, while the modules still exist, lets Stop save the default profile and
    // finalise them before the base destructor closes the scheme.
    if (Running()) Stop();
    m_MRU.clear();
}

bool CRootSchemeManager::Running() const
{
    // An initialised scheme whose worker has died, or that never had one, still has modules to finalise
    // and a profile to write.
    return (m_pProcessor && m_pProcessor->Active()) || m_bInitialized;
}

int CRootSchemeManager::Open(const char* name)
{
    const int r = CSchemeManager::Open(name);
    if (r != 0) return r;
    // Recomputed even when the base Open returned early for a scheme already open, so the path
    // always matches the current file.
    m_sSchemePath = Canonical(FormatSchemeFileName(name)).string();
    pugi::xml_node doc = Document();
    // Scheme attributes that are absent read as 0.
    m_WindowParams[WP_MAX_HEIGHT] = GetNodeIntValue(doc, "/scheme/@maxheight", 0);
    m_WindowParams[WP_MAX_WIDTH] = GetNodeIntValue(doc, "/scheme/@maxwidth", 0);
    m_WindowParams[WP_MIN_HEIGHT] = GetNodeIntValue(doc, "/scheme/@minheight", 0);
    m_WindowParams[WP_MIN_WIDTH] = GetNodeIntValue(doc, "/scheme/@minwidth", 0);
    return 0;
}

int CRootSchemeManager::Close()
{
    // The base Close destroys the modules, and Stop still needs them to write the profile and
    // finalise.
    if (Running()) Stop();
    const int r = CSchemeManager::Close();
    m_sSchemePath.clear();
    return r;
}

int CRootSchemeManager::FinalizeNodes()
{
    // Finalising with the worker still active is only reported; the base finalisation runs all the
    // same.
    if (m_pProcessor && m_pProcessor->Active())
        Report("FinalizeNodes",
               std::string("!m_pProcessor->Active()\n(") + Tr("Перед финализацией схемы необходимо её остановить") + ")",
               __LINE__);
    return CSchemeManager::FinalizeNodes();
}

std::string CRootSchemeManager::DefaultProfileFileName()
{
    // For example, a scheme in the schemes folder gives "<profiles>/<name>.svp", and one elsewhere
    // gives "<profiles>/<name>~<8 hex digits>.svp". With no scheme open no mark is added.
    std::string name = ExExtractFileName(GetFileName());
    if (!m_sSchemePath.empty()) {
        const std::filesystem::path folder = std::filesystem::path(m_sSchemePath).parent_path();
        if (folder != Canonical(GetSVDir(SVD_SCHEMES))) name += "~" + FolderMark(folder.string());
    }
    return FormatArgs("%0/%1.svp", GetSVDir(SVD_PROFILES).c_str(), name.c_str());
}

int CRootSchemeManager::OpenFittingProfile(SVCore::CXMLDocument& doc, const std::string& file, std::string& reason)
{
    // Same signature, compression and size limit as SaveProfile sets, so that files it writes read
    // back.
    doc.SetSignature(kProfileSignature);
    doc.SetCompression(true);
    doc.SetMaxBytes(SVCore::SInputLimits::kMaxSchemeBytes);
    if (!doc.Open(file)) {
        reason = FormatArgs(Tr("файл не читается как профиль (%0)"), doc.LastError().c_str());
        return kProfileOpenFailed;
    }
    // Checks run in order: the document opens, then the root element, the owning scheme and the
    // version. After a successful open each refusal closes the document; on success it stays open
    // for the caller.
    const pugi::xml_node root = doc.Doc().document_element();
    if (std::string(root.name()) != "profile") {
        reason = Tr("в файле нет корневого элемента profile");
        doc.Close();
        return SVA_ERROR;
    }
    const std::string scheme = GetNodeStringValue(root, "@scheme", "");
    const std::string own = ExExtractFileName(GetFileName());
    if (scheme != own) {
        reason = FormatArgs(Tr("профиль принадлежит схеме \"%0\", а не \"%1\""), scheme.c_str(), own.c_str());
        doc.Close();
        return SVA_ERROR;
    }
    // An absent version reads as 0 and so fits only a scheme of version 0.
    const int version = GetNodeIntValue(root, "@version", 0);
    if (version != GetVersion()) {
        reason = FormatArgs(Tr("профиль записан для версии схемы %0, а открыта версия %1"), ToText(version).c_str(),
                            ToText(GetVersion()).c_str());
        doc.Close();
        return SVA_ERROR;
    }
    return 0;
}

int CRootSchemeManager::Start(bool useDefaultProfile)
{
    SV_CONTRACT(GetEnvironment() != nullptr, "GetEnvironment()!=NULL", kCls, "Start");

    const std::string profile = DefaultProfileFileName();
    bool fromScheme = true;
    std::error_code ec;
    if (!useDefaultProfile) {
        LogEvent(FormatArgs(Tr("Профиль по умолчанию не используется; модули начинают с настроек схемы \"%0\""),
                            GetFileName().c_str()));
    } else if (!std::filesystem::exists(profile, ec)) {
        LogEvent(FormatArgs(Tr("Профиля по умолчанию \"%0\" ещё нет; модули начинают с настроек схемы"),
                            profile.c_str()));
    } else {
        SVCore::CXMLDocument doc;
        std::string reason;
        // Only a fitting profile changes fromScheme; missing, foreign and unreadable profiles
        // leave the modules on the scheme file's settings.
        if (OpenFittingProfile(doc, profile, reason) == 0) {
            fromScheme = false;
        } else {
            // The next stop writes a new default profile over it: the old one is kept beside it first.
            // Through a temporary file: a failed copy leaves an earlier copy whole.
            const std::string kept = profile + ".bak";
            std::string bytes;
            const bool copied = platform::ReadFile(profile, bytes, SVCore::CXMLDocument::kMaxDocumentBytes) &&
                                platform::WriteFileAtomic(kept, bytes);
            // The reason in the user's language, not in the file layer's English.
            const std::string copyError = copied ? std::string() : SystemReasonText(errno);
            const std::string text = FormatArgs(
                Tr("Профиль по умолчанию \"%0\" не применён: %1. Модули начинают с настроек схемы"), profile.c_str(),
                reason.c_str());
            LogEvent(text + "; " +
                     (!copied ? FormatArgs(Tr("копию профиля сделать не удалось: %0"), copyError.c_str())
                              : FormatArgs(Tr("копия профиля: \"%0\""), kept.c_str())));
        }
        // This document only tests the fit. OpenProfile reads the file again after the modules are
        // initialised, so the states are applied to initialised modules.
        doc.Close();
    }

    // With fromScheme false, the modules skip the scheme file's parameter states, which the
    // profile then replaces.
    InitializeNodes(GetEnvironment(), fromScheme);

    QWidget* owner = GetEnvironment() ? GetEnvironment()->GetParent() : nullptr;
    if (!fromScheme) {
        if (OpenProfile(profile.c_str(), nullptr) == 0)
            LogEvent(FormatArgs(Tr("Применён профиль по умолчанию \"%0\""), profile.c_str()));
        else
            LogEvent(FormatArgs(Tr("Профиль по умолчанию \"%0\" применён не полностью: %1"), profile.c_str(),
                                LastProfileError().c_str()));
    } else {
        // Without a profile the toolbars come from the scheme file. A width and height of -1 mean
        // no stored window position.
        if (const pugi::xml_node toolbars = Document().child("scheme").child("toolbars"))
            TBXmlLoadPositions(owner, toolbars, GetEnvironment());
        m_WindowParams[WP_WIDTH] = -1;
        m_WindowParams[WP_HEIGHT] = -1;
    }

    LogEvent(Tr("Запуск рабочего потока"));
    if (!m_pProcessor) {
        // A missing or foreign processor: the modules are initialised but nothing here runs them.
        Report("Start", "m_pProcessor!=NULL", __LINE__);
    } else {
        SV_CONTRACT(!m_pProcessor->Active(), "!m_pProcessor->Active()", kCls, "Start");
        m_pProcessor->ThreadStart();
    }
    // Takes the report time current now, which is why SetStallReportTime applies only from the
    // next Start.
    m_stallWatch.Start(GetProcessor(), m_nStallReportMs);
    // Set even without a processor, so that Running stays true and a later Stop or destructor
    // still finalises the modules and writes the profile.
    m_bInitialized = true;
    return 0;
}

int CRootSchemeManager::Stop()
{
    // The stop runs the event loop while it waits: no nested scheme load is served inside it.
    CSchemeLoadQueue::CBusy busy;
    // Cleared first so that a Stop that writes no profile reports false in DefaultProfileSaved.
    m_bProfileSaved = false;
    // A timeout only warns; the stop goes on.
    if (!WaitForModulesReadyFinalize())
        platform::MessageBox(Tr("Вышло время ожидания готовности завершения работы"), Tr("Завершения работы схемы"),
                             platform::MB_OK | platform::MB_ICONWARNING);

    m_stallWatch.Stop();
    if (m_pProcessor) {
        // The asynchronous stop plus message pumping lets a worker that is waiting on a GUI-thread
        // handler finish. A blocking join here could wait forever. The loop polls about every
        // millisecond, up to m_nStopTimeoutMs (60000 by default).
        m_pProcessor->ThreadStopAsync();
        // The worker may still hand packets to GUI-thread handlers: they are served while it winds down.
        const auto start = std::chrono::steady_clock::now();
        while (m_pProcessor->Active()) {
            if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(m_nStopTimeoutMs)) {
                LogEvent(FormatArgs(Tr("Рабочий поток схемы не завершился за %0 мс; схема останавливается без него"),
                                    ToText(m_nStopTimeoutMs).c_str()));
                break;
            }
            platform::ProcessMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Written after the worker has ended or been given up, but before FinalizeNodes, while the
    // modules still hold their states.
    if (m_bInitialized) {
        const std::string profile = DefaultProfileFileName();
        m_bProfileSaved = SaveProfile(profile.c_str(), nullptr) == 0;
        if (m_bProfileSaved) LogEvent(FormatArgs(Tr("Профиль по умолчанию сохранён: \"%0\""), profile.c_str()));
    }

    // The base finalisation clears m_bInitialized, so a second Stop writes no profile.
    const int r = FinalizeNodes();

    // Counted after finalisation, when the queues have been reset and no packet should remain.
    if (const long leaked = GlobalPacketsCount(); leaked > 0)
        LogEvent(FormatArgs(Tr("Обнаружена утечка %0 пакетов"), ToText(leaked).c_str()));
    return r;
}

int CRootSchemeManager::SaveProfile(const char* file, const char* reserved)
{
    // A null or empty name fails here without changing m_sProfileError.
    if (!SV_CONTRACT(file && *file, "file!=NULL", kCls, "SaveProfile")) return SVA_ERROR;
    SVCore::CXMLDocument doc;
    doc.SetSignature(kProfileSignature);
    doc.SetCompression(true);
    doc.SetMaxBytes(SVCore::SInputLimits::kMaxSchemeBytes);  // as it is read: a profile too large is not written
    pugi::xml_node root = doc.New("profile");
    // The same scheme name and version that OpenFittingProfile compares on reading.
    AddAttribute(root, "scheme", ExExtractFileName(GetFileName()));
    AddAttribute(root, "version", GetVersion());
    // Default profiles are named by the scheme and a mark of its folder; the folder itself is kept here so
    // that the purge program can show where a profile belongs.
    if (!m_sSchemePath.empty()) AddAttribute(root, "scheme_path", m_sSchemePath);

    SerializeNodes(root, reserved);

    QWidget* owner = GetEnvironment() ? GetEnvironment()->GetParent() : nullptr;
    if (pugi::xml_node toolbars = GetElementOrCreate(root, "toolbars");
        SV_CONTRACT(toolbars, "GetElementOrCreate(pRoot, \"toolbars\")!=NULL", kCls, "SaveProfile"))
        TBXmlSavePositions(owner, toolbars, GetEnvironment());
    if (pugi::xml_node profiles = GetElementOrCreate(root, "profiles");
        SV_CONTRACT(profiles, "GetElementOrCreate(pRoot, \"profiles\")!=NULL", kCls, "SaveProfile"))
        for (const std::string& entry : m_MRU) AddAttribute(AddElement(profiles, "mru"), "name", entry);
    // The block that ReadWindow reads back, including width and height of -1.
    pugi::xml_node window = AddElement(root, "window");
    AddAttribute(window, "left", m_WindowParams[WP_LEFT]);
    AddAttribute(window, "top", m_WindowParams[WP_TOP]);
    AddAttribute(window, "width", m_WindowParams[WP_WIDTH]);
    AddAttribute(window, "height", m_WindowParams[WP_HEIGHT]);

    // Written beside the old file and renamed into place: a failed write leaves the old profile whole.
    if (!doc.Save(file)) {
        m_sProfileError = doc.LastError();
        LogEvent(FormatArgs(Tr("Профиль \"%0\" не сохранён: %1"), file, doc.LastError().c_str()));
        return SVA_ERROR;
    }
    m_sProfileError.clear();
    return 0;
}

int CRootSchemeManager::OpenProfile(const char* file, const char* reserved)
{
    // A null name becomes an empty path, which fails to open and returns kProfileOpenFailed.
    const std::string path = file ? file : "";
    SVCore::CXMLDocument doc;
    std::string reason;
    // Any refusal returns before a module, the MRU list, a toolbar or the window values change.
    if (const int code = OpenFittingProfile(doc, path, reason)) {
        m_sProfileError = reason;
        LogEvent(FormatArgs(Tr("Профиль \"%0\" не применён: %1"), path.c_str(), reason.c_str()));
        return code;
    }
    m_sProfileError.clear();
    const pugi::xml_node root = doc.Doc().document_element();
    // The rest of the profile is applied even when a nested module refused its state; the result
    // only decides the return value.
    const int r = DeserializeNodes(root, reserved);
    // The MRU list is replaced only when the profile has a profiles element; otherwise the current
    // list stays.
    if (const pugi::xml_node profiles = root.child("profiles")) {
        m_MRU.clear();
        for (const pugi::xml_node mru : profiles.children("mru")) m_MRU.push_back(mru.attribute("name").value());
    }
    if (const pugi::xml_node toolbars = root.child("toolbars")) {
        QWidget* owner = GetEnvironment() ? GetEnvironment()->GetParent() : nullptr;
        TBXmlLoadPositions(owner, toolbars, GetEnvironment());
    }
    ReadWindow(root);
    // Read and applied, but not whole: a nested module kept its running scheme.
    if (r != 0) {
        m_sProfileError = StatesRefusal();
        return kProfileNotWhole;
    }
    return 0;
}

void CRootSchemeManager::ReadWindow(pugi::xml_node root)
{
    // Without a window element, left and top keep their values. Inside it, a missing left or top
    // reads 0 and a missing width or height reads -1.
    const pugi::xml_node window = root.child("window");
    if (!window) {
        m_WindowParams[WP_WIDTH] = -1;
        m_WindowParams[WP_HEIGHT] = -1;
        return;
    }
    m_WindowParams[WP_LEFT] = GetNodeIntValue(window, "@left", 0);
    m_WindowParams[WP_TOP] = GetNodeIntValue(window, "@top", 0);
    m_WindowParams[WP_WIDTH] = GetNodeIntValue(window, "@width", -1);
    m_WindowParams[WP_HEIGHT] = GetNodeIntValue(window, "@height", -1);
}

int CRootSchemeManager::RestoreProfile()
{
    // Restores from the scheme file's own node parameters and toolbars; the window values stay as
    // they are.
    const pugi::xml_node element = Document().child("scheme");
    SV_CONTRACT(element, "(pElement = GetElement(pNode))!=NULL", kCls, "RestoreProfile");
    const int r = DeserializeNodes(element, nullptr);
    if (const pugi::xml_node toolbars = element.child("toolbars")) {
        QWidget* owner = GetEnvironment() ? GetEnvironment()->GetParent() : nullptr;
        TBXmlLoadPositions(owner, toolbars, GetEnvironment());
    }
    // A nested module that cannot take its file's settings keeps the scheme it runs: the caller says which and
    // why, as for a profile applied in part.
    m_sProfileError = r != 0 ? StatesRefusal() : std::string();
    return r;
}

void CRootSchemeManager::SetWindowPos(int left, int top, int width, int height)
{
    m_WindowParams[WP_LEFT] = left;
    m_WindowParams[WP_TOP] = top;
    m_WindowParams[WP_WIDTH] = width;
    m_WindowParams[WP_HEIGHT] = height;
}

void CRootSchemeManager::GetProfilesMRUList(std::vector<std::string>* list) const
{
    // A null pointer is ignored; otherwise the caller's list is replaced, not appended to.
    if (!list) return;
    list->clear();
    list->insert(list->end(), m_MRU.begin(), m_MRU.end());
}

void CRootSchemeManager::SetProfilesMRUList(const std::vector<std::string>& list)
{
    // Replaces the whole list, and the next SaveProfile writes it in this order.
    m_MRU.clear();
    m_MRU.insert(m_MRU.end(), list.begin(), list.end());
}
