#include "CalKitList.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unordered_set>

#include "CalHelpers.h"
#include "CalLibrary.h"
#include "Catalogue.h"
#include "FileUtil.h"
#include "FormatArgs.h"
#include "MessageBox.h"
#include "Process.h"
#include "SvFolders.h"

namespace fs = std::filesystem;

namespace {

// Kit files are small; the kit library opens none larger.
constexpr size_t kMaxKitFileBytes = EBK_MAX_FILE_BYTES;

bool HasKitExtension(const fs::path& p)
{
    const std::string ext = p.extension().string();
    return EqualNoCase(ext.c_str(), ".okf");
}

bool SameFile(const std::string& a, const std::string& b)
{
    std::error_code ec;
    return fs::equivalent(fs::path(a), fs::path(b), ec) && !ec;
}

void ShowError(const std::string& text, const std::string& caption)
{
    platform::MessageBox(text, caption, platform::MB_OK | platform::MB_ICONERROR);
}

}  // namespace

// The kit library's own text for a result code.
static std::string KitErrorDescription(int code)
{
    wchar_t buffer[128] = {};
    EbkGetErrorDescription(code, buffer, 128);
    return WideToUtf8(buffer);
}

std::unique_ptr<SKit> ReadKitSummary(const std::string& path, int* rc)
{
    EbkHandle kit = 0;
    const int opened = EbkCreateKit(&kit, Utf8ToWide(path).c_str());
    if (rc)
        *rc = opened;
    if (opened != 0)
        return nullptr;
    auto summary = std::make_unique<SKit>();
    summary->label = GetKitParameter(kit, "label");
    summary->serial = GetKitParameter(kit, "SN");
    summary->description = GetKitParameter(kit, "description");

    // Each family once, in the order first met; told apart in one look each, so that a kit whose calibrations
    // all name families of their own is read in time proportional to its size.
    std::vector<std::string> families;
    std::unordered_set<std::string> seen;
    const int calCount = EbkGetCalibrationCount(kit);
    for (int i = 0; i < calCount; ++i) {
        EbkHandle cal = 0;
        if (CheckKitResult(EbkGetCalibration(kit, i, &cal)))
            continue;
        std::string family = GetKitParameter(cal, "family");
        if (seen.insert(family).second)
            families.push_back(std::move(family));
    }
    for (const auto& f : families)
        summary->families += f + " ";
    if (!summary->families.empty())
        summary->families.pop_back();

    const int connectorCount = EbkGetConnectorCount(kit);
    if (connectorCount <= 0) {
        EbkUnloadKit(kit);
        return nullptr;
    }
    for (int i = 0; i < connectorCount; ++i) {
        EbkHandle con = 0;
        ConnectorRecord record{};
        if (CheckKitResult(EbkGetConnector(kit, i, &con)) == 0)
            CheckKitResult(EbkGetConnectorParams(con, &record));
        SEConnector c;
        c.gender = record.gender;
        c.wgWidth = record.width;
        c.wgHeight = record.height;
        c.wgRadius = record.radius;
        c.type = GetKitParameter(con, "type");
        c.media = GetKitParameter(con, "media");
        summary->connectors.push_back(std::move(c));
    }
    CheckKitResult(EbkUnloadKit(kit));
    return summary;
}

SKitRow MakeKitRow(const SKit& kit)
{
    SKitRow row;
    row.label = kit.label;
    row.serialNumber = kit.serial.empty() ? std::string("н/у") : kit.serial;
    row.families = kit.families.empty() ? std::string("-") : kit.families;
    row.description = kit.description.empty() ? std::string("-") : kit.description;
    return row;
}

bool MakeFileWritable(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    if (st.st_mode & S_IWUSR)
        return true;
    return ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0;
}

CalKitList::CalKitList(std::string kitFolder)
    : m_folder(kitFolder.empty() ? GetSVDir(SVD_CALKITS) : std::move(kitFolder)),
      m_editor(GetSVDir(SVD_PROGRAM) + "/Etalonix")
{
}

void CalKitList::UpdateKitList()
{
    m_vList.clear();
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(m_folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code fec;
        if (it->is_regular_file(fec) && HasKitExtension(it->path()))
            files.push_back(it->path());
    }
    // The file system's order is arbitrary here: sort so that the list (and "the first kit") is stable.
    std::sort(files.begin(), files.end());
    for (const auto& p : files) {
        auto kit = ReadKitSummary(p.string());
        if (!kit)
            continue;
        kit->fileName = p.string();
        m_vList.push_back(std::move(kit));
    }
    // Rows of files that are gone must not stay; the selection stays with its kits.
    std::vector<std::string> selected;
    for (unsigned r : m_selection)
        selected.push_back(m_rows[r]);
    std::erase_if(m_rows, [this](const std::string& path) { return FindEntry(path) < 0; });
    m_selection.clear();
    for (const auto& path : selected)
        if (const int row = FindRow(path); row >= 0)
            m_selection.push_back(static_cast<unsigned>(row));
    std::sort(m_selection.begin(), m_selection.end());
}

