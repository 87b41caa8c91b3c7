/*
 * Default behaviour of property pages and the helpers that build them. Each Make* places a control
 * in the page's frame, which is created on first use. MakeToolBar creates the toolbar set once,
 * and GetToolBar returns it from then on. SetOnChange marks pending changes and tells the
 * diagram's handler. CPropPageTrace keeps the non-null traces of the current selection and reports
 * a missing filter through AssertFunction.
 */
#include "PropPage.h"

#include <Assert.h>
#include <Catalogue.h>
#include <TypedNumber.h>

#include <cctype>
#include <charconv>
#include <cmath>

CPropPageBase::CPropPageBase() = default;
CPropPageBase::~CPropPageBase() = default;

std::string CPropPageBase::GetTitle(bool full)
{
    // In the short form, the fourth space ends the title. "Gate filter settings for all traces"
    // gives "Gate filter settings for", and a hint with three spaces or fewer is returned whole.
    // Adjacent spaces each count.
    const std::string hint = GetHint();
    if (full) return hint;
    // Four words at most: the caption of a submenu or a toolbar stays short.
    int words = 0;
    for (std::size_t i = 0; i < hint.size(); ++i)
        if (hint[i] == ' ' && ++words == 4) return hint.substr(0, i);
    return hint;
}

// The base page has no toolbar, and GetToolBar stays null until a page calls MakeToolBar.
CPageControlSet* CPropPageBase::ToolBar(void*, void*)
{
    return nullptr;
}

int CPropPageBase::Serialize(pugi::xml_node, const char*)
{
    return 0;
}

int CPropPageBase::Deserialize(pugi::xml_node, const char*)
{
    return 0;
}

void CPropPageBase::SetOnChange()
{
    // The flag is set before the handler runs, so the handler already sees HasChanges true.
    m_changed = true;
    if (m_onChange) m_onChange(this);
}

bool CPropPageBase::StrToDouble(const std::string& text, double& value)
{
    // The program's one reading of a typed number; an empty text is no number here.
    double v = 0;
    // The output is written only on success, so the caller's previous value survives refused text.
    // The finite check also refuses a result that is NaN or infinite.
    if (!ReadTypedNumber(text, {}, 0, v) || !std::isfinite(v)) return false;
    value = v;
    return true;
}

CPageControlSet* CPropPageBase::Frame()
{
    // GetFrame stays null until a Make* call or SetPageHeight creates the frame here.
    if (!m_frame) m_frame = std::make_unique<CPageControlSet>();
    return m_frame.get();
}

CPageControl* CPropPageBase::MakeCheckBox(const std::string& name, const std::string& caption, int left, int top)
{
    CPageControl* c = Frame()->Add(pcCheckBox, name, caption);
    c->SetGeometry(left, top);
    return c;
}

CPageControl* CPropPageBase::MakeLabel(const std::string& name, const std::string& caption, int left, int top)
{
    CPageControl* c = Frame()->Add(pcLabel, name, caption);
    // A label's caption is stored as its text as well, so Caption and Text read the same.
    c->SetText(caption);
    c->SetGeometry(left, top);
    return c;
}

CPageControl* CPropPageBase::MakeSpinEdit(const std::string& name, double value, int left, int top, int width)
{
    CPageControl* c = Frame()->Add(pcSpinEdit, name, {});
    c->SetValue(value);
    c->SetGeometry(left, top, width);
    return c;
}

CPageControl* CPropPageBase::MakeEdit(const std::string& name, const std::string& text, int left, int top, int width)
{
    CPageControl* c = Frame()->Add(pcEdit, name, {});
    c->SetText(text);
    c->SetGeometry(left, top, width);
    return c;
}

CPageControl* CPropPageBase::MakeRadioGroup(const std::string& name, const std::string& caption,
                                            std::vector<std::string> items, int left, int top, int width, int height)
{
    CPageControl* c = Frame()->Add(pcRadioGroup, name, caption);
    c->SetItems(std::move(items));
    c->SetGeometry(left, top, width, height);
    return c;
}

CPageControl* CPropPageBase::MakeGroupBox(const std::string& name, const std::string& caption, int left, int top,
                                          int width, int height)
{
    CPageControl* c = Frame()->Add(pcGroupBox, name, caption);
    c->SetGeometry(left, top, width, height);
    return c;
}

CPageControlSet* CPropPageBase::MakeToolBar(const std::string& title)
{
    // Only the first call sets the title; later calls return the same set unchanged.
    if (!m_toolbar) {
        m_toolbar = std::make_unique<CPageControlSet>();
        m_toolbar->SetTitle(title);
    }
    return m_toolbar.get();
}

CPropPageTrace::CPropPageTrace() = default;
CPropPageTrace::~CPropPageTrace() = default;

void CPropPageTrace::SetSelection(const std::vector<CTrace*>& traces, bool singlePoint)
{
    // The selection is replaced whole and null entries are dropped, so every stored trace can be
    // dereferenced.
    m_selection.clear();
    for (CTrace* t : traces)
        if (t) m_selection.push_back(t);
    m_singlePoint = singlePoint;
}

bool CPropPageTrace::SelectionHasMathTrace() const
{
    // True when any selected trace is a math trace; false for an empty selection.
    for (CTrace* t : m_selection)
        if (t->IsMathTrace()) return true;
    return false;
}

void CPropPageTrace::ReportFilterNotFound(const char* pageClass)
{
    // The message combines the translated text with the name of the filter this page edits. The
    // page class is passed to AssertFunction twice.
    const std::string expression =
        "Filter\n(" + std::string(TrDiagram("Не найден экземпляр фильтра ")) + FilterAttached() + ")";
    AssertFunction(__DATE__, pageClass, pageClass, "FindFilter", expression.c_str(), __LINE__);
}
