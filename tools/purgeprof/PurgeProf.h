#pragma once
// The purge program's logic: the default profiles of the host in the profile folder, listed, deleted after a
// question, or copied to a file of the user's choice. PurgeProfForm shows it.
#include <string>
#include <vector>

class IPurgeProfHost {
public:
    virtual ~IPurgeProfHost() = default;
    // The file to copy the profile to ("" when cancelled); proposed is the profile's name.
    virtual std::string AskCopyTarget(const std::string& proposed, const std::string& folder) = 0;
};

class CPurgeProf {
public:
    explicit CPurgeProf(std::string folder);

    // Lists the profiles again: names without ".svp", sorted; selects the first.
    void Fill();
    // The combo box's items: the names, or the single item "Не обнаружено".
    std::vector<std::string> Items() const;
    bool Found() const { return !m_names.empty(); }
    void Select(int index);
    int Selected() const { return m_selected; }
    const std::string& SelectedPath() const { return m_selectedPath; }
    const std::string& Folder() const { return m_folder; }

    // Deletes the selected profile after the question; the list is filled again. False when not deleted.
    bool Delete();
    // Copies the selected profile to the file the host names. False when not copied.
    bool Copy(IPurgeProfHost& host);

private:
    std::string m_folder;
    std::vector<std::string> m_names;
    int m_selected = -1;
    std::string m_selectedPath;
};
