#include "PurgeProf.h"

#include <algorithm>
#include <filesystem>

#include "Catalogue.h"
#include "FileUtil.h"
#include "FormatArgs.h"
#include "MessageBox.h"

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

}  // namespace

CPurgeProf::CPurgeProf(std::string folder) : m_folder(std::move(folder)) {}

void CPurgeProf::Fill()
{
    m_names.clear();
    std::error_code ec;
    for (fs::directory_iterator it(fs::path(m_folder), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (!it->is_regular_file(typeError))
            continue;  // sub-folders, even one named "x.svp"
        const std::string name = it->path().filename().string();
        if (EndsWith(name, kExtension))
            m_names.push_back(name.substr(0, name.size() - 4));
    }
    std::sort(m_names.begin(), m_names.end());
    Select(m_names.empty() ? -1 : 0);
}

std::vector<std::string> CPurgeProf::Items() const
{
    if (m_names.empty())
        return {TrSarvena("Не обнаружено")};
    return m_names;
}

void CPurgeProf::Select(int index)
{
    if (index < 0 || index >= static_cast<int>(m_names.size())) {
        m_selected = -1;
        m_selectedPath.clear();
        return;
    }
    m_selected = index;
    m_selectedPath = (fs::path(m_folder) / fs::path(m_names[index] + kExtension)).string();
}

bool CPurgeProf::Delete()
{
    if (m_selected < 0)
        return false;
    if (MessageBox(TrSarvena("Вы действительно хотите удалить выбранный профиль?"), TrSarvena("Удаление профиля"),
                   platform::MB_YESNO | platform::MB_ICONQUESTION) != platform::IDYES)
        return false;
    std::error_code ec;
    const bool removed = fs::remove(fs::path(m_selectedPath), ec);
    if (!removed) {
        ErrorBox(FormatArgs(TrSarvena("Не удалось удалить профиль %0: %1"), m_selectedPath.c_str(),
                            ec ? ec.message().c_str() : TrSarvena("файл не найден")));
    }
    Fill();
    return removed;
}

bool CPurgeProf::Copy(IPurgeProfHost& host)
{
    if (m_selected < 0)
        return false;
    std::string target = host.AskCopyTarget(m_names[m_selected], m_folder);
    if (target.empty())
        return false;
    fs::path to = fs::path(target);
    if (to.extension().empty())
        to += kExtension;
    target = to.string();
    std::error_code ec;
    if (fs::exists(to, ec)) {
        if (fs::equivalent(fs::path(m_selectedPath), to, ec))
            return false;  // the profile itself: nothing to copy, nothing to lose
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
    std::string bytes, error;
    if (!platform::ReadFile(m_selectedPath, bytes, kMaxProfileBytes, &error) ||
        !platform::WriteFileAtomic(target, bytes, &error)) {
        ErrorBox(FormatArgs(TrSarvena("Не удалось скопировать профиль в %0: %1"), target.c_str(), error.c_str()));
        return false;
    }
    return true;
}