SKit CalKitList::GetKit(int index)
{
    const SKit* kit = index >= 0 ? KitAt(static_cast<unsigned>(index)) : nullptr;
    return kit ? *kit : SKit();
}

const SKit* CalKitList::KitAt(unsigned kitIndex) const
{
    return kitIndex < m_vList.size() ? m_vList[kitIndex].get() : nullptr;
}

int CalKitList::FindKit(const std::string& label, const std::string& serial) const
{
    for (size_t i = 0; i < m_vList.size(); ++i)
        if (m_vList[i]->label == label && m_vList[i]->serial == serial)
            return static_cast<int>(i);
    return -1;
}

int CalKitList::FindEntry(const std::string& path) const
{
    for (size_t i = 0; i < m_vList.size(); ++i)
        if (m_vList[i]->fileName == path)
            return static_cast<int>(i);
    return -1;
}

bool CalKitList::AddKit(const std::string& sourcePath, bool silent)
{
    const std::string caption =
        FormatArgs(TrSarvena("Добавление набора %0"), fs::path(sourcePath).filename().string().c_str());
    m_lastError.clear();
    int opened = 0;
    auto summary = ReadKitSummary(sourcePath, &opened);
    if (!summary) {
        // A file too large to be a kit is told so, not as a damaged one.
        m_lastError = opened == EBK_ERROR_FILE_TOO_LARGE ? KitErrorDescription(opened)
                                                         : TrSarvena("Неверный формат файла калибровочного набора");
        ShowError(m_lastError, caption);
        return false;
    }

    const int found = FindKit(summary->label, summary->serial);
    std::string target;
    if (found >= 0) {
        SKit& entry = *m_vList[found];
        // The folder's own file: copying it onto itself could only damage it.
        if (SameFile(sourcePath, entry.fileName)) {
            summary->fileName = entry.fileName;
            entry = std::move(*summary);
            Changed();
            return true;
        }
        if (!silent) {
            const std::string question =
                FormatArgs(TrSarvena("В списке уже имеется набор %0 с серийным номером %1. Заменить его?"),
                           entry.label.c_str(), entry.serial.c_str());
            if (platform::MessageBox(question, caption, platform::MB_YESNO | platform::MB_ICONQUESTION) !=
                platform::IDYES)
                return false;
        }
        target = entry.fileName;
    } else {
        for (unsigned n = 0;; ++n) {
            target = m_folder + "/calkit" + (n ? std::to_string(n) : std::string()) + ".okf";
            std::error_code ec;
            if (!fs::exists(fs::symlink_status(target, ec)))
                break;
        }
    }

    // A read-only target refuses the overwrite, as the file system would on a plain copy; checked before the
    // rename would silently replace it.
    std::string bytes;
    std::string error;
    bool ok = true;
    if (platform::IsReadOnlyFile(target)) {
        error = SystemReasonText(EACCES);
        ok = false;
    } else if (!platform::ReadFile(sourcePath, bytes, kMaxKitFileBytes)) {
        error = SystemReasonText(errno);  // the user's language, not the log's
        ok = false;
    } else if (!platform::WriteFileAtomic(target, bytes)) {
        error = SystemReasonText(errno);
        ok = false;
    } else if (!MakeFileWritable(target)) {
        error = SystemReasonText(errno);
        ok = false;
    }
    if (!ok) {
        m_lastError = error;
        if (!silent)
            ShowError(error, caption);
        return false;
    }

    if (found >= 0) {
        // The replaced entry keeps its place and path and takes everything else from the new file.
        SKit& entry = *m_vList[found];
        summary->fileName = entry.fileName;
        entry = std::move(*summary);
    } else {
        summary->fileName = target;
        m_vList.push_back(std::move(summary));
        m_rows.push_back(target);
    }
    Changed();
    return true;
}

bool CalKitList::RemoveKit(int index)
{
    if (index < 0 || static_cast<size_t>(index) >= m_vList.size())
        return false;
    const std::string path = m_vList[index]->fileName;
    if (!MakeFileWritable(path)) {
        m_lastError = SystemReasonText(errno);
        return false;
    }
    if (::unlink(path.c_str()) != 0) {
        m_lastError = SystemReasonText(errno);
        return false;
    }
    m_vList.erase(m_vList.begin() + index);
    DropRow(path);
    Changed();
    return true;
}

void CalKitList::DropRow(const std::string& path)
{
    const int row = FindRow(path);
    if (row < 0)
        return;
    m_rows.erase(m_rows.begin() + row);
    std::vector<unsigned> sel;
    for (unsigned s : m_selection) {
        if (s == static_cast<unsigned>(row))
            continue;
        sel.push_back(s > static_cast<unsigned>(row) ? s - 1 : s);
    }
    m_selection = std::move(sel);
}

void CalKitList::PrepareShow()
{
    m_rows.clear();
    m_selection.clear();
    UpdateKitList();
    for (const auto& kit : m_vList)
        m_rows.push_back(kit->fileName);
    Changed();
}

