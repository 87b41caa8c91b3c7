/*
 * Drives the calibration list dialog and the calibration editor over the kit model.
 * CCalibrationManager works on its working list of calibrations; New and Edit hand an entry to a
 * CCalibrationEditor through editCalibration, which the view sets, and Commit copies the working
 * list back into the model. The editor holds its own copy of the calibration and rebuilds the
 * candidate and member lists of the selected class slot after each change. Apply writes that copy,
 * with updated states, into the entry, and the view calls it only on OK.
 */
#include "CalibrationManager.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

CCalibrationManager::CCalibrationManager(KitModel& model) : TWorkingList(model.calibrations), m_model(model) {}

std::vector<std::string> CCalibrationManager::EntryCells(const CCalibration& c, int row) const
{
    // Row numbers count from 1. An empty label becomes a single blank as the cell text.
    return {std::to_string(row + 1), c.label.empty() ? " " : c.label, c.family};
}

bool CCalibrationManager::RunEditor(CCalibration& c)
{
    // The editor works on its own copy made in Begin, so the entry changes only through Apply.
    // With no editCalibration set, nothing is edited and the result is false.
    CCalibrationEditor editor(m_model);
    editor.Begin(c);
    return editCalibration && editCalibration(editor, c);
}

bool CCalibrationManager::New()
{
    // The draft is a fresh SOLT calibration with six empty slots. It joins the working list only
    // when the editor returns OK, so Cancel leaves no entry behind.
    m_draft = CCalibration{};
    m_draft.state = osNew;
    m_draft.family = "SOLT";
    m_draft.ResetSlots();
    if (!RunEditor(m_draft))
        return false;
    m_working.push_back(m_draft);
    SelectLast();
    return true;
}

bool CCalibrationManager::Edit()
{
    CCalibration* c = EntryToEdit();
    return c && RunEditor(*c);
}

bool CCalibrationManager::Delete()
{
    if (m_selected < 0)
        return false;
    const int index = RowToEntryIndex(m_selected);
    // An entry that was never written to the library is dropped outright. A stored one stays in
    // the working list marked osDeleted, so Commit hands the deletion on to the model.
    if (m_working[index].state == osNew)
        m_working.erase(m_working.begin() + index);
    else
        m_working[index].state = osDeleted;
    SelectAfterRemoval();
    return true;
}

void CCalibrationManager::Commit()
{
    // The whole working list replaces the model's calibrations, including the entries marked
    // deleted.
    m_model.calibrations = m_working;
}

// ---------------------------------------------------------------------------------------------------------

const std::vector<std::string>& CCalibrationEditor::Families()
{
    static const std::vector<std::string> families = {"SOLT", "Response", "TRL"};
    return families;
}

void CCalibrationEditor::Begin(const CCalibration& calibration)
{
    m_work = calibration;
    // A calibration that does not have exactly six class slots gets six fresh empty ones. This
    // keeps classes[m_slot] in range for every slot the class box offers.
    if (m_work.classes.size() != kClassSlotCount)
        m_work.ResetSlots();
    label = m_work.label;
    // Resets both selections to the first item and builds the two lists for slot 0.
    SelectClass(0);
}

std::vector<std::string> CCalibrationEditor::ClassItems() const
{
    std::vector<std::string> items;
    int reflections = 0;
    for (const CCalClass& k : m_work.classes) {
        // Reflection slots are numbered in the order they appear, so ResetSlots' layout gives 1 to
        // 4. Any type other than reflection or isolation shows as transmission.
        if (k.type == "reflection")
            items.push_back(Tr("Отражение ") + std::to_string(++reflections));
        else if (k.type == "isolation")
            items.push_back(Tr("Изоляция"));
        else
            items.push_back(Tr("Передача(Проход)"));
    }
    return items;
}

void CCalibrationEditor::SelectClass(int slot)
{
    // Clamped so that classes[m_slot] is always valid. For example, -1 from a class box with no
    // current item becomes slot 0.
    m_slot = std::clamp(slot, 0, kClassSlotCount - 1);
    // The transmission slot takes thru standards, and the other slots take the rest;
    // RefreshClassLists filters candidates with this flag.
    m_notTransmission = m_work.classes[m_slot].type != "transmission";
    candidateSelection = 0;
    memberSelection = 0;
    RefreshClassLists();
}

