#pragma once
// The wizard window and frames of a host without a screen: they keep what a window would show (tests,
// scripts and the automation object read it), modal calls answer Cancel without waiting, and the setup
// frames accept what the record already holds (what a script set through the automation object).
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CalibrationSetup.h"
#include "CalibrationWizard.h"
#include "KitSetup.h"
#include "UserCalibrationFrame.h"

// What the wizard window shows.
struct SWizardView {
    std::string caption;
    std::string text;
    std::string windowText;
    EWizardFrame frame = EWizardFrame::None;
    bool errorState = false;
    bool allowBack = false;
    bool allowForward = true;
    bool forwardDisabled = false;
    bool lastStep = false;
    bool progressVisible = false;
    bool progressAbortVisible = false;
    bool treeVisible = false;
    int treeWidth = 0;
    int helpId = 0;
    bool tweak = false;
    double progress = 0;
    bool modal = false;   // shown modally; cleared when closed
    int modalResult = 0;  // 1 finished, 2 cancelled
    bool enabled = true;
};

class CHeadlessStepView : public IWizardStepView {
public:
    struct SItem {
        int group = -1;
        std::string text;
        int step = -1;  // -1: a group
        bool marked = false;
    };
    void Clear() override;
    int AddItem(const std::string& text) override;
    void AddSubItem(int group, const std::string& text, int step) override;
    int CalculateWidth() override;
    void SelectStep(int step) override { m_nSelected = step; }
    void SetStepMarked(int step, bool marked) override;
    void AllowStepSelect(bool allow) override { m_bAllowSelect = allow; }

    const std::vector<SItem>& Items() const { return m_vItems; }
    int Selected() const { return m_nSelected; }
    bool SelectAllowed() const { return m_bAllowSelect; }
    bool Marked(int step) const;

private:
    std::vector<SItem> m_vItems;
    int m_nSelected = -1;
    bool m_bAllowSelect = false;
};

class CHeadlessWizardWindow : public IWizardWindow {
public:
    void SetFrame(EWizardFrame frame) override { m_view.frame = frame; }
    void SetCaption(const std::string& caption) override { m_view.caption = caption; }
    void SetText(const std::string& text) override { m_view.text = text; }
    void SetWindowText(const std::string& text) override { m_view.windowText = text; }
    void SetCheckBox(bool) override {}
    void VisibleCheckBox(bool) override {}
    void SetErrorState(bool error) override { m_view.errorState = error; }
    void AllowBack(bool allow) override { m_view.allowBack = allow; }
    void AllowForward(bool allow) override { m_view.allowForward = allow; }
    void LastStep(bool last) override { m_view.lastStep = last; }
    void VisibleProgress(bool visible) override { m_view.progressVisible = visible; }
    void VisibleProgressAbort(bool visible) override { m_view.progressAbortVisible = visible; }
    void SetProgress(double progress) override;
    void SetTreeVisible(bool visible) override { m_view.treeVisible = visible; }
    void SetTreeWidth(int width) override { m_view.treeWidth = width; }
    void SetHelpID(int id) override { m_view.helpId = id; }
    void SetTweak(bool enabled) override { m_view.tweak = enabled; }
    void DisableForward(bool disabled) override { m_view.forwardDisabled = disabled; }
    void SetEnabled(bool enabled) override { m_view.enabled = enabled; }
    void ShowModal() override;
    bool Showing() const override { return m_view.modal; }
    void Close() override;
    void SetModalResult(int result) override;
    IWizardStepView& StepTree() override { return m_tree; }

    SWizardView& View() { return m_view; }
    const SWizardView& View() const { return m_view; }
    CHeadlessStepView& Tree() { return m_tree; }

private:
    SWizardView m_view;
    CHeadlessStepView m_tree;
};

// The method page: three choices, one per mode; the record's mode is the one checked (none for a mode
// outside the three), and a choice writes the record's mode at once.
class CHeadlessMethodFrame : public IMethodFrame {
public:
    void SetParams(SCalParams* params) override { m_pParams = params; }
    int ApplyParams(SCalParams& params) override;
    // A choice by the user.
    void OnRadioSelect(ECalMode mode);
    // The checked choice: 0, 1, 2, or -1 for none.
    int Checked() const;
    SCalParams* Params() const { return m_pParams; }

private:
    SCalParams* m_pParams = nullptr;
};

// The kit page of a host without a screen is the page's logic; what a script wrote into the record (ports,
// connectors, kit files) is taken as the page's choices when the page is accepted. There is no file dialog:
// the calibrator's description comes from the calibrator (or LoadECalKit).
class CHeadlessKitFrame : public IKitSetupFrame {
public:
    CHeadlessKitFrame();
    void SetParams(SCalParams* params) override { m_page.SetParams(params); }
    int ApplyParams(SCalParams& params) override;
    void SetECalConnected(bool connected) override { m_page.SetECalConnected(connected); }
    int LoadECalKit(const std::string& fileName) override { return m_page.LoadECalKit(fileName); }
    void OnLoadKitClick() override;
    // The plug-in's "read the calibrator's description" (fired when connected and the description is wanted)
    // and "connect the calibrator" (fired when the page shows automatic mode).
    std::function<void()> OnECalKitRequest;
    std::function<void()> OnECalConnectRequest;
    bool ECalConnected() const { return m_page.ECalConnected(); }
    int OwnKit() const { return m_page.OwnKit(); }
    CKitSetup& Page() { return m_page; }

private:
    CKitSetup m_page;
};

// The calibration page: the record's variant (label and family, or the family's first) and type (its id)
// are preselected and accepted as they are.
class CHeadlessCalibrationFrame : public ICalibrationFrame {
public:
    explicit CHeadlessCalibrationFrame(IWizardCore& core);
    void SetParameters(SCalParams& params) override;
    int ApplyParams(SCalParams& params) override;
    CCalibrationSetup& Setup() { return m_setup; }

private:
    CCalibrationSetup m_setup;
};

// The custom-order page of a host without a screen is the page's logic itself.
using CHeadlessUserFrame = CUserCalibrationFrame;

class CHeadlessWizardFrames : public IWizardFrames {
public:
    explicit CHeadlessWizardFrames(IWizardCore& core) : m_calibration(core) {}
    IMethodFrame& Method() override { return m_method; }
    IKitSetupFrame& KitSetup() override { return m_kit; }
    ICalibrationFrame& CalibrationSetup() override { return m_calibration; }
    IUserCalibrationFrame* CreateUserFrame(CCustomCalibration* calibration, SCalParams& params,
                                           std::function<void()> onMeasure) override;
    void DestroyUserFrame(IUserCalibrationFrame* frame) override;

    CHeadlessMethodFrame& MethodFrame() { return m_method; }
    CHeadlessKitFrame& KitFrame() { return m_kit; }
    CHeadlessCalibrationFrame& CalibrationFrame() { return m_calibration; }
    CHeadlessUserFrame* UserFrame() { return m_user.get(); }

private:
    CHeadlessMethodFrame m_method;
    CHeadlessKitFrame m_kit;
    CHeadlessCalibrationFrame m_calibration;
    std::unique_ptr<CHeadlessUserFrame> m_user;
};
