#pragma once
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "SchemeManager.h"
#include "StallWatch.h"

class CProcessor;

namespace SVCore {
class CXMLDocument;
}

// The top-level scheme that the host opens: it also starts and stops the scheme's processing thread, keeps
// the user's profile of the scheme (module states, toolbar layout, recent profiles, window position) and
// carries the window size limits of the scheme file. Every operation runs in the host's GUI thread.
class CONTROLLER_API CRootSchemeManager : public CSchemeManager {
public:
    // Indices into GetWindowParams.
    enum EWindowParam { WP_MAX_HEIGHT, WP_MAX_WIDTH, WP_MIN_HEIGHT, WP_MIN_WIDTH, WP_LEFT, WP_TOP, WP_WIDTH, WP_HEIGHT };

    // The processor is used for the thread only when it is a CProcessor.
    CRootSchemeManager(IModulesFactory* factory, IEnvironmentInterface* environment, IProcessor* processor);
    // Stops a running (or still initialised) scheme first, so that its default profile is written.
    ~CRootSchemeManager() override;

    // The base Open, then the window size limits of the scheme file (absent: 0).
    int Open(const char* name) override;
    // Stops a running or initialised scheme first, then closes it.
    int Close() override;
    int FinalizeNodes() override;

    // Initialises the modules, from the default profile when asked and it fits the scheme, else from the
    // scheme file, and starts the processing thread. Always 0.
    int Start(bool useDefaultProfile);
    // Waits for the modules to be ready, stops the thread, writes the default profile, finalises the
    // modules; the result of FinalizeNodes.
    int Stop();

    // The default profile of the open scheme in the profile folder. A scheme outside the schemes folder
    // gets a mark of its folder in the name, so that schemes of one file name in different folders keep
    // profiles of their own.
    std::string DefaultProfileFileName();
    // 0 when the profile was written; otherwise -1, a log line, and any old file of that name untouched.
    int SaveProfile(const char* file, const char* reserved);
    // Returned by OpenProfile for a file that does not open as a profile document (missing, unreadable,
    // damaged), so that a caller can tell it from a profile of another scheme (-1).
    static constexpr int kProfileOpenFailed = static_cast<int>(0x80004005u);
    // Returned by OpenProfile for a profile applied but not whole: a nested module kept its running scheme
    // (the file the profile names is missing or does not build). LastProfileError names it and says why.
    static constexpr int kProfileNotWhole = 1;
    // 0 when the profile was applied, kProfileNotWhole (see above); kProfileOpenFailed when the file does not
    // open, -1 when it belongs to another scheme or version; nothing changes in either of these.
    int OpenProfile(const char* file, const char* reserved);
    // Why the last SaveProfile, OpenProfile or RestoreProfile failed (empty after one that succeeded).
    const std::string& LastProfileError() const { return m_sProfileError; }
    // Resets the modules and the toolbar layout to the scheme file's own settings; not 0 when a nested module
    // kept its running scheme (LastProfileError says which and why).
    int RestoreProfile();

    // Eight numbers, contiguous: maximum height, maximum width, minimum height, minimum width (scheme file),
    // left, top, width, height of the host window (width and height -1: no position stored).
    int* GetWindowParams() { return m_WindowParams; }
    void SetWindowPos(int left, int top, int width, int height);
    void GetProfilesMRUList(std::vector<std::string>* list) const;
    void SetProfilesMRUList(const std::vector<std::string>& list);

    // The thread object of the scheme; null for a missing or foreign processor.
    CProcessor* GetRootProcessor() const { return m_pProcessor; }
    // Whether the last Stop wrote the default profile.
    bool DefaultProfileSaved() const { return m_bProfileSaved; }
    // Longest wait of Stop for the worker to end (tests shorten it); the GUI keeps running meanwhile.
    void SetStopTimeout(unsigned ms) { m_nStopTimeoutMs = ms; }
    // How long a queue may stay full and unread while the scheme runs before the inputs that do not read
    // it are named in the log (0: never); taken at the next Start.
    void SetStallReportTime(unsigned ms) { m_nStallReportMs = ms; }
    // The resolved file of the open scheme.
    const std::string& GetSchemePath() const { return m_sSchemePath; }

private:
    bool Running() const;
    // Opens the profile document and checks that it fits the scheme; the reason when it does not.
    // 0, kProfileOpenFailed or -1 (see OpenProfile), with the reason.
    int OpenFittingProfile(SVCore::CXMLDocument& doc, const std::string& file, std::string& reason);
    void ReadWindow(pugi::xml_node root);

    // Hides the base's IProcessor pointer on purpose: the same processor, as the class that has a thread.
    CProcessor* m_pProcessor;
    std::vector<std::string> m_MRU;
    int m_WindowParams[8] = {0, 0, 0, 0, 0, 0, -1, -1};
    std::string m_sSchemePath;
    std::string m_sProfileError;
    bool m_bProfileSaved = false;
    unsigned m_nStopTimeoutMs = 60000;
    unsigned m_nStallReportMs = CStallWatch::DefaultLimitMs;
    CStallWatch m_stallWatch;
};
