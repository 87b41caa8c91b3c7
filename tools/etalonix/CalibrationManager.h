#pragma once
// Logic of the calibration list dialog and of the calibration editor; CalibrationManagerForm and
// CalibrationEditorForm show them.
#include <functional>
#include <string>
#include <vector>

#include "CommonLibETX.h"
#include "ListDialogLogic.h"

class CCalibrationEditor;

class CCalibrationManager : public TWorkingList<CCalibration> {
public:
    // Runs the calibration editor; true on OK. The view sets it.
    std::function<bool(CCalibrationEditor&, CCalibration&)> editCalibration;

    explicit CCalibrationManager(KitModel& model);

    bool New() override;
    bool Edit() override;
    bool Delete() override;
    void Commit() override;

protected:
    std::vector<std::string> EntryCells(const CCalibration& entry, int row) const override;  // "№", description, family

private:
    bool RunEditor(CCalibration& c);

    KitModel& m_model;
    CCalibration m_draft;
};

class CCalibrationEditor {
public:
    static const std::vector<std::string>& Families();  // "SOLT", "Response", "TRL"

    explicit CCalibrationEditor(const KitModel& model) : m_model(model) {}

    void Begin(const CCalibration& calibration);

    std::string label;
    void SetFamily(const std::string& family) { m_work.family = family; }
    const std::string& Family() const { return m_work.family; }

    std::vector<std::string> ClassItems() const;  // "Отражение 1".."Отражение 4", "Изоляция", "Передача(Проход)"
    void SelectClass(int slot);
    int SelectedClass() const { return m_slot; }

    // The two lists of the selected slot: labels shown and their selections (-1 none).
    const std::vector<std::string>& Candidates() const { return m_candidateLabels; }
    const std::vector<std::string>& Members() const { return m_memberLabels; }
    int candidateSelection = -1;
    int memberSelection = -1;
    void CandidateFocus();

    void Add();
    void Remove();
    void RemoveAll();

    // OK: the label as typed; the calibration takes the working copy.
    void Apply(CCalibration& calibration);

    const CCalibration& Working() const { return m_work; }

private:
    void RefreshClassLists();

    const KitModel& m_model;
    CCalibration m_work;
    int m_slot = 0;
    bool m_notTransmission = true;
    std::vector<std::int32_t> m_candidates;
    std::vector<std::string> m_candidateLabels;
    std::vector<std::string> m_memberLabels;
};
