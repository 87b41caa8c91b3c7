#pragma once
// The phase-delay page: edits whether the phase-delay filters of the selected traces are on and their delay
// in nanoseconds, and shows the electrical length of the delay. It has a toolbar (a switch and a delay
// field) and a submenu in the trace's menu.
#include <PropPage.h>

#include <Lagline.h>

#define LAGLINESHEET_API __attribute__((visibility("default")))

// Holds the image list of the page's toolbar button and submenu: one image, the phase-delay sign.
class TPhaseDelayDataModule {
public:
    const std::vector<std::string>& ImageList() const { return m_images; }

private:
    std::vector<std::string> m_images{"phase_delay"};
};

class LAGLINESHEET_API CLaglineSheet : public CPropPageTrace {
public:
    enum { gaAll = 0, gaDelay = 1, gaState = 2 };

    CLaglineSheet();
    ~CLaglineSheet() override;

    void Apply() override;
    std::string GetHint() override;
    std::string GetName() override { return "Phase delay"; }
    std::string FilterAttached() override { return "PHASE_DELAY"; }
    void Update() override;
    // The diagram's refresh after a sweep: shows the filters again only when something other than this page
    // changed them since it last showed them (a script), so a delay being typed is left alone.
    void DiagramUpdate() override;
    void PrepareMenu(CPageMenuItem* menu) override;
    CPageControlSet* ToolBar(void* owner, void* parent) override;

    // The last phase-delay filter of the trace, remembered as the current one; none: a contract report, null.
    CLagline* FindFilter(CTrace* trace);
    void SetActive(bool on, EActiveControls group);
    void ResetParamsFlags();

    void OnStateChanged(CPageControl* sender);
    void OnMenuStateChanged(CPageMenuItem* sender);
    void OnDelayAccept(CPageControl* sender);
    void OnDelayChange(CPageControl* sender);

    CPageControl* Control(const char* name) const { return const_cast<CLaglineSheet*>(this)->GetFrame()->Find(name); }
    CPageControl* ToolDelay() const { return m_toolDelay; }
    CPageControl* ToolButton() const { return m_toolButton; }
    const TPhaseDelayDataModule& DataModule() const { return *m_dataModule; }
    double Delay() const { return m_delay; }
    int EnabledState() const { return m_enabledState; }
    bool NotApplicable() const { return m_notApplicable; }

private:
    // The first selected trace that carries a filter (none: null, without a report).
    CLagline* FirstFilter();
    std::string LengthText(CLagline* f, double delay) const;
    // Everything Update reads of the selected filters, as bytes (NaN equals NaN).
    std::string FiltersState();

    bool m_updating = false;
    bool m_applying = false;
    bool m_enabledChanged = false, m_delayChanged = false;
    bool m_notApplicable = false;
    double m_delay = 1.0;
    int m_enabledState = 0;
    std::string m_shownState;  // FiltersState when Update last ran
    CPageControl *m_enableBox, *m_delayLabel, *m_lengthCaption, *m_lengthValue, *m_delayEdit;
    CPageControl* m_toolDelay = nullptr;
    CPageControl* m_toolButton = nullptr;
    std::unique_ptr<TPhaseDelayDataModule> m_dataModule;
    CLagline* m_currentFilter = nullptr;
};
