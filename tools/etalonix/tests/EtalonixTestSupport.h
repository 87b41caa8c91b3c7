/*
 * Support code for the kit editor's tests. CRecordingBoxes stands in for the message-box service:
 * it records every box and answers from a queue. TestDir, WriteText and ReadText give each test an
 * empty folder and byte-exact file access. WriteS2P, WriteS1P and BuildKit write Touchstone-style
 * data files and a sample kit through the Ebk calls. CFakeHost turns the editor's dialogs into
 * test fields and callbacks, and SReadBack reopens a saved kit in a fresh editor so the file's
 * contents can be checked.
 */
#pragma once
#include <atomic>
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "KitEditor.h"
#include "MessageBox.h"
#include "TextHelpers.h"

namespace fs = std::filesystem;

// Message boxes answered from a script, every one recorded.
class CRecordingBoxes : public platform::IMessageBoxService {
public:
    // One recorded box, holding the text, caption and flags exactly as the editor passed them.
    struct SBox {
        std::string text, caption;
        unsigned flags;
    };
    std::vector<SBox> shown;
    std::deque<int> answers;

    // Answers are consumed in order, one per Show call.
    int Show(const std::string& text, const std::string& caption, unsigned flags) override
    {
        shown.push_back({text, caption, flags});
        // Once the scripted answers run out, the platform default for the flags is returned, so a
        // test only has to script the boxes it cares about.
        if (answers.empty())
            return platform::DefaultMessageBoxAnswer(flags);
        int a = answers.front();
        answers.pop_front();
        return a;
    }
    // Records the box but takes no answer, so queued answers are left for the next Show.
    void ShowAsync(const std::string& text, const std::string& caption, unsigned flags) override
    {
        shown.push_back({text, caption, flags});
    }
    // Matches a substring of the text only; captions are not searched.
    bool Saw(const std::string& part) const
    {
        for (const SBox& b : shown)
            if (b.text.find(part) != std::string::npos)
                return true;
        return false;
    }
};

