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
    // schemesFolder: where the schemes lie whose default profiles carry no folder mark ("name.svp");
    // copyFolder: where a copy is proposed, the user's own folder.
    explicit CPurgeProf(std::string folder, std::string schemesFolder = {}, std::string copyFolder = {});

    // Lists the default profiles again, sorted by file name; selects the first. A file is listed only when it
    // is a profile document whose name is the one the scheme controller gives its scheme's default profile.
    void Fill();
    // The combo box's items, one per profile and each unlike the others: the scheme's name and folder, or the
    // profile's name where the folder is unknown or the pair is not unique; or the single item "Не обнаружено".
    std::vector<std::string> Items() const;
    // The selected profile's file name without ".svp" ("" when none).
    std::string SelectedName() const;
    // The selected profile's scheme name, the name proposed for a copy ("" when none).
    std::string SelectedScheme() const;
    bool Found() const { return !m_profiles.empty(); }
    void Select(int index);
    int Selected() const { return m_selected; }
    const std::string& SelectedPath() const { return m_selectedPath; }
    const std::string& Folder() const { return m_folder; }

    // Deletes the selected profile after the question; the list is filled again. False when not deleted.
    bool Delete();
    // Copies the selected profile to the file the host names. False when not copied.
    bool Copy(IPurgeProfHost& host);

private:
    struct SProfile {
        std::string name;    // file name without ".svp"
        std::string scheme;  // the scheme's file name without its folder
        std::string folder;  // the scheme's folder; "" when the profile does not say
        std::string Shown() const;
    };
    // Whether the file is a default profile of the scheme controller; p then describes it.
    static bool Describe(const std::string& path, const std::string& name, const std::string& schemesFolder,
                         SProfile& p);

    std::string m_folder;
    std::string m_schemesFolder;
    std::string m_copyFolder;
    std::vector<SProfile> m_profiles;
    int m_selected = -1;
    std::string m_selectedPath;
};
