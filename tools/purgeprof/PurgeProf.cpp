#include "PurgeProf.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <unordered_map>

#include "Catalogue.h"
#include "FileUtil.h"
#include "FormatArgs.h"
#include "MessageBox.h"
#include "TextHelpers.h"
#include "XMLDocument.h"

namespace fs = std::filesystem;
using platform::MessageBox;

namespace {

constexpr const char* kExtension = ".svp";
// Profiles hold a scheme's state: a few megabytes at most, far below this.
constexpr size_t kMaxProfileBytes = size_t(1) << 30;

void ErrorBox(const std::string& text)
{
    MessageBox(text, TrSarvena("Ошибка"), platform::MB_OK | platform::MB_ICONERROR);
}

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The signature the scheme controller puts before every profile.
const std::string kProfileSignature("SVP\x01", 4);

}  // namespace

CPurgeProf::CPurgeProf(std::string folder, std::string schemesFolder, std::string copyFolder)
    : m_folder(std::move(folder)), m_schemesFolder(std::move(schemesFolder)), m_copyFolder(std::move(copyFolder))
{
}

std::string CPurgeProf::SProfile::Shown() const
{
    // Without a folder the scheme's name does not tell its profiles apart: the profile's own name does.
    return folder.empty() ? name : FormatArgs(TrSarvena("%0 (%1)"), scheme.c_str(), folder.c_str());
}

namespace {

// The mark of a scheme's folder in its default profile's name: the scheme controller's, which the names
// below must equal (FNV-1a of the folder's path, eight lower-case hex digits).
std::string FolderMark(const std::string& folder)
{
    std::uint32_t h = 2166136261u;
    for (unsigned char c : folder) {
        h ^= c;
        h *= 16777619u;
    }
    char text[9];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(h));
    return text;
}

bool IsMark(const std::string& text)
{
    return text.size() == 8 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

fs::path Canonical(const std::string& path)
{
    std::error_code ec;
    const fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
    return ec ? fs::path(path).lexically_normal() : p;
}

}  // namespace

bool CPurgeProf::Describe(const std::string& path, const std::string& name, const std::string& schemesFolder,
                          SProfile& p)
{
    // Only what the scheme controller itself writes is a default profile: a profile document of ours whose
    // file name is the one the controller gives the scheme it names, "<scheme>.svp" for a scheme of the
    // schemes folder and "<scheme>~<mark of its folder>.svp" elsewhere. Profiles the user saved, other
    // programs' files and copies under other names are not listed, so they can never be deleted here.
    SVCore::CXMLDocument doc;
    doc.SetSignature(kProfileSignature);
    doc.SetMaxBytes(SVCore::SInputLimits::kMaxSchemeBytes);
    if (!doc.Open(path))
        return false;
    const pugi::xml_node root = doc.Doc().document_element();
    if (std::string(root.name()) != "profile")
        return false;
    const std::string scheme = root.attribute("scheme").value();
    const std::string schemePath = root.attribute("scheme_path").value();
    if (scheme.empty())
        return false;
    // Profiles of older controllers do not say where their scheme lies; their names alone must fit.
    const std::string folder = schemePath.empty() ? std::string() : fs::path(schemePath).parent_path().string();
    p.name = name;
    p.scheme = scheme;
    if (name == scheme) {
        if (!folder.empty() && !schemesFolder.empty() && fs::path(folder) != Canonical(schemesFolder))
            return false;
        p.folder = folder.empty() ? schemesFolder : folder;
        return true;
    }
    const std::string mark = name.size() > scheme.size() + 1 ? name.substr(scheme.size() + 1) : std::string();
    if (name.compare(0, scheme.size(), scheme) != 0 || name[scheme.size()] != '~' || !IsMark(mark))
        return false;
    if (!folder.empty() && FolderMark(folder) != mark)
        return false;
    p.folder = folder;
    return true;
}

