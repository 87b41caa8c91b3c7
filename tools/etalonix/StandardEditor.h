#pragma once
// The standard editor dialog's logic: one standard's fields, the type handling that enables the groups,
// the auto-name, the table from a Touchstone file and the OK checks. StandardEditorForm shows it.
#include <string>

#include "CommonLibETX.h"

class IStandardEditorHost {
public:
    virtual ~IStandardEditorHost() = default;
    // A Touchstone file to load (thru: two-port files only); "" when cancelled.
    virtual std::string AskTableFile(bool /*twoPortOnly*/) { return {}; }
    // A file to export the table to ("s1p" or "s2p"); "" when cancelled.
    virtual std::string AskExportFile(const std::string& /*extension*/) { return {}; }
    // S11 (0) or S22 (1) of a two-port file; -1 when cancelled.
    virtual int SelectReflection() { return -1; }
};

// What the dialog's controls hold, in the units of the controls' values (seconds, Ω/s, Hz).
struct SStandardFields {
    std::string label;
    std::string sn;
    int typeItem = 0;  // type - 1
    int connector1 = -1;
    int connector2 = -1;
    double coef[4] = {};
    double reflection = 0.0;
    double delay = 0.0;  // s
    double loss = 0.0;   // Ω/s
    double z0 = 50.0;
    double fmin = 0.0;
    double fmax = 0.0;
    double ecalCode = 0.0;  // NaN: the edit holds no number
    double port = 1.0;      // 1-based; NaN: no number
    double switchTime = 0.0;
    bool fromFile = false;
};

struct SStandardEnables {
    bool ecal = false;        // the ECal group
    bool port = false;        // port edit and its label
    bool polynomial = false;
    bool reflection = false;
    bool parameters = false;
    bool connector2 = false;
    bool tableLabels = false;
    bool tableCheck = false;
    bool load = false;
    bool save = false;
    bool capacitance = true;  // coefficient names C0..C3 or L0..L3
};

class CStandardEditor {
public:
    explicit CStandardEditor(IStandardEditorHost& host) : m_host(host) {}

    // Opens the dialog's state on a copy of the standard (the model gives the names to compare with).
    void Begin(const KitModel& model, const CEStandard& standard, bool ecalMode, EbkHandle kit);

    SStandardFields fields;

    void TypeChanged(int item);
    void TableCheckClicked(bool checked);
    bool LoadTable();
    bool SaveTable();
    void NameFocusIn();
    void NameFocusOut();
    // The OK checks; false keeps the dialog open (FocusName tells the view where the focus goes).
    bool Accept();
    bool FocusName() const { return m_focusName; }
    // Writes the accepted fields into the standard (a standard in state 0 becomes 2).
    void Apply(CEStandard& standard) const;

    const SStandardEnables& Enables() const { return m_enables; }
    const std::string& FileParamsText() const { return m_fileParams; }
    const std::string& FileNameText() const { return m_fileName; }
    bool AutoName() const { return m_autoName; }
    bool ECalMode() const { return m_ecalMode; }
    const CEStandard& Working() const { return m_work; }

    // Whether the library takes a table of rows kit rows and points columns.
    static bool TableFitsLibrary(int rows, size_t points);
    static std::string FormatTableInfo(double first, double last, int points);
    static std::string CoefficientName(int n, bool capacitance);
    static std::string CoefficientUnit(int n, bool capacitance);

private:
    void UpdateEnables();
    bool CheckTableFitsType();
    void ShowFileName(int reflectionIndex);

    IStandardEditorHost& m_host;
    const KitModel* m_model = nullptr;
    CEStandard m_work;
    SStandardFields m_begin;  // the fields as the dialog opened, to tell what the user changed
    std::string m_originalLabel;
    EbkHandle m_kit = 0;
    bool m_ecalMode = false;
    bool m_autoName = false;
    bool m_tableAllowed = true;
    bool m_focusName = false;
    std::string m_focusText;
    std::string m_fileParams;
    std::string m_fileName;
    SStandardEnables m_enables;
};
