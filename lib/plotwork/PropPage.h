#pragma once
// Property pages of the diagram side: a page edits the filters (named by FilterAttached) of the traces
// that the person selected. The diagram calls Update when the selection or the traces change, Apply when
// the person applies, PrepareMenu for the trace's context menu and ToolBar once for the page's toolbar.
// A page that changed something calls SetOnChange; the diagram then offers to apply.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "PageControl.h"
#include "PlotworkApi.h"

class CTrace;
class IAutomationObject;

// Groups of controls that a page enables or disables together (the page says what each holds).
using EActiveControls = int;

class PLOTWORK_API CPropPageBase {
public:
    CPropPageBase();
    virtual ~CPropPageBase();
    CPropPageBase(const CPropPageBase&) = delete;
    CPropPageBase& operator=(const CPropPageBase&) = delete;

    virtual void Apply() {}
    // The page's controls; null for a page without a frame.
    virtual CPageControlSet* GetFrame() { return m_frame.get(); }
    virtual std::string GetHint() { return {}; }
    virtual std::string GetName() { return {}; }
    // The caption of the page, its submenu and its toolbar: the hint (full) or the hint's first words.
    virtual std::string GetTitle(bool full);
    virtual int GetType() { return 0; }
    virtual std::string GetPluginType() { return "PROPPAGE"; }
    // The plug-in name of the filters this page edits.
    virtual std::string FilterAttached() { return {}; }
    virtual void Update() {}
    virtual void DiagramUpdate() { Update(); }
    virtual void PrepareMenu(CPageMenuItem* menu) { (void)menu; }
    // The page's toolbar, made on the first call; null for a page without one. Owner and parent are the
    // diagram's windows (unused here: the view builds the widgets from the controls).
    virtual CPageControlSet* ToolBar(void* owner, void* parent);
    virtual bool KeyDown(int key)
    {
        (void)key;
        return false;
    }
    virtual int Serialize(pugi::xml_node element, const char* name);
    virtual int Deserialize(pugi::xml_node element, const char* name);
    virtual IAutomationObject* GetAutomationInterface() { return nullptr; }

    // The page has changes that Apply would write; the diagram's handler is told.
    void SetOnChange();
    void SetChangeHandler(std::function<void(CPropPageBase*)> handler) { m_onChange = std::move(handler); }
    bool HasChanges() const { return m_changed; }
    void ClearChanges() { m_changed = false; }

    // The toolbar once made (null before).
    CPageControlSet* GetToolBar() const { return m_toolbar.get(); }

    // A number the user typed, read as every number field reads it (ReadTypedNumber: a decimal point or
    // comma, an optional exponent and unit prefix, blanks around); false for anything else (also for an
    // empty text, "nan" and "inf").
    static bool StrToDouble(const std::string& text, double& value);

protected:
    // Control making: the page's frame is created on first use.
    CPageControlSet* Frame();
    CPageControl* MakeCheckBox(const std::string& name, const std::string& caption, int left, int top);
    CPageControl* MakeLabel(const std::string& name, const std::string& caption, int left, int top);
    CPageControl* MakeSpinEdit(const std::string& name, double value, int left, int top, int width);
    CPageControl* MakeEdit(const std::string& name, const std::string& text, int left, int top, int width);
    CPageControl* MakeRadioGroup(const std::string& name, const std::string& caption, std::vector<std::string> items,
                                 int left, int top, int width, int height);
    CPageControl* MakeGroupBox(const std::string& name, const std::string& caption, int left, int top, int width,
                               int height);
    void SetPageHeight(int height) { Frame()->SetSize(Frame()->Width(), height); }
    CPageControlSet* MakeToolBar(const std::string& title);

private:
    std::unique_ptr<CPageControlSet> m_frame;
    std::unique_ptr<CPageControlSet> m_toolbar;
    std::function<void(CPropPageBase*)> m_onChange;
    bool m_changed = false;
};

// A page over the selected traces.
class PLOTWORK_API CPropPageTrace : public CPropPageBase {
public:
    CPropPageTrace();
    ~CPropPageTrace() override;

    // singlePoint: the person selected one point of a trace rather than traces.
    virtual void SetSelection(const std::vector<CTrace*>& traces, bool singlePoint = false);
    const std::vector<CTrace*>& GetSelection() const { return m_selection; }
    bool SinglePointSelected() const { return m_singlePoint; }
    bool SelectionHasMathTrace() const;

protected:
    // The last filter of class F in the trace's list (searched from the end), null when there is none.
    template <class F>
    static F* LastFilterOf(CTrace* trace);
    // The contract report of a page that found no filter of its own on a selected trace.
    void ReportFilterNotFound(const char* pageClass);

private:
    std::vector<CTrace*> m_selection;
    bool m_singlePoint = false;
};

#include "Trace.h"

template <class F>
F* CPropPageTrace::LastFilterOf(CTrace* trace)
{
    if (!trace) return nullptr;
    const auto& filters = trace->Filters();
    for (auto it = filters.rbegin(); it != filters.rend(); ++it)
        if (F* f = dynamic_cast<F*>(*it)) return f;
    return nullptr;
}