void CPurgeProf::Fill()
{
    m_profiles.clear();
    std::error_code ec;
    for (fs::directory_iterator it(fs::path(m_folder), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (!it->is_regular_file(typeError))
            continue;  // sub-folders, even one named "x.svp"
        const std::string name = it->path().filename().string();
        SProfile p;
        if (EndsWith(name, kExtension) &&
            Describe(it->path().string(), name.substr(0, name.size() - 4), m_schemesFolder, p))
            m_profiles.push_back(std::move(p));
    }
    // A folder that is there but cannot be read (its permissions, a file in its place) is no empty folder:
    // "nothing found" alone would say there is nothing to purge.
    if (ec && ec != std::errc::no_such_file_or_directory)
        ErrorBox(FormatArgs(TrSarvena("Не удалось прочитать папку профилей %0: %1"), m_folder.c_str(),
                            SystemReasonText(ec.value()).c_str()));
    std::sort(m_profiles.begin(), m_profiles.end(),
              [](const SProfile& a, const SProfile& b) { return a.name < b.name; });
    Select(m_profiles.empty() ? -1 : 0);
}

std::vector<std::string> CPurgeProf::Items() const
{
    if (m_profiles.empty())
        return {TrSarvena("Не обнаружено")};
    std::vector<std::string> items;
    for (const SProfile& p : m_profiles)
        items.push_back(p.Shown());
    // Two profiles of one scheme and folder (a copy kept beside the original) show their own names; a file
    // name never reads as "scheme (folder)", whose folder holds a separator.
    // Counted once for all (a folder of many profiles is not compared pair by pair).
    std::unordered_map<std::string, int> times;
    for (const std::string& item : items)
        ++times[item];
    for (std::size_t i = 0; i < items.size(); ++i)
        if (times[items[i]] > 1)
            items[i] = m_profiles[i].name;
    return items;
}

std::string CPurgeProf::SelectedName() const
{
    return m_selected < 0 ? std::string() : m_profiles[m_selected].name;
}

std::string CPurgeProf::SelectedScheme() const
{
    return m_selected < 0 ? std::string() : m_profiles[m_selected].scheme;
}

void CPurgeProf::Select(int index)
{
    if (index < 0 || index >= static_cast<int>(m_profiles.size())) {
        m_selected = -1;
        m_selectedPath.clear();
        return;
    }
    m_selected = index;
    m_selectedPath = (fs::path(m_folder) / fs::path(m_profiles[index].name + kExtension)).string();
}

bool CPurgeProf::Delete()
{
    if (m_selected < 0)
        return false;
    const SProfile& p = m_profiles[m_selected];
    const std::string question =
        std::string(TrSarvena("Вы действительно хотите удалить выбранный профиль?")) + "\n\n" +
        FormatArgs(TrSarvena("Схема: %0\nПапка: %1\nФайл: %2"), p.scheme.c_str(),
                   p.folder.empty() ? TrSarvena("не указана") : p.folder.c_str(), m_selectedPath.c_str());
    if (MessageBox(question, TrSarvena("Удаление профиля"), platform::MB_YESNO | platform::MB_ICONQUESTION) !=
        platform::IDYES)
        return false;
    // The file may have changed since it was listed: only a default profile is ever deleted, never a folder or
    // a link to nothing put in its place. A file that is gone is left to the removal, which says so.
    SProfile still;
    std::error_code ec;
    const fs::path selected(m_selectedPath);
    if (fs::exists(fs::symlink_status(selected, ec)) &&
        (!fs::is_regular_file(selected, ec) || !Describe(m_selectedPath, p.name, m_schemesFolder, still))) {
        ErrorBox(FormatArgs(TrSarvena("Файл %0 больше не является профилем по умолчанию и не удалён."),
                            m_selectedPath.c_str()));
        Fill();
        return false;
    }
    const bool removed = fs::remove(fs::path(m_selectedPath), ec);
    if (!removed) {
        ErrorBox(FormatArgs(TrSarvena("Не удалось удалить профиль %0: %1"), m_selectedPath.c_str(),
                            ec ? SystemReasonText(ec.value()).c_str() : TrSarvena("файл не найден")));
    }
    Fill();
    return removed;
}

bool CPurgeProf::Copy(IPurgeProfHost& host)
{
    if (m_selected < 0)
        return false;
    std::string target =
        host.AskCopyTarget(m_profiles[m_selected].scheme, m_copyFolder.empty() ? m_folder : m_copyFolder);
    if (target.empty())
        return false;
    fs::path to = fs::path(target);
    if (to.extension().empty())
        to += kExtension;
    target = to.string();
    std::error_code ec;
    if (fs::exists(to, ec) && fs::equivalent(fs::path(m_selectedPath), to, ec))
        return false;  // the profile itself: nothing to copy, nothing to lose
    // The default profiles' folder is the scheme controller's: a copy there would pass for the default profile
    // of a scheme of its name, be applied to it and be overwritten when it stops.
    const auto folderOf = [](const fs::path& p) { return p.has_filename() ? p : p.parent_path(); };  // "a/b/" is "a/b"
    if (folderOf(Canonical(to.parent_path().string())) == folderOf(Canonical(m_folder))) {
        ErrorBox(FormatArgs(TrSarvena("В папке %0 хранятся профили по умолчанию. Сохраните свой профиль в другой папке."),
                            m_folder.c_str()));
        return false;
    }
    if (fs::exists(to, ec)) {
        if (fs::is_directory(to, ec)) {
            ErrorBox(FormatArgs(TrSarvena("Не удалось скопировать профиль в %0: это папка."), target.c_str()));
            return false;
        }
        if (platform::IsReadOnlyFile(target)) {
            ErrorBox(FormatArgs(TrSarvena("Файл %0 доступен только для чтения."), target.c_str()));
            return false;
        }
        if (MessageBox(FormatArgs(TrSarvena("Файл %0 уже существует. Заменить его?"), target.c_str()),
                       TrSarvena("Сохранить как"), platform::MB_YESNO | platform::MB_ICONWARNING) !=
            platform::IDYES)
            return false;
    }
    // The reasons go to the user in his language: the file functions' own lines are for the log.
    std::string bytes;
    if (!platform::ReadFile(m_selectedPath, bytes, kMaxProfileBytes)) {
        ErrorBox(FormatArgs(TrSarvena("Не удалось прочитать профиль %0: %1"), m_selectedPath.c_str(),
                            SystemReasonText(errno).c_str()));
        return false;
    }
    if (!platform::WriteFileAtomic(target, bytes)) {
        ErrorBox(FormatArgs(TrSarvena("Не удалось скопировать профиль в %0: %1"), target.c_str(),
                            SystemReasonText(errno).c_str()));
        return false;
    }
    return true;
}
