#pragma once
// The gating page: edits the gating filters of the selected traces. Values that differ between the
// filters show as mixed (NaN, greyed, no choice); Apply writes back only what the person changed.
#include <PropPage.h>

#include <Tempora.h>

#define TEMPORASHEET_API __attribute__((visibility("default")))

class TEMPORASHEET_API CTemporaSheet : public CPropPageTrace {
public:
    // Control groups of SetActive.
    enum { gaAll = 0, gaSettings = 1, gaRange = 2, gaState = 3, gaZero = 4 };

    CTemporaSheet();
    ~CTemporaSheet() override;

    void Apply() override;
    std::string GetHint() override;
    std::string GetName() override { return "Gating"; }
    std::string FilterAttached() override { return "GATING"; }
    void Update() override;
    // The diagram's refresh after a sweep: shows the filters again only when something other than this page
    // changed them since it last showed them (their own processing: the 0 Hz layout and value; a script).
    void DiagramUpdate() override;
    void PrepareMenu(CPageMenuItem* menu) override;
    CPageControlSet* ToolBar(void*, void*) override { return nullptr; }

    // The last gating filter of the trace; none: a contract report, null.
    CTempora* FindFilter(CTrace* trace);
    void SetActive(bool on, EActiveControls group);
    // Units, limits and steps of the centre and band edits for time (0) or distance (1); others: nothing.
    void SetLabelsStimulusType(int type);
    void ResetParamsFlags();

    // Control events (the frame connects them; tests call the controls' User* operations).
    void OnStateChanged(CPageControl* sender);
    void OnMenuStateChanged(CPageMenuItem* sender);
    void OnRangeChange(CPageControl* sender);
    void OnValidate(CPageControl* sender);
    void OnMenuValidate(CPageMenuItem* sender);
    void OnAcceptZeroValue(CPageControl* sender, int key);
    void AcceptText(CPageMenuItem* sender, const std::string& text, bool& accept);

    CPageControl* Control(const char* name) const { return GetFrameConst()->Find(name); }
    double Centre() const { return m_centre; }
    double Band() const { return m_band; }
    double Beta() const { return m_beta; }
    int Action() const { return m_action; }
    int EnabledState() const { return m_enabledState; }
    int DistanceState() const { return m_distanceState; }
    bool NotApplicable() const { return m_notApplicable; }

private:
    const CPageControlSet* GetFrameConst() const { return const_cast<CTemporaSheet*>(this)->GetFrame(); }
    // Everything Update reads of the selected filters, as bytes (NaN equals NaN).
    std::string FiltersState();

    bool m_updating = false;
    bool m_applying = false;
    bool m_enabledChanged = false;
    bool m_notApplicable = false;
    bool m_stimulusChanged = false, m_centreChanged = false, m_bandChanged = false, m_permittivityChanged = false,
         m_actionChanged = false, m_betaChanged = false, m_zeroChanged = false, m_extrapolationChanged = false,
         m_autoZeroChanged = false;
    double m_centre = 1.0, m_band = 2.0, m_beta = 6.0;
    int m_action = 0;
    int m_distanceState = 0;
    int m_enabledState = 0;
    std::string m_shownState;  // FiltersState when Update last ran

    CPageControl *CBState, *LCenter, *MSECenter, *LBand, *MSEBand, *CBDist, *LEps, *MSEEpsilon, *LBeta, *MSEBeta,
        *RGType, *GBZero, *EZero, *CBAutoZero, *CBExtrap;
};
