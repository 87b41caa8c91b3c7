#include "KitEditor.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <sys/stat.h>
#include <unordered_set>

#include "FileUtil.h"
#include "FormatArgs.h"
#include "Folders.h"
#include "MessageBox.h"
#include "Settings.h"
#include "TextHelpers.h"
#include "Touchstone.h"

namespace fs = std::filesystem;
using platform::MessageBox;

namespace {

constexpr const char* kFilesSection = "Files";
constexpr const char* kLinksSection = "Links";
constexpr const char* kOpenFailed = "Не удалось открыть набор %0:\n%1";
constexpr const char* kSaveFailed = "Не удалось сохранить набор в файл %0:\n%1";

bool IsExistingFile(const std::string& path)
{
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(fs::path(path), ec);
}

bool PathExists(const std::string& path)
{
    std::error_code ec;
    return !path.empty() && fs::exists(fs::symlink_status(fs::path(path), ec));
}

bool IsExistingFolder(const std::string& path)
{
    std::error_code ec;
    return !path.empty() && fs::is_directory(fs::path(path), ec);
}

std::string FilePart(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void ErrorBox(const std::string& text)
{
    MessageBox(text, Tr("Ошибка"), platform::MB_OK | platform::MB_ICONERROR);
}

// An error found by the editor itself (not the library): the box, then the command is abandoned.
[[noreturn]] void Abandon(const std::string& text)
{
    ErrorBox(text);
    throw EKitCommandAbandoned(EBK_ERROR_INVALID_ARGUMENT);
}

// A library error about a kit file: the box names the file and, when the library knows it, the system's
// reason (no access, a full disk); then the command is abandoned.
void CheckKitFile(int code, const char* format, const std::string& path, const std::string& reason = {})
{
    if (code == 0)
        return;
    std::string text = KitErrorText(code);
    if (!reason.empty())
        text += ": " + reason;
    Abandon(FormatArgs(Tr(format), path.c_str(), text.c_str()));
}

// The library's reason for the last failed open or save of this thread ("" when none).
std::string LastFileError()
{
    wchar_t buffer[512] = {};
    EbkGetLastFileError(buffer, 512);
    return WideToUtf8(buffer);
}

int CheckedCount(int count)
{
    if (count < 0)
        CheckKit(count);
    return count;
}

}  // namespace

CKitEditor::CKitEditor(IKitEditorHost& host, const std::string& settingsName)
    : m_host(host), m_settings(std::make_unique<platform::CSettings>(settingsName))
{
    SetKitModified(false);
    LoadRecentFiles();
}

CKitEditor::~CKitEditor()
{
    if (m_kit)
        EbkUnloadKit(m_kit);
}

// ---------------------------------------------------------------------------------------------------------
// Command line

void CKitEditor::RunCommandLine(const std::vector<std::string>& args)
{
    const int n = static_cast<int>(args.size());
    int d = -1, f = -1;
    // Positions are 1-based as on the command line; args[k - 1] is argument k.
    for (int k = 1; k <= n; ++k) {
        const std::string& a = args[k - 1];
        if (a == "-d")
            d = k;
        else if (a == "-f")
            f = k;
        else if (a == "-g")
            m_embedded = true;
    }
    if (n == 1) {
        size_t pos = args[0].find(".okf");
        if (pos != std::string::npos && pos + 1 > 1)
            f = 0;
    }
    if (m_embedded) {
        m_recent.clear();
        m_saveFolder = platform::ConfigHome() + "/Oltera/Etalonix";
    }
    if (d > 0 && n >= d + 1 && IsExistingFolder(args[d]))
        m_openFolder = m_saveFolder = args[d];
    if ((f > 0 && n >= f + 1) || f == 0) {
        // A folder, a FIFO or a device named as the kit gets the error that File › Open gives for it; a
        // name of nothing yet starts a new kit.
        if (IsExistingFile(args[f]) || PathExists(args[f])) {
            if (OpenKitFile(args[f]))
                return;
        }
    }
    // No kit to open: a new one, also when embedded (the kit list then gets nothing unless the user saves).
    New();
}

// ---------------------------------------------------------------------------------------------------------
// File commands

bool CKitEditor::PromptSaveChanges()
{
    if (!m_changed)
        return true;
    int answer = MessageBox(Tr("Набор был изменен. Сохранить изменения?"), Tr("Внимание"),
                            platform::MB_YESNOCANCEL | platform::MB_ICONWARNING);
    if (answer == platform::IDYES)
        return Save();  // a failed or cancelled save abandons the caller
    return answer == platform::IDNO;
}

bool CKitEditor::New()
{
    if (!PromptSaveChanges())
        return false;
    if (m_kit)
        EbkUnloadKit(m_kit);
    m_kit = 0;
    m_loaded = false;
    try {
        CheckKit(EbkCreateKit(&m_kit, L""));
    } catch (const EKitCommandAbandoned&) {
        ClearKitModel();
        return false;
    }
    if (!ReadKitModel())
        return false;
    m_fileName = Tr("Безымянный");
    m_fileStamp = {};
    m_unnamed = true;
    return true;
}

bool CKitEditor::Open()
{
    if (m_embedded || !PromptSaveChanges())
        return false;
    std::string path = m_host.AskOpenKitFile(m_openFolder);
    if (path.empty())
        return false;
    return OpenKitFile(path);
}

bool CKitEditor::OpenRecent(int index)
{
    if (index < 0 || index >= static_cast<int>(m_recent.size()))
        return false;
    const std::string path = m_recent[index];
    if (!IsExistingFile(path)) {
        ErrorBox(Tr("Файл не найден."));
        m_recent.erase(m_recent.begin() + index);
        return false;
    }
    if (!PromptSaveChanges())
        return false;
    return OpenKitFile(path);
}

bool CKitEditor::DropFiles(const std::vector<std::string>& paths)
{
    // Started for one kit (the kit list's), the editor opens no other, as its hidden Open says.
    if (paths.empty() || m_embedded)
        return false;
    const std::string& path = paths.front();
    if (path.size() < 4 || path.compare(path.size() - 4, 4, ".okf") != 0)
        return false;
    if (!PromptSaveChanges())
        return false;
    return OpenKitFile(path);
}

bool CKitEditor::OpenKitFile(const std::string& given)
{
    // A kit named by a relative path (the command line) is known by its full path from here on: «Сохранить
    // как» proposes its own folder, and the recent files name it from wherever the program starts next.
    std::error_code ec;
    const fs::path full = fs::absolute(fs::path(given), ec).lexically_normal();
    const std::string path = ec || given.empty() ? given : full.string();
    // The kit on screen stays until the new file has opened: a file that does not open loses nothing.
    EbkHandle kit = 0;
    // Taken before reading: a change while it is read makes Save ask, never the other way round.
    const SFileStamp stamp = StampOf(path);
    try {
        std::wstring wide;
        if (!Utf8ToWide(path, wide))
            CheckKitFile(EBK_ERROR_FILE_OPEN, kOpenFailed, path);
        int rc = 0;
        std::string refused, reason;
        int cancel = 0;
        m_host.RunLong(
            FormatArgs(Tr("Открытие набора %0..."), path.c_str()),
            [&] {
                rc = EbkCreateKitCancellable(&kit, wide.c_str(), &cancel);
                if (rc == 0)
                    refused = FindNonFiniteTableValue(kit, &cancel);
                else
                    reason = LastFileError();
            },
            &cancel);
        // A cancelled open is the user's wish: the kit on screen stays, and nothing is said.
        if (rc == EBK_ERROR_CANCELLED || std::atomic_ref<int>(cancel).load() != 0)
            throw EKitCommandAbandoned(EBK_ERROR_CANCELLED);
        CheckKitFile(rc, kOpenFailed, path, reason);
        if (!refused.empty())
            Abandon(FormatArgs(Tr("Файл %0:\n%1"), path.c_str(), refused.c_str()));
    } catch (const EKitCommandAbandoned&) {
        if (kit)
            EbkUnloadKit(kit);
        return false;
    }
    if (m_kit)
        EbkUnloadKit(m_kit);
    m_kit = kit;
    m_unnamed = false;
    if (!ReadKitModel()) {
        // Half a kit is never offered for saving over its file.
        EbkUnloadKit(m_kit);
        m_kit = 0;
        m_fileName.clear();
        return false;
    }
    m_fileStamp = stamp;
    SetKitFileName(path);
    TellReadNotes(path);
    return true;
}

CKitEditor::SFileStamp CKitEditor::StampOf(const std::string& path)
{
    SFileStamp stamp;
    struct stat st {};
    // Only a regular file counts: a folder or device in its place gets the writer's own refusal.
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return stamp;
    stamp.known = true;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    stamp.seconds = st.st_mtim.tv_sec;
    stamp.nanoseconds = st.st_mtim.tv_nsec;
    stamp.changeSeconds = st.st_ctim.tv_sec;
    stamp.changeNanoseconds = st.st_ctim.tv_nsec;
    return stamp;
}

bool CKitEditor::MayReplaceFile() const
{
    const SFileStamp now = StampOf(m_fileName);
    // A file gone meanwhile is written again; one that is still what this editor read or wrote is its own.
    if (!now.known || now == m_fileStamp)
        return true;
    return MessageBox(FormatArgs(Tr("Файл %0 изменён другой программой после того, как набор был открыт или "
                                    "сохранён здесь.\nЗаменить его набором из редактора?"),
                                 m_fileName.c_str()),
                      Tr("Внимание"), platform::MB_YESNO | platform::MB_ICONWARNING | platform::MB_DEFBUTTON2) ==
           platform::IDYES;
}

bool CKitEditor::IsOwnFile(const std::string& path) const
{
    if (m_unnamed || m_fileName.empty())
        return false;
    std::error_code ec1, ec2;
    const fs::path a = fs::weakly_canonical(fs::absolute(fs::path(path), ec1), ec1);
    const fs::path b = fs::weakly_canonical(fs::absolute(fs::path(m_fileName), ec2), ec2);
    if (!ec1 && !ec2 && a == b)
        return true;
    // Another name of the same file (a hard link).
    const SFileStamp there = StampOf(path), own = StampOf(m_fileName);
    return there.known && own.known && there.device == own.device && there.inode == own.inode;
}

void CKitEditor::TellReadNotes(const std::string& path)
{
    // Every line is read, however many texts were cut: up to a bound that no window could show anyway, where
    // the list ends on a whole line and says that it goes on.
    constexpr size_t kMostCharacters = size_t(1) << 20;
    std::vector<wchar_t> buffer(4096);
    int rc = EBK_ERROR_BUFFER_TOO_SMALL;
    while ((rc = EbkGetKitReadNotes(m_kit, buffer.data(), static_cast<int>(buffer.size()))) ==
               EBK_ERROR_BUFFER_TOO_SMALL &&
           buffer.size() < kMostCharacters)
        buffer.assign(buffer.size() * 4, L'\0');
    if (rc != EBK_OK && rc != EBK_ERROR_BUFFER_TOO_SMALL)
        return;
    std::string notes = WideToUtf8(buffer.data());
    if (notes.empty())
        return;
    if (rc == EBK_ERROR_BUFFER_TOO_SMALL)
        notes = notes.substr(0, notes.rfind('\n') + 1) + "…";
    // The kit on screen is not what the file holds: saving writes what the user sees.
    SetKitModified(true);
    m_host.ShowListWarning(FormatArgs(Tr("При открытии набора %0 изменено:"), path.c_str()), notes,
                           Tr("Сохраните набор, чтобы записать его в таком виде."));
}

void IKitEditorHost::ShowListWarning(const std::string& text, const std::string& list, const std::string& after)
{
    MessageBox(text + "\n" + list + "\n\n" + after, Tr("Внимание"), platform::MB_OK | platform::MB_ICONWARNING);
}

bool CKitEditor::Save()
{
    if (!m_loaded)
        return false;
    if (m_unnamed)
        return SaveAs();
    if (!MayReplaceFile())
        return false;
    try {
        WriteKitModel();
        int rc = 0;
        std::string reason;
        m_host.RunLong(FormatArgs(Tr("Сохранение набора %0..."), m_fileName.c_str()), [&] {
            rc = EbkSaveKitToFile(m_kit, L"");
            if (rc != 0)
                reason = LastFileError();
        });
        CheckKitFile(rc, kSaveFailed, m_fileName, reason);
    } catch (const EKitCommandAbandoned&) {
        return false;
    }
    m_fileStamp = StampOf(m_fileName);
    SetKitModified(false);
    return true;
}

bool CKitEditor::SaveAs()
{
    if (!m_loaded)
        return false;
    std::string path = m_host.AskSaveKitFile(m_unnamed ? std::string() : m_fileName, m_saveFolder);
    if (path.empty())
        return false;
    if (fs::path(path).extension().empty())
        path += ".okf";
    // The kit's own file under whatever name is a save of it: the file dialog's "replace?" cannot tell that
    // another program wrote there since.
    if (IsOwnFile(path) && !MayReplaceFile())
        return false;
    try {
        WriteKitModel();
        std::wstring wide;
        if (!Utf8ToWide(path, wide))
            CheckKitFile(EBK_ERROR_FILE_WRITE, kSaveFailed, path);
        int rc = 0;
        std::string reason;
        m_host.RunLong(FormatArgs(Tr("Сохранение набора %0..."), path.c_str()), [&] {
            rc = EbkSaveKitToFile(m_kit, wide.c_str());
            if (rc != 0)
                reason = LastFileError();
        });
        CheckKitFile(rc, kSaveFailed, path, reason);
    } catch (const EKitCommandAbandoned&) {
        return false;  // still unnamed when it was: the next Save asks for a name again
    }
    m_unnamed = false;
    m_fileStamp = StampOf(path);
    SetKitModified(false);
    SetKitFileName(path);
    return true;
}

void CKitEditor::Shutdown()
{
    if (!m_embedded)
        SaveRecentFiles();
    if (m_kit)
        EbkUnloadKit(m_kit);
    m_kit = 0;
    m_loaded = false;
}

std::string CKitEditor::Caption() const
{
    // Without a file (one that failed to open leaves none) the title stands alone.
    if (m_embedded || m_fileName.empty())
        return Tr(kTitle);
    return FilePart(m_fileName) + "  -  " + Tr(kTitle);
}

void CKitEditor::SetKitFileName(const std::string& name)
{
    m_fileName = name;
    if (!name.empty())
        AddRecentFile(name);
}

void CKitEditor::ClearKitModel()
{
    m_model.Clear();
    m_label.clear();
    m_sn.clear();
    m_description.clear();
    m_selected = -1;
    m_loaded = false;
    m_changed = false;
    m_ecalChanged = false;
}

// ---------------------------------------------------------------------------------------------------------
// Recent files and links

void CKitEditor::LoadRecentFiles()
{
    m_recent.clear();
    for (int i = 1; i <= kRecentFileCount; ++i) {
        std::string path = m_settings->GetString(kFilesSection, "MRU" + std::to_string(i));
        if (!path.empty() && std::find(m_recent.begin(), m_recent.end(), path) == m_recent.end())
            m_recent.push_back(path);
    }
}

void CKitEditor::SaveRecentFiles()
{
    if (platform::IsReadOnlyFile(m_settings->FileName()))
        return;  // a read-only ini is the user's choice
    for (int i = 1; i <= kRecentFileCount; ++i) {
        std::string key = "MRU" + std::to_string(i);
        if (i <= static_cast<int>(m_recent.size()))
            m_settings->SetString(kFilesSection, key, m_recent[i - 1]);
        else
            m_settings->Remove(kFilesSection, key);
    }
    m_settings->Save();
}

void CKitEditor::AddRecentFile(const std::string& path)
{
    if (m_embedded)
        return;
    std::erase(m_recent, path);
    m_recent.insert(m_recent.begin(), path);
    if (m_recent.size() > kRecentFileCount)
        m_recent.resize(kRecentFileCount);
}

std::string CKitEditor::HelpTarget() const
{
    return platform::ProgramFolder() + "/help/Etalonix.html";
}

bool CKitEditor::ShowHelp() const
{
    const std::string target = HelpTarget();
    if (OpenDocument(target))
        return true;
    MessageBox(FormatArgs(Tr("Не удалось открыть справку: не найдена программа для её просмотра.\n"
                             "Файл справки: %0"),
                          target.c_str()),
               Tr("Справка"), platform::MB_OK | platform::MB_ICONWARNING);
    return false;
}

bool CKitEditor::OpenLink(const std::string& target)
{
    if (OpenDocument(target))
        return true;
    if (target.rfind("mailto:", 0) == 0) {
        const std::string mailbox = target.substr(0, target.find('?')).substr(7);  // without "mailto:" and "?..."
        MessageBox(FormatArgs(Tr("Не удалось написать письмо: не найдена почтовая программа.\n"
                                 "Адрес службы поддержки: %0"),
                              mailbox.c_str()),
                   Tr("Внимание"), platform::MB_OK | platform::MB_ICONWARNING);
    } else {
        MessageBox(FormatArgs(Tr("Не удалось открыть сайт: не найдена программа для его просмотра.\n"
                                 "Адрес: %0"),
                              target.c_str()),
                   Tr("Внимание"), platform::MB_OK | platform::MB_ICONWARNING);
    }
    return false;
}

std::string CKitEditor::WebSite() const
{
    return m_settings->GetString(kLinksSection, "WebSite", "https://oltera.example/");
}

std::string CKitEditor::MailTarget() const
{
    return m_settings->GetString(kLinksSection, "Mailbox", "support@oltera.example");
}

// ---------------------------------------------------------------------------------------------------------
// Kit texts

void CKitEditor::SetLabel(const std::string& text)
{
    if (text == m_label)
        return;
    m_label = CutRecordText(text);
    if (m_loaded)
        SetKitModified(true);
}

void CKitEditor::SetSerialNumber(const std::string& text)
{
    if (text == m_sn)
        return;
    m_sn = CutRecordText(text);
    if (m_loaded)
        SetKitModified(true);
}

void CKitEditor::SetDescription(const std::string& text)
{
    if (text == m_description)
        return;
    m_description = CutRecordText(text);
    if (m_loaded)
        SetKitModified(true);
}

// ---------------------------------------------------------------------------------------------------------
// Reading

bool CKitEditor::ReadKitModel()
{
    ClearKitModel();
    try {
        const int types = EbkGetStringCount(EBK_LIST_CONNECTOR_TYPES);
        for (int i = 0; i < types; ++i) {
            wchar_t buffer[256] = {};
            if (EbkGetStringByIndex(EBK_LIST_CONNECTOR_TYPES, i, buffer, 256) == 0)
                m_model.connectorTypeCatalogue.push_back(CutRecordText(WideToUtf8(buffer)));
        }
        std::string label, sn, description;
        CheckKit(GetParameterA(m_kit, "label", label));
        CheckKit(GetParameterA(m_kit, "sn", sn));
        CheckKit(GetParameterA(m_kit, "description", description));
        const int connectors = CheckedCount(EbkGetConnectorCount(m_kit));
        const int standards = CheckedCount(EbkGetStandardCount(m_kit));
        const int calibrations = CheckedCount(EbkGetCalibrationCount(m_kit));

        // Each type once, found in one look however many connectors the kit has.
        std::unordered_set<std::string> known(m_model.connectorTypeCatalogue.begin(),
                                              m_model.connectorTypeCatalogue.end());
        for (int i = 0; i < connectors; ++i) {
            CEConnector c;
            if (EbkGetConnector(m_kit, i, &c.handle) != 0)
                continue;
            CheckKit(GetParameterA(c.handle, "type", c.type));
            CheckKit(GetParameterA(c.handle, "media", c.media));
            CheckKit(EbkGetConnectorParams(c.handle, &c.record));
            CheckConnectorValues(c);
            c.state = osUnchanged;
            m_model.connectors.push_back(c);
            if (known.insert(c.type).second)
                m_model.connectorTypeCatalogue.push_back(c.type);
        }

        int coded = 0;
        for (int i = 0; i < standards; ++i) {
            CEStandard s;
            if (EbkGetStandard(m_kit, i, &s.handle) != 0)
                continue;
            CheckKit(EbkGetStandardParams(s.handle, &s.record));
            ReadStoredTable(s);
            CheckKit(GetParameterA(s.handle, "label", s.label));
            CheckKit(GetParameterA(s.handle, "sn", s.sn));
            CheckStandardValues(s);
            s.state = osUnchanged;
            if (s.record.ecalCode >= 0)
                ++coded;
            m_model.standards.push_back(s);
        }

        for (int i = 0; i < calibrations; ++i) {
            CCalibration c;
            if (EbkGetCalibration(m_kit, i, &c.handle) != 0)
                continue;
            CheckKit(GetParameterA(c.handle, "label", c.label));
            CheckKit(GetParameterA(c.handle, "family", c.family));
            c.state = osUnchanged;
            const int classes = CheckedCount(EbkGetClassCount(c.handle));
            c.ResetSlots();
            int reflections = 0;
            bool isolation = false, transmission = false, overflow = false;
            for (int j = 0; j < classes; ++j) {
                CCalClass k;
                if (EbkGetClass(c.handle, j, &k.handle) != 0)
                    continue;
                CheckKit(GetParameterA(k.handle, "label", k.label));
                CheckKit(GetParameterA(k.handle, "type", k.type));
                k.state = osUnchanged;
                const int members = EbkGetClassStandardCount(k.handle);
                for (int m = 0; m < members; ++m) {
                    EbkHandle h = 0;
                    if (EbkGetClassStandard(k.handle, m, &h) == 0)
                        k.standards.push_back(h);
                }
                if (k.type == "reflection") {
                    if (reflections < kIsolationSlot)
                        c.classes[reflections] = k;
                    else
                        overflow = true;
                    ++reflections;
                } else if (k.type == "isolation") {
                    overflow |= isolation;
                    if (!isolation)
                        c.classes[kIsolationSlot] = k;
                    isolation = true;
                } else if (k.type == "transmission") {
                    overflow |= transmission;
                    if (!transmission)
                        c.classes[kTransmissionSlot] = k;
                    transmission = true;
                }
            }
            if (overflow) {
                ErrorBox(Tr("Количество классов калибровок отражения, изоляции или передачи в калибровке ") +
                         c.label + Tr(" больше допустимых значений."));
                ClearKitModel();
                return false;
            }
            m_model.calibrations.push_back(std::move(c));
        }

        m_label = label;
        m_sn = sn;
        m_description = description;
        m_selected = m_model.standards.empty() ? -1 : 0;
        m_loaded = true;
        // The box shows the kit; reading never marks anything for the next save.
        m_ecal = !m_model.standards.empty() && coded == static_cast<int>(m_model.standards.size());
        m_ecalChanged = false;
        SetKitModified(false);
        return true;
    } catch (const EKitCommandAbandoned&) {
        ClearKitModel();
        return false;
    }
}

void CKitEditor::ReadStoredTable(CEStandard& s)
{
    int rows = 0, columns = 0;
    CheckKit(EbkGetDataSize(s.handle, &rows, &columns));
    s.hasTable = rows != 0 && columns != 0;
    s.points = 0;
    if (s.hasTable) {
        s.points = columns;
        CheckKit(EbkGetDataValue(s.handle, 0, 0, &s.firstFrequency));
        CheckKit(EbkGetDataValue(s.handle, 0, columns - 1, &s.lastFrequency));
    }
}

namespace {

std::string ValueText(double v)
{
    return std::isnan(v) ? "NaN" : v > 0 ? "+inf" : "-inf";
}

}  // namespace

void CKitEditor::CheckStandardValues(const CEStandard& s)
{
    // A value that is no number would be saved back as it is and poison every calibration with the kit.
    const StandardRecord& r = s.record;
    const std::pair<const char*, double> fields[] = {
        {"C0/L0", r.C0},          {"C1/L1", r.C1},       {"C2/L2", r.C2},
        {"C3/L3", r.C3},          {"Начальная частота", r.fmin}, {"Конечная частота", r.fmax},
        {"Задержка", r.delay},    {"Потери", r.loss},    {"Z0", r.Z0},
        {"Коэффициент отражения", r.reflection},          {"Время вкл.", r.switchTime}};
    for (const auto& [field, value] : fields)
        if (!std::isfinite(value))
            Abandon(FormatArgs(Tr("Мера \"%0\": недопустимое значение %1 в поле \"%2\".\nНабор не открыт."),
                               s.label.c_str(), ValueText(value).c_str(), Tr(field).c_str()));
}

std::string CKitEditor::FindNonFiniteTableValue(EbkHandle kit, int* cancel)
{
    // Library calls only: runs beside the window while a large kit opens.
    const int standards = EbkGetStandardCount(kit);
    for (int i = 0; i < standards; ++i) {
        if (cancel && std::atomic_ref<int>(*cancel).load(std::memory_order_relaxed) != 0)
            return {};
        EbkHandle h = 0;
        int rows = 0, columns = 0;
        if (EbkGetStandard(kit, i, &h) != 0 || EbkGetDataSize(h, &rows, &columns) != 0)
            continue;
        for (int row = 0; row < rows; ++row)
            for (int column = 0; column < columns; ++column) {
                double v = 0;
                if (EbkGetDataValue(h, row, column, &v) != 0 || std::isfinite(v))
                    continue;
                std::string label;
                GetParameterA(h, "label", label);
                return FormatArgs(
                    Tr("Мера \"%0\": недопустимое значение %1 в таблице (строка %2, точка %3).\nНабор не открыт."),
                    label.c_str(), ValueText(v).c_str(), std::to_string(row + 1).c_str(),
                    std::to_string(column + 1).c_str());
            }
    }
    return {};
}

void CKitEditor::CheckConnectorValues(const CEConnector& c)
{
    const std::pair<const char*, double> fields[] = {
        {"Ширина", c.record.width}, {"Высота", c.record.height}, {"Радиус", c.record.radius}};
    for (const auto& [field, value] : fields)
        if (!std::isfinite(value))
            Abandon(FormatArgs(Tr("Соединитель \"%0\": недопустимое значение %1 в поле \"%2\".\nНабор не открыт."),
                               c.type.c_str(), ValueText(value).c_str(), Tr(field).c_str()));
}

// ---------------------------------------------------------------------------------------------------------
// Writing

void CKitEditor::DeletePending(std::vector<std::int32_t>& list, int (*remove)(EbkHandle, EbkHandle))
{
    // Each handle leaves the list once deleted, so a later failure does not repeat the done ones.
    while (!list.empty()) {
        CheckKit(remove(m_kit, list.front()));
        list.erase(list.begin());
    }
}

void CKitEditor::WriteKitModel()
{
    CheckKit(SetParameterA(m_kit, "label", m_label));
    CheckKit(SetParameterA(m_kit, "description", m_description));
    CheckKit(SetParameterA(m_kit, "sn", m_sn));

    // Connectors go first: the library then moves the references of the standards it holds just as the
    // model already did, and the standards written below name the connectors shown.
    DeletePending(m_model.pending.connectors, EbkDeleteConnector);

    for (CEStandard& s : m_model.standards)
        WriteStandard(s);
    m_ecalChanged = false;

    for (CEConnector& c : m_model.connectors) {
        if (c.state == osNew) {
            EbkHandle h = 0;
            CheckKit(EbkAddConnector(m_kit, &h));
            c.handle = h;
            c.state = osChanged;  // in the library now: a retry rewrites it instead of adding it again
        } else if (c.state != osChanged) {
            continue;
        }
        CheckKit(SetParameterA(c.handle, "type", c.type));
        CheckKit(SetParameterA(c.handle, "media", c.media));
        CheckKit(EbkSetConnectorParams(c.handle, &c.record));
        c.state = osUnchanged;
    }

    // The standards of the model, for the class lists below: one look-up per member, however long the lists.
    std::unordered_set<std::int32_t> live;
    live.reserve(m_model.standards.size());
    for (const CEStandard& s : m_model.standards)
        live.insert(s.handle);
    for (CCalibration& c : m_model.calibrations)
        WriteCalibration(c, live);

    DeletePending(m_model.pending.standards, EbkDeleteStandard);
    DeletePending(m_model.pending.calibrations, EbkDeleteCalibration);

    // The stored order follows the list.
    for (size_t i = 0; i < m_model.standards.size(); ++i) {
        EbkHandle h = 0;
        const EbkHandle want = m_model.standards[i].handle;
        if (EbkGetStandard(m_kit, static_cast<int>(i), &h) != 0 || h != want)
            CheckKit(EbkMoveStandard(m_kit, want, static_cast<int>(i)));
    }
}

void CKitEditor::WriteStandard(CEStandard& s)
{
    if (s.state != osNew && s.state != osChanged && !m_ecalChanged)
        return;
    if (s.state == osNew) {
        EbkHandle h = 0;
        CheckKit(EbkAddStandard(m_kit, &h));
        // Class lists name the unsaved standard by its identity until now.
        m_model.ReplaceInClasses(s.handle, h);
        s.handle = h;
        s.state = osChanged;
    }
    StandardRecord record = s.record;
    if (!m_ecal)
        record.ecalCode = -1;
    CheckKit(EbkSetStandardParams(s.handle, &record));
    CheckKit(SetParameterA(s.handle, "label", s.label));
    CheckKit(SetParameterA(s.handle, "sn", s.sn));
    WriteStandardTable(s);
    s.state = osUnchanged;
}

void CKitEditor::WriteStandardTable(CEStandard& s)
{
    if (!s.hasTable) {
        CheckKit(EbkSetDataSize(s.handle, 0, 0));
        return;
    }
    if (s.tablePath.empty())
        return;  // the kit's own table stays
    SVCore::CDoubleTable table;
    SVCore::STouchstoneInfo info;
    const int rc = SVCore::LoadTouchstone(s.tablePath, table, &info);
    if (rc != SVCore::TS_OK) {
        // The file has gone or changed since it was chosen: the kit keeps the table it holds and is saved;
        // the user hears of it once, as the standard forgets the file.
        std::error_code ec;
        const std::string why = rc == SVCore::TS_ERROR_FILE
                                    ? (std::filesystem::exists(s.tablePath, ec) ? Tr("файл не удалось открыть")
                                                                                : Tr("файл не найден"))
                                    : Tr("файл повреждён или его формат не поддерживается");
        MessageBox(FormatArgs(Tr("Не удалось прочитать таблицу меры \"%0\" из файла %1: %2\n"
                                 "Таблица меры в наборе оставлена без изменений."),
                              s.label.c_str(), s.tablePath.c_str(), why.c_str()),
                   Tr("Внимание"), platform::MB_OK | platform::MB_ICONWARNING);
        s.tablePath.clear();
        ReadStoredTable(s);
        return;
    }
    for (size_t r = 0; r < table.Rows(); ++r)
        for (size_t c = 0; c < table.Cols(); ++c)
            if (!std::isfinite(table(r, c)))
                Abandon(FormatArgs(Tr("Мера \"%0\": файл %1 содержит недопустимое значение %2 (точка %3).\n"
                                      "Набор не сохранён."),
                                   s.label.c_str(), s.tablePath.c_str(), ValueText(table(r, c)).c_str(),
                                   std::to_string(r + 1).c_str()));
    // The kit's tables are at the kit's impedance (the calibration takes them so); the file's data are at the R
    // its option line states, which is renormalised to the kit's.
    RenormaliseTable(table, info.portReferences, KitImpedance(m_kit),
                     table.Cols() >= 4 && !IsThru(s) ? s.reflectionChoice : 0);
    // The reader gives one row per point; the kit stores one column per point.
    const int R = static_cast<int>(table.Cols());
    const int C = static_cast<int>(table.Rows());
    if (R >= 4 && !IsThru(s)) {
        const int row = s.reflectionChoice;
        if (row < 1 || row + 1 >= R)
            Abandon(FormatArgs(Tr("Для меры \"%0\" не выбран параметр отражения (S11 или S22) двухпортового "
                                  "файла %1.\nНабор не сохранён."),
                               s.label.c_str(), s.tablePath.c_str()));
        CheckKit(EbkSetDataSize(s.handle, 3, C));
        for (int c = 0; c < C; ++c) {
            CheckKit(EbkSetDataValue(s.handle, 0, c, table(c, 0)));
            CheckKit(EbkSetDataValue(s.handle, 1, c, table(c, row)));
            CheckKit(EbkSetDataValue(s.handle, 2, c, table(c, row + 1)));
        }
    } else if (R == 3 && !IsThru(s)) {
        CheckKit(EbkSetDataSize(s.handle, R, C));
        for (int r = 0; r < R; ++r)
            for (int c = 0; c < C; ++c)
                CheckKit(EbkSetDataValue(s.handle, r, c, table(c, r)));
    } else if (IsThru(s) && R >= 9) {
        CheckKit(EbkSetDataSize(s.handle, R, C));
        for (int r = 0; r < R; ++r)
            for (int c = 0; c < C; ++c)
                CheckKit(EbkSetDataValue(s.handle, r, c, table(c, r)));
    } else {
        Abandon(FormatArgs(Tr("Файл %0 не подходит для меры \"%1\": переходу нужен двухпортовый файл.\n"
                              "Набор не сохранён."),
                           s.tablePath.c_str(), s.label.c_str()));
    }
    // Written, the table is the kit's own, as when the kit is opened again: the file, rewritten or removed
    // later, is not read again by the next edit or save of the standard.
    s.tablePath.clear();
    ReadStoredTable(s);
}

void CKitEditor::WriteCalibration(CCalibration& c, const std::unordered_set<std::int32_t>& live)
{
    const bool allEmpty = std::all_of(c.classes.begin(), c.classes.end(),
                                      [](const CCalClass& k) { return k.standards.empty(); });
    // Classes of a type the six slots do not show ("line" of a TRL calibration) are not in the model: a
    // calibration holding such a class is not empty, and only its emptied slot classes go.
    int shownInLibrary = 0;
    for (const CCalClass& k : c.classes)
        shownInLibrary += k.state != osNew ? 1 : 0;
    const bool holdsOthers = allEmpty && c.state == osChanged && c.handle > 0 &&
                             CheckedCount(EbkGetClassCount(c.handle)) > shownInLibrary;
    if (allEmpty && !holdsOthers) {
        if (c.state == osChanged) {
            if (c.handle > 0)
                CheckKit(EbkDeleteCalibration(m_kit, c.handle));
            c.state = osNew;
            c.handle = 0;
            for (CCalClass& k : c.classes) {
                k.state = osNew;
                k.handle = 0;
            }
        }
        return;
    }
    if (c.state == osNew) {
        EbkHandle h = 0;
        CheckKit(EbkAddCalibration(m_kit, &h));
        c.handle = h;
        c.state = osChanged;
    } else if (c.state != osChanged) {
        return;
    }
    CheckKit(SetParameterA(c.handle, "label", c.label));
    CheckKit(SetParameterA(c.handle, "family", c.family));
    for (CCalClass& k : c.classes) {
        if (k.standards.empty()) {
            if (k.state != osNew) {
                CheckKit(EbkDeleteClass(c.handle, k.handle));
                k.state = osNew;
                k.handle = 0;
            }
            continue;
        }
        if (k.state == osNew) {
            EbkHandle h = 0;
            CheckKit(EbkAddClass(c.handle, &h));
            k.handle = h;
            k.state = osChanged;
        }
        CheckKit(SetParameterA(k.handle, "label", k.label));
        CheckKit(SetParameterA(k.handle, "type", k.type));
        // The library class becomes exactly the slot: empty it from the end, then add in slot order.
        for (int n = CheckedCount(EbkGetClassStandardCount(k.handle)); n > 0; --n) {
            EbkHandle h = 0;
            CheckKit(EbkGetClassStandard(k.handle, n - 1, &h));
            CheckKit(EbkRemoveClassStandard(k.handle, h));
        }
        // A member that is no standard of the model any more (never saved and deleted) is dropped.
        std::erase_if(k.standards, [&](std::int32_t h) { return !live.count(h); });
        for (std::int32_t h : k.standards)
            CheckKit(EbkAddClassStandard(k.handle, h, -1));
        k.state = osUnchanged;
    }
    c.state = osUnchanged;
}

// ---------------------------------------------------------------------------------------------------------
// Standards list

std::vector<std::string> CKitEditor::StandardRow(int index) const
{
    const CEStandard& s = m_model.standards.at(index);
    return {std::to_string(index + 1),
            s.label,
            StandardTypeName(s.record.type),
            ConnectorDisplayName(m_model, s.record.connector1),
            ConnectorDisplayName(m_model, IsThru(s) ? s.record.connector2 : -1),
            std::to_string(s.record.ecalPort + 1)};
}

void CKitEditor::Select(int row)
{
    m_selected = (row >= 0 && row < static_cast<int>(m_model.standards.size())) ? row : -1;
}

void CKitEditor::ActivateRow()
{
    if (!m_loaded)
        return;
    if (m_selected < 0)
        NewStandard();
    else
        EditStandard();
}

bool CKitEditor::EditStandardAt(int index)
{
    CEStandard& s = (index >= 0 && index < static_cast<int>(m_model.standards.size())) ? m_model.standards[index]
                                                                                        : m_draft;
    if (!m_host.EditStandard(m_model, s, m_ecal, m_kit))
        return false;
    SetKitModified(true);
    return true;
}

bool CKitEditor::NewStandard()
{
    if (!m_loaded)
        return false;
    m_draft = CEStandard{};
    m_draft.state = osNew;
    m_draft.handle = m_model.NewStandardIdentity();
    m_draft.label = Tr("Новая мера");
    m_draft.record.type = STANDARD_OPEN;
    m_draft.record.fmax = 2e10;
    m_draft.record.Z0 = 50;
    m_draft.record.connector1 = 0;
    m_draft.record.connector2 = 0;
    m_draft.record.ecalCode = -1;
    m_draft.record.ecalPort = 1;
    if (!EditStandardAt(-1))
        return false;
    m_model.standards.push_back(m_draft);
    m_selected = static_cast<int>(m_model.standards.size()) - 1;
    return true;
}

bool CKitEditor::EditStandard()
{
    if (!m_loaded || m_model.standards.empty())
        return false;
    int index = m_selected >= 0 ? m_selected : static_cast<int>(m_model.standards.size()) - 1;
    return EditStandardAt(index);
}

bool CKitEditor::DeleteStandard()
{
    if (!m_loaded || m_selected < 0)
        return false;
    if (MessageBox(Tr("Вы уверены что хотите удалить эту меру?"), Tr("Внимание"),
                   platform::MB_YESNO | platform::MB_ICONWARNING) != platform::IDYES)
        return false;
    const int index = m_selected;
    CEStandard& s = m_model.standards[index];
    m_model.RemoveFromClasses(s.handle);
    if (s.state != osNew)
        m_model.pending.standards.push_back(s.handle);
    m_model.standards.erase(m_model.standards.begin() + index);
    const int n = static_cast<int>(m_model.standards.size());
    m_selected = n == 0 ? -1 : std::min(index, n - 1);
    SetKitModified(true);
    return true;
}

bool CKitEditor::MoveStandard(bool up)
{
    if (!m_loaded || m_selected < 0)
        return false;
    const int i = m_selected, j = up ? i - 1 : i + 1;
    if (j < 0 || j >= static_cast<int>(m_model.standards.size()))
        return false;
    std::swap(m_model.standards[i], m_model.standards[j]);
    m_selected = j;
    SetKitModified(true);
    return true;
}

void CKitEditor::SetECal(bool on)
{
    m_ecal = on;
    SetKitModified(true);
    m_ecalChanged = true;
}

bool CKitEditor::Connectors()
{
    if (!m_loaded)
        return false;
    CountConnectorUsage(m_model);
    if (!m_host.EditConnectors(m_model))
        return false;
    ApplyConnectorChanges();
    return true;
}

void CKitEditor::ApplyConnectorChanges()
{
    const int remembered = m_selected;
    // Where each connector goes (-1: deleted), then one pass over the standards: a kit of many connectors and
    // standards is not walked once per connector.
    const int connectors = static_cast<int>(m_model.connectors.size());
    std::vector<int> moved(static_cast<size_t>(connectors));
    int deleted = 0;
    int notUnchanged = 0;
    for (int k = 0; k < connectors; ++k) {
        const bool gone = m_model.connectors[k].state == osDeleted;
        moved[k] = gone ? -1 : k - deleted;
        if (gone)
            ++deleted;
        if (m_model.connectors[k].state != osUnchanged)
            ++notUnchanged;
    }
    const auto move = [&](std::int32_t& index) {
        if (index >= 0 && index < connectors)
            index = moved[index];
    };
    // Both references move, a one-port's unshown second one too, as the library moves those of the standards
    // it is not given again: an edited standard then names the same connectors as an unedited one.
    for (CEStandard& s : m_model.standards) {
        move(s.record.connector1);
        move(s.record.connector2);
    }
    // Entries deleted in the dialog, saved ones and new ones alike, leave the model here; only the saved
    // ones have a handle for the library to delete.
    for (const CEConnector& c : m_model.connectors)
        if (c.state == osDeleted && c.handle != 0)
            m_model.pending.connectors.push_back(c.handle);
    std::erase_if(m_model.connectors, [](const CEConnector& c) { return c.state == osDeleted; });
    Select(remembered);
    if (notUnchanged > 0)
        SetKitModified(true);
}

bool CKitEditor::Calibrations()
{
    if (!m_loaded)
        return false;
    if (!m_host.EditCalibrations(m_model))
        return false;
    for (const CCalibration& c : m_model.calibrations)
        if (c.state == osDeleted && c.handle > 0)
            m_model.pending.calibrations.push_back(c.handle);
    std::erase_if(m_model.calibrations, [](const CCalibration& c) { return c.state == osDeleted; });
    SetKitModified(true);
    return true;
}