inline fs::path TestDir(const std::string& name)
{
    const char* root = std::getenv("SARVENA_ROOT");
    // Uses SARVENA_ROOT when it is set and non-empty, otherwise /tmp; for example, name "x" gives
    // /tmp/etalonix/x.
    fs::path dir = fs::path(root && *root ? root : "/tmp") / "etalonix" / name;
    // Removing the folder first clears what earlier runs left, so each test starts from an empty
    // folder.
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

inline void WriteText(const fs::path& path, const std::string& text)
{
    // Binary mode avoids newline translation; the temporary stream is flushed and closed at the
    // end of the statement.
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as bytes; a file that cannot be opened yields an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A two-port file: at point k (frequency (k+1) GHz) S11 = 0.1k + 0.01j, S21 = 0.2, S12 = 0.3, S22 = -0.5 + 0.05k j.
inline void WriteS2P(const fs::path& path, int points)
{
    std::string t = "# GHz S RI R 50\n";
    // std::to_string prints six decimals, so for k = 2 the line is "3 0.200000 0.01 0.2 0 0.3 0
    // -0.5 0.100000".
    for (int k = 0; k < points; ++k) {
        t += std::to_string(k + 1) + " " + std::to_string(0.1 * k) + " 0.01 0.2 0 0.3 0 -0.5 " +
             std::to_string(0.05 * k) + "\n";
    }
    WriteText(path, t);
}

inline void WriteS1P(const fs::path& path, int points)
{
    std::string t = "# GHz S RI R 50\n";
    // Point k holds S11 = 0.9 + 0.01k j; for k = 0 the line is "1 0.9 0.000000".
    for (int k = 0; k < points; ++k)
        t += std::to_string(k + 1) + " 0.9 " + std::to_string(0.01 * k) + "\n";
    WriteText(path, t);
}

// The example kit of the tests: connectors N (female), 3,5/SMA (male), 7/16 (female); standards Open (N),
// Short (SMA), Load (7/16), Thru (N to 7/16); a SOLT calibration with each of them.
inline void BuildKit(const fs::path& path, bool ecal = false)
{
    EbkHandle kit = 0;
    // A failed ASSERT returns from this void function at once, leaving the kit unsaved.
    ASSERT_EQ(EbkCreateKit(&kit, L""), 0);
    EbkSetParameter(kit, L"label", L"Тестовый набор");
    EbkSetParameter(kit, L"sn", L"42");
    const wchar_t* types[] = {L"N", L"3,5/SMA", L"7/16"};
    for (int i = 0; i < 3; ++i) {
        EbkHandle c = 0;
        ASSERT_EQ(EbkAddConnector(kit, &c), 0);
        EbkSetParameter(c, L"type", types[i]);
        EbkSetParameter(c, L"media", L"coaxial");
        ConnectorRecord r{};
        // Only connector 1 (3,5/SMA) is male; the other two are female.
        r.gender = i == 1 ? CONNECTOR_MALE : CONNECTOR_FEMALE;
        EbkSetConnectorParams(c, &r);
    }
    struct {
        const wchar_t* label;
        int type, c1, c2;
    } standards[] = {{L"Open", 1, 0, -1}, {L"Short", 2, 1, -1}, {L"Load", 3, 2, -1}, {L"Thru", 4, 0, 2}};
    std::vector<EbkHandle> hs;
    int code = 10;
    for (auto& d : standards) {
        EbkHandle s = 0;
        ASSERT_EQ(EbkAddStandard(kit, &s), 0);
        EbkSetParameter(s, L"label", d.label);
        StandardRecord r{};
        r.type = d.type;
        r.Z0 = 50;
        r.fmax = 2e10;
        r.connector1 = d.c1;
        r.connector2 = d.c2;
        // With ecal on, the standards get codes 10, 11, 12 and 13 in order; otherwise -1. Type 4
        // gets port -1, the others port 0.
        r.ecalCode = ecal ? code++ : -1;
        r.ecalPort = d.type == 4 ? -1 : 0;
        EbkSetStandardParams(s, &r);
        hs.push_back(s);
    }
    EbkHandle cal = 0;
    ASSERT_EQ(EbkAddCalibration(kit, &cal), 0);
    EbkSetParameter(cal, L"label", L"SOLT 1");
    EbkSetParameter(cal, L"family", L"SOLT");
    struct {
        const wchar_t* type;
        std::vector<int> members;
    } classes[] = {{L"reflection", {0}}, {L"reflection", {1}}, {L"reflection", {2}}, {L"isolation", {2}},
                   {L"transmission", {3}}};
    for (auto& k : classes) {
        EbkHandle h = 0;
        ASSERT_EQ(EbkAddClass(cal, &h), 0);
        EbkSetParameter(h, L"type", k.type);
        for (int m : k.members)
            EbkAddClassStandard(h, hs[m], -1);
    }
    // The UTF-8 path is widened for the Ebk call.
    ASSERT_EQ(EbkSaveKitToFile(kit, Utf8ToWide(path.string()).c_str()), 0);
    EbkUnloadKit(kit);
}

// A host whose dialogs are test functions.
class CFakeHost : public IKitEditorHost {
public:
    std::deque<std::string> openPaths, savePaths;
    int saveAsked = 0;
    std::function<bool(KitModel&, CEStandard&, bool)> editStandard;
    std::function<bool(KitModel&)> editConnectors, editCalibrations;

    std::string AskOpenKitFile(const std::string&) override { return Pop(openPaths); }
    std::string proposedSave, proposedFolder;  // what the last save dialog was given
    // Keeps the last proposed name and folder and counts the calls; an empty queue yields an empty
    // path.
    std::string AskSaveKitFile(const std::string& proposed, const std::string& folder) override
    {
        ++saveAsked;
        proposedSave = proposed;
        proposedFolder = folder;
        return Pop(savePaths);
    }
    bool EditStandard(KitModel& m, CEStandard& s, bool ecal, EbkHandle) override
    {
        // With no callback set, the dialog counts as declined.
        return editStandard && editStandard(m, s, ecal);
    }
    bool EditConnectors(KitModel& m) override { return editConnectors && editConnectors(m); }
    bool EditCalibrations(KitModel& m) override { return editCalibrations && editCalibrations(m); }
    // The user's «Отмена» in the busy window, pressed before the work begins where the work can be cancelled.
    bool cancelLongWork = false;
    int cancellableRuns = 0;
    // The work runs synchronously on the caller's thread. When cancelLongWork is set, the flag is
    // already 1 before the work starts, and only runs given a flag are counted.
    void RunLong(const std::string&, const std::function<void()>& work, int* cancel) override
    {
        if (cancel) {
            ++cancellableRuns;
            if (cancelLongWork)
                std::atomic_ref<int>(*cancel).store(1);
        }
        work();
    }

private:
    static std::string Pop(std::deque<std::string>& q)
    {
        if (q.empty())
            return {};
        std::string s = q.front();
        q.pop_front();
        return s;
    }
};

// The kit file read back by a fresh editor.
struct SReadBack {
    CFakeHost host;
    CKitEditor editor{host, "Etalonix/readback.ini"};
    // EXPECT rather than ASSERT, because a constructor cannot return early.
    explicit SReadBack(const fs::path& path) { EXPECT_TRUE(editor.OpenKitFile(path.string())); }
    const KitModel& Model() const { return editor.Model(); }
    const CEStandard& Standard(const std::string& label) const
    {
        for (const CEStandard& s : Model().standards)
            if (s.label == label)
                return s;
        ADD_FAILURE() << "no standard " << label;
        // After the failure is reported, a static empty standard is returned so callers still get
        // a valid reference.
        static CEStandard none;
        return none;
    }
    std::string ConnectorOf(const std::string& label, int which = 1) const
    {
        const CEStandard& s = Standard(label);
        int c = which == 1 ? s.record.connector1 : s.record.connector2;
        // An index out of range, including -1, reads as "none".
        return c >= 0 && c < static_cast<int>(Model().connectors.size()) ? Model().connectors[c].type : "none";
    }
    // Labels of the members of a class slot of the first calibration.
    std::vector<std::string> Members(int slot, int calibration = 0) const
    {
        std::vector<std::string> labels;
        // at() throws on a bad calibration or slot index; a handle FindStandard cannot place shows
        // as "?".
        for (std::int32_t h : Model().calibrations.at(calibration).classes.at(slot).standards) {
            int i = Model().FindStandard(h);
            labels.push_back(i >= 0 ? Model().standards[i].label : "?");
        }
        return labels;
    }
};