bool CalKitList::GetRowTexts(unsigned row, SKitRow& texts) const
{
    if (row >= m_rows.size())
        return false;
    const int e = FindEntry(m_rows[row]);
    if (e < 0)
        return false;
    texts = MakeKitRow(*m_vList[e]);
    return true;
}

int CalKitList::FindRow(const std::string& path) const
{
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i] == path)
            return static_cast<int>(i);
    return -1;
}

void CalKitList::SetSelection(std::vector<unsigned> rows)
{
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    std::erase_if(rows, [this](unsigned r) { return r >= m_rows.size(); });
    m_selection = std::move(rows);
}

std::string CalKitList::Caption() const
{
    std::string caption = TrSarvena("Наборы калибровочных мер");
    if (m_editing)
        caption += TrSarvena(" (редактирование)");
    return caption;
}

void CalKitList::Changed()
{
    if (OnRowsChanged)
        OnRowsChanged();
}

void CalKitList::AddFiles(const std::vector<std::string>& paths)
{
    // The rows added are selected: Edit and Remove act on them at once.
    std::vector<unsigned> added;
    for (const auto& p : paths) {
        const std::size_t before = m_rows.size();
        if (AddKit(p, false) && m_rows.size() > before)
            added.push_back(static_cast<unsigned>(m_rows.size() - 1));
    }
    if (added.empty())
        return;
    m_selection = std::move(added);
    Changed();
}

void CalKitList::OnRemove()
{
    if (m_selection.empty())
        return;
    if (platform::MessageBox(TrSarvena("Вы действительно хотите удалить выбранные наборы из списка?"),
                             TrSarvena("Удаление наборов"), platform::MB_YESNO | platform::MB_ICONQUESTION) !=
        platform::IDYES)
        return;

    const unsigned rowCount = GetRowCount();
    const std::vector<std::string> paths = [this] {
        std::vector<std::string> p;
        for (unsigned r : m_selection)
            p.push_back(m_rows[r]);
        return p;
    }();
    const unsigned last = m_selection.back();
    const unsigned selected = static_cast<unsigned>(m_selection.size());

    for (const auto& path : paths) {
        const int e = FindEntry(path);
        if (e < 0) {
            // Listed no more (rescanned meanwhile): its row goes, the others are still worth removing.
            DropRow(path);
            continue;
        }
        const std::string name = m_vList[e]->label + " (" + fs::path(path).filename().string() + ")";
        if (!RemoveKit(e)) {
            // The rows of what was deleted are gone already; keep the failed kit selected and name it.
            ShowError(name + ": " + m_lastError, TrSarvena("Ошибка"));
            const int row = FindRow(path);
            m_selection.clear();
            if (row >= 0)
                m_selection.push_back(static_cast<unsigned>(row));
            Changed();
            return;
        }
    }

    m_selection.clear();
    if (!m_rows.empty()) {
        // The row that followed the last removed one, or the new last row.
        const long want = static_cast<long>(last) - static_cast<long>(selected) + 1;
        const long maxRow = static_cast<long>(rowCount) - static_cast<long>(selected) - 1;
        const long row = std::clamp<long>(want, 0, std::min<long>(maxRow, static_cast<long>(m_rows.size()) - 1));
        m_selection.push_back(static_cast<unsigned>(std::max<long>(row, 0)));
    }
    Changed();
}

bool CalKitList::OnEditKit()
{
    if (m_selection.empty() || m_editing)
        return false;
    const std::string path = m_rows[m_selection.front()];
    if (FindEntry(path) < 0)
        return false;

    platform::CProcess editor;
    if (!editor.Start(m_editor, {"-g", "-f", path})) {
        ShowError(editor.LastError(), TrSarvena("Редактор наборов калибровочных мер"));
        return false;
    }
    m_editing = true;
    if (OnEditorBusy)
        OnEditorBusy(true);
    // The user edits for as long as he likes; the GUI stays alive meanwhile (and automation may change the
    // list, which is why only the path is kept across this wait). The wait is an event loop of its own, so that
    // the program's end (a stop signal, its time is up) ends it as it ends every loop: the editor, a program
    // of its own holding the user's edits, then stays open rather than keeping this one from ending.
    if (QCoreApplication::instance()) {
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (editor.Wait(0))
                loop.exit(1);
        });
        poll.start(50);
        if (!editor.Wait(0) && loop.exec() != 1)
            editor.Detach();
    } else {
        while (!editor.Wait(1000)) {
        }
    }
    m_editing = false;
    if (OnEditorBusy)
        OnEditorBusy(false);

    const int e = FindEntry(path);
    if (e >= 0) {
        if (auto kit = ReadKitSummary(path)) {
            kit->fileName = path;
            m_vList[e] = std::move(kit);
        } else {
            // No longer a kit: drop it, as the next scan would.
            m_vList.erase(m_vList.begin() + e);
        }
    }
    const int row = FindRow(path);
    if (row >= 0 && FindEntry(path) < 0)
        DropRow(path);
    else if (row >= 0)
        m_selection = {static_cast<unsigned>(row)};
    Changed();
    return true;
}