void CCalibrationEditor::RefreshClassLists()
{
    const std::vector<std::int32_t>& slot = m_work.classes[m_slot].standards;
    const int memberBefore = memberSelection, candidateBefore = candidateSelection;
    // Compared before the labels are rebuilt: a member list longer than the labels last shown
    // means Add has just grown it.
    const bool grew = m_memberLabels.size() < slot.size();
    m_candidates.clear();
    m_candidateLabels.clear();
    m_memberLabels.clear();
    // One look per standard and per member, however long the class: the lists are made again at every button.
    const std::unordered_set<std::int32_t> members(slot.begin(), slot.end());
    std::unordered_map<std::int32_t, const CEStandard*> byHandle;
    byHandle.reserve(m_model.standards.size());
    for (const CEStandard& s : m_model.standards) {
        byHandle.emplace(s.handle, &s);  // the first of a handle, as a search from the start finds it
        // A standard is a candidate when its thru-ness suits the slot and it is not already a
        // member. Candidates keep the model's order.
        if (IsThru(s) == m_notTransmission)
            continue;
        if (members.count(s.handle))
            continue;
        m_candidates.push_back(s.handle);
        m_candidateLabels.push_back(s.label);
    }
    for (std::int32_t h : slot) {
        const auto it = byHandle.find(h);
        // A member whose handle matches no standard keeps its row, with an empty label, so member
        // rows stay index for index with the slot.
        m_memberLabels.push_back(it != byHandle.end() ? it->second->label : std::string());
    }
    // Add first puts the selection on the last old row, so with three members before, 2 becomes 3,
    // the added one. Remove leaves the removed row selected, so removing row 1 selects row 0, and
    // removing row 0 stays at 0. The clamp below gives -1 for an empty class.
    memberSelection = std::max(grew ? memberBefore + 1 : memberBefore - 1, 0);
    if (memberSelection >= static_cast<int>(m_memberLabels.size()))
        memberSelection = static_cast<int>(m_memberLabels.size()) - 1;
    // Keeps the same index, clamped to the new length. For example, with 5 candidates, adding the
    // one at index 4 leaves 4 candidates and selects index 3. With no candidates the result is -1.
    candidateSelection = std::min(std::max(candidateBefore, 0), static_cast<int>(m_candidateLabels.size()) - 1);
}

void CCalibrationEditor::CandidateFocus()
{
    // Only fills an empty selection; a row already chosen is kept.
    if (candidateSelection < 0 && !m_candidateLabels.empty())
        candidateSelection = 0;
}

void CCalibrationEditor::Add()
{
    // Needs a selected candidate. The index refers to m_candidates, whose handles match the labels
    // the view shows.
    if (candidateSelection < 0 || candidateSelection >= static_cast<int>(m_candidates.size()))
        return;
    auto& slot = m_work.classes[m_slot].standards;
    const std::int32_t h = m_candidates[candidateSelection];
    if (std::find(slot.begin(), slot.end(), h) == slot.end())
        slot.push_back(h);
    memberSelection = static_cast<int>(m_memberLabels.size()) - 1;  // the last item; the refresh moves on
    RefreshClassLists();
}

void CCalibrationEditor::Remove()
{
    auto& slot = m_work.classes[m_slot].standards;
    // memberSelection indexes the slot directly, because member labels are built one for one from
    // the slot's handles.
    if (memberSelection < 0 || memberSelection >= static_cast<int>(slot.size()))
        return;
    slot.erase(slot.begin() + memberSelection);
    RefreshClassLists();
}

void CCalibrationEditor::RemoveAll()
{
    m_work.classes[m_slot].standards.clear();
    RefreshClassLists();
}

void CCalibrationEditor::Apply(CCalibration& calibration)
{
    // The label is cut to kMaxRecordText characters.
    m_work.label = CutRecordText(label);
    // Every slot not new is marked changed, whether or not it was edited; new slots stay new.
    for (CCalClass& k : m_work.classes)
        if (k.state != osNew)
            k.state = osChanged;
    // A new calibration stays new. An unchanged one becomes changed.
    if (m_work.state == osUnchanged)
        m_work.state = osChanged;
    calibration = m_work;
}
