#pragma once
#include <string>

class CCustomCalibration;

// The wizard's step tree as the builder fills it: the wizard's TStepView, a fake in the tests.
class IStepTree {
public:
    virtual ~IStepTree() = default;
    virtual void Clear() = 0;
    // Adds a group (a port or a port pair); returns the group's index for AddSubItem.
    virtual int AddItem(const std::string& text) = 0;
    // Adds the item of calibration step `step` under `group`. Steps without an item text add none, so
    // the tree keeps its own item-to-step mapping.
    virtual void AddSubItem(int group, const std::string& text, int step) = 0;
    // Width the tree needs to show its longest text.
    virtual int CalculateWidth() = 0;
};

// Fills `tree` with the steps of `calibration`: one group per run of steps on the same port (or port pair),
// one item per step. Returns the width the tree needs; -1 when the calibration, a step or a measurement
// the step needs is missing: that is reported and the tree is left empty, so no half-built tree is shown.
int CreateWizardTree(const CCustomCalibration* calibration, IStepTree& tree);
