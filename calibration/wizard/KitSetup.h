#pragma once
// The kit and port page of the calibration wizard: which ports take part, the connector of the device at
// each port, the kit of each port (or, in automatic mode, the electronic calibrator's description), and
// opening the kit of a wizard run from those choices. Widget-free; the Qt frame shows View().
#include <functional>
#include <string>
#include <vector>

#include "CalRecords.h"
#include "CalibrationWizard.h"

class ICalKitList;

// Builds, in memory, the kit of two different kit files: label and serial number of both joined by "; ",
// the connector of each kit that matches the chosen connector of its port (in port order), and the
// non-thru standards of each kit that belong to that connector and to that port, their connector 1 and
// ECal port rewritten to the port index (so that each serves its own port only), against the kits' common
// reference impedance (kits of different ones are refused). 0 with the new kit in `kit`; -1 with nothing
// left open (the library's errors are shown).
int BuildCombinedKit(const std::string (&files)[2], const SEConnector (&connectors)[2], int& kit);

// The kit of the record's choices: the combined kit for both ports with two different files, else the one
// file of the ports in use. 0 with the kit in `kit`; -1 with nothing left open.
int OpenSetupKit(const SCalParams& params, int& kit);

// A connector as the page lists it: its type and the display name of its gender.
std::string ConnectorDisplayText(const SEConnector& connector);

// A drop-down list of the page. Kit items carry the kit's path and description (copies: a rescan of the kit
// folder may drop the list's entries while the page shows them).
struct SKitSetupBox {
    struct SItem {
        std::string text;
        std::string path;
        std::string description;
    };
    std::vector<SItem> items;
    int selected = -1;
    bool enabled = true;
    std::string hint;
    const SItem* Selected() const
    {
        return selected >= 0 && selected < int(items.size()) ? &items[std::size_t(selected)] : nullptr;
    }
};

// What the page shows, control by control.
struct SKitSetupView {
    int ports = 0;                      // 0 both ports, 1 port 1, 2 port 2
    SKitSetupBox connectors[2];
    SKitSetupBox kits[2];
    bool portEnabled[2] = {true, true};  // the port's row label and description
    std::string description[2];
    bool kitListVisible = true;  // the kit list button (not in automatic mode)
    bool fileVisible = false;    // the description file's button, check box and name (automatic mode)
    bool useFile = false;        // "use a description file" checked
    std::string fileName;
};

// The page's logic. It owns a kit of its own while the user looks at the page (the calibrator's description
// or a description file); ApplyParams hands it, or the kit it opens, to the record and keeps no handle.
class CKitSetup : public IKitSetupFrame {
public:
    explicit CKitSetup(ICalKitList* kits = nullptr);
    ~CKitSetup() override;
    CKitSetup(const CKitSetup&) = delete;
    CKitSetup& operator=(const CKitSetup&) = delete;

    // The record's choices are shown. A kit the record holds is released (page 1 opens its kit anew when
    // accepted) except the calibrator's description, which the page takes over. Null: the page releases
    // its own kit.
    void SetParams(SCalParams* params) override;
    int ApplyParams(SCalParams& params) override;
    void SetECalConnected(bool connected) override;
    int LoadECalKit(const std::string& fileName) override;
    // The description file button: asks for a file and loads it.
    void OnLoadKitClick() override;

    // The user's choices; ignored while the page fills itself.
    void SelectPorts(int ports);
    void SelectConnector(int port, int index);
    void SelectKit(int port, int index);
    // The "use a description file" box clicked into the given state.
    void UseFileClicked(bool checked);
    // The kit list button: the list dialog, then the page anew.
    void KitListClicked();
    // A script's run (in a host without a screen, or on the window's page): the record as the script wrote it
    // (ports, connectors, kit files and every other choice) becomes the page's, in place of what the boxes
    // hold; the next ApplyParams checks and opens that. In automatic mode the kit stays the page's own
    // (description or file) and the connectors are the description's.
    void TakeRecordChoices(const SCalParams& record);
    // A page with boxes: a record that names no kit takes the kits the page offers; one that names a kit for
    // one port only is taken as it is (that kit serves the ports in use, as without a window).
    int ApplyRecordChoices(SCalParams& params) override;

    void SetKitList(ICalKitList* kits) { m_pKits = kits; }
    // Where the list comes from when a host may replace it; asked on every SetParams.
    std::function<ICalKitList*()> KitListSource;
    // The open-file dialog of a description file, started in the folder given; "" when cancelled.
    std::function<std::string(const std::string& folder)> ChooseKitFile;
    // The kit list dialog (modal; it rescans the kit folder).
    std::function<void()> ShowKitList;
    // The plug-in's "read the calibrator's description" and "connect the calibrator".
    std::function<void()> OnECalKitRequest;
    std::function<void()> OnECalConnectRequest;
    // After every change of View().
    std::function<void()> Changed;

    const SKitSetupView& View() const { return m_view; }
    const SCalParams& Params() const { return m_params; }
    const std::vector<SEConnector>& Connectors() const { return m_vConnectors; }
    int OwnKit() const { return m_hKit; }
    bool ECalConnected() const { return m_bConnected; }
    const std::string& DialogFolder() const { return m_sFolder; }

private:
    void Fill(SCalParams params);
    void FillConnectorList();
    void UpdateKitCombos();
    void UpdateKitInfo();
    bool CheckParams();
    void LoadFromFile(bool fromButton);
    void TakeKit(int kit);
    void ReleaseKit();
    void Notify();

    ICalKitList* m_pKits;
    SCalParams m_params;  // the page's own copy; its KitHandle stays 0 (the page's kit is m_hKit)
    std::vector<SEConnector> m_vConnectors;
    // The calibrator's description has a standard (not a thru) for calibrator port 1 / 2.
    bool m_bECalPortStandards[2] = {false, false};
    SKitSetupView m_view;
    int m_hKit = 0;
    bool m_bConnected = false;
    bool m_bUpdating = false;
    bool m_bRecordChoices = false;  // the choices are the record's, not the boxes' (until the next SetParams)
    std::string m_sFolder;
};
