/*
 * Builds the wizard's step tree from the steps of a custom calibration, in step order. Each step's
 * group name comes from its measurements' ports, or from the step's own text when it has one. Its
 * item text comes from the first measurement's name. A new group opens whenever the group name
 * differs from the previous step's. Each item carries its step index. A missing step or
 * measurement is reported, the tree is cleared and -1 is returned; otherwise the result is the
 * width the tree asks for.
 */
#include "WizardTree.h"

#include <Assert.h>
#include <Catalogue.h>
#include <FormatArgs.h>

#include "CalLibrary.h"
#include "Calibration.h"

namespace {

bool Report(const char* expression, int line)
{
    // Every failure is reported under the tree builder's name with the expression that failed; the
    // bool lets a caller report and return in one expression.
    AssertFunction(__DATE__, "Correctix", "TCorrectix", "CreateWizardTree", expression, line);
    return false;
}

// Text of a step's item: the standard's type for a reflection, none for the calibrator's preparation,
// else the keyword's text.
std::string ItemText(const CCalibrationMeasurement& m0)
{
    const std::string& name = m0.GetName();
    if (name == "reflection")
        return GetStandardTypeText(m0.GetStandard() ? m0.GetStandardParams().type : 0);
    if (name == "ecal_check")
        return {};
    return GetKeywordText(name.c_str());
}

}  // namespace

int CreateWizardTree(const CCustomCalibration* calibration, IStepTree& tree)
{
    if (!calibration) {
        Report("m_Params.Calibration", __LINE__);
        return -1;
    }
    tree.Clear();
    std::string previousGroup;
    // -1 means no group is open yet, so the first step always opens one, even when its group name
    // is empty.
    int group = -1;
    // Counts line steps over the whole calibration, not per group: the first keeps its plain text,
    // the second gets " 2", the third " 3".
    int lines = 0;
    const unsigned count = calibration->GetStepCount();
    for (unsigned i = 0; i < count; ++i) {
        const CCalibrationStep* step = calibration->GetStep(i);
        const CCalibrationMeasurement* m0 = step ? step->Measurement[0] : nullptr;
        if (!m0) {
            Report(step ? "m_Params.Calibration->GetStep(i)->Measurement[0] != NULL"
                        : "m_Params.Calibration->GetStep(i) != NULL",
                   __LINE__);
            tree.Clear();
            return -1;
        }
        const std::string& name = m0->GetName();
        std::string item = ItemText(*m0);

        bool multiPort = false;
        // Slots 1 to 4 are checked in pairs; an empty slot is skipped, but a measurement right
        // after an empty slot is an error. Example: slot 0 on port 0 and slot 1 on port 1 make the
        // step a two-port one.
        for (int k = 1; k < 5 && !multiPort; ++k) {
            if (!step->Measurement[k])
                continue;
            if (!step->Measurement[k - 1]) {
                Report("m_Params.Calibration->GetStep(i)->Measurement[msr - 1] != NULL", __LINE__);
                tree.Clear();
                return -1;
            }
            multiPort = step->Measurement[k]->GetPort() != step->Measurement[k - 1]->GetPort();
        }

        std::string groupName;
        if (name == "ecal_check")
            groupName = TrSarvena("Подготовка калибратора");
        else if (multiPort)
            groupName = TrSarvena("Порты 1,2");
        else
            groupName = TrSarvena("Порт ") + std::to_string(m0->GetPort() + 1);
        // A step's own text overrides the derived group name, so equal texts on consecutive steps
        // keep them in one group.
        if (!step->text.empty())
            groupName = step->text;

        if (name == "line" && ++lines > 1)
            item = FormatArgs("%0 %1", item.c_str(), std::to_string(lines).c_str());

        if (group < 0 || groupName != previousGroup) {
            previousGroup = groupName;
            group = tree.AddItem(groupName);
        }
        // A step with empty item text, such as the calibrator's preparation, adds no item but can
        // still open its group.
        if (!item.empty())
            tree.AddSubItem(group, item, int(i));
    }
    return tree.CalculateWidth();
}
