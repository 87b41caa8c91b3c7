#pragma once
// Logic of the connector list dialog and of the connector editor; ConnectorManagerForm and
// ConnectorEditorForm show them.
#include <functional>
#include <string>
#include <vector>

#include "CommonLibETX.h"
#include "ListDialogLogic.h"

class CConnectorEditor;

class CConnectorManager : public TWorkingList<CEConnector> {
public:
    // Runs the connector editor on an entry of the working copy; true on OK. The view sets it.
    std::function<bool(CConnectorEditor&, CEConnector&)> editConnector;

    explicit CConnectorManager(KitModel& model);

    bool New() override;
    bool Edit() override;
    bool Delete() override;
    // The model's connectors become the working copy, deleted entries included.
    void Commit() override;

protected:
    std::vector<std::string> EntryCells(const CEConnector& entry, int row) const override;  // "№", type, gender, media

private:
    bool RunEditor(CEConnector& c);
    void RebuildTypeCatalogue();

    KitModel& m_model;
    CEConnector m_draft;
};

class CConnectorEditor {
public:
    enum EMedia { mdCoaxial = 0, mdWafer = 1, mdWaveguide = 2 };

    // `compareWith`: the connectors a changed or new one must differ from (the others of the list dialog).
    CConnectorEditor(KitModel& model, std::vector<CEConnector> compareWith);

    void Begin(const CEConnector& connector);

    // Fields of the controls.
    std::string type;
    int gender = 0;
    int media = mdCoaxial;
    double width = 0.0, height = 0.0, radius = 0.0;

    const std::vector<std::string>& TypeChoices() const { return m_choices; }
    bool SizesEnabled() const { return media == mdWaveguide; }
    bool TypeEnabled() const { return media == mdCoaxial; }

    bool Accept();  // false keeps the dialog open (FocusType: the type field gets the focus)
    bool FocusType() const { return m_focusType; }
    void Apply(CEConnector& connector) const;

    static std::string MediaText(int media);
    static int MediaIndex(const std::string& text);

private:
    bool IsConnectorUnique(const CEConnector& c) const;

    KitModel& m_model;
    std::vector<CEConnector> m_compareWith;
    std::vector<std::string> m_choices;
    std::string m_shownType;  // what the type box showed at opening
    CEConnector m_copy;
    bool m_changed = false;
    bool m_focusType = false;
};
