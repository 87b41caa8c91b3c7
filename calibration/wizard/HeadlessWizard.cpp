/*
 * Keeps what a wizard window would show instead of drawing it, for a host with no screen. The step
 * view holds a flat list of groups and steps. The window writes every setting into one view
 * record, and its modal calls return at once. The method, kit and calibration frames pass their
 * work to the record given by SetParams or to the page logic they wrap. The frames holder owns at
 * most one custom-order frame at a time.
 */
#include "HeadlessWizard.h"

#include <algorithm>
#include <cmath>

#include <Catalogue.h>
#include <FormatArgs.h>
#include <MessageBox.h>
#include <SafeObject.h>

#include "CalHelpers.h"
#include "Calibration.h"
#include "Etalonbank.h"
#include "SweepParameters.h"

namespace {

void Warn(const std::string& text)
{
    platform::MessageBox(text, TrSarvena("Мастер калибровки VX7"), platform::MB_OK | platform::MB_ICONWARNING);
}


}  // namespace

// ---- step view

void CHeadlessStepView::Clear()
{
    m_vItems.clear();
    m_nSelected = -1;
}

int CHeadlessStepView::AddItem(const std::string& text)
{
    // A group has no parent and step -1, so SetStepMarked and Marked never match it.
    m_vItems.push_back(SItem{-1, text, -1, false});
    return int(m_vItems.size()) - 1;
}

void CHeadlessStepView::AddSubItem(int group, const std::string& text, int step)
{
    m_vItems.push_back(SItem{group, text, step, false});
}

int CHeadlessStepView::CalculateWidth()
{
    std::size_t longest = 0;
    for (const SItem& i : m_vItems) longest = std::max(longest, i.text.size());
    // Counts bytes of the longest text: 7 per byte plus 40, so a 10-byte text gives 110.
    return int(longest) * 7 + 40;
}

void CHeadlessStepView::SetStepMarked(int step, bool marked)
{
    for (SItem& i : m_vItems)
        if (i.step == step && step >= 0) i.marked = marked;
}

bool CHeadlessStepView::Marked(int step) const
{
    for (const SItem& i : m_vItems)
        if (i.step == step && step >= 0) return i.marked;
    return false;
}

// ---- window

void CHeadlessWizardWindow::SetProgress(double progress)
{
    // A NaN leaves the last value; other values are clamped, so -0.5 gives 0 and 1.7 gives 1.
    if (std::isnan(progress)) return;
    m_view.progress = progress < 0 ? 0 : std::min(progress, 1.0);
}

void CHeadlessWizardWindow::ShowModal()
{
    m_view.modal = true;
    // Nothing waits here; a modalResult of 0 means the window is still open.
    m_view.modalResult = 0;
}

void CHeadlessWizardWindow::Close()
{
    m_view.modal = false;
    m_view.modalResult = 1;
}

void CHeadlessWizardWindow::SetModalResult(int result)
{
    m_view.modalResult = result;
    // Any nonzero result ends the modal state, while 0 keeps it.
    if (result != 0) m_view.modal = false;
}

// ---- method frame

int CHeadlessMethodFrame::ApplyParams(SCalParams& params)
{
    // The wizard gives the record the page shows, so nothing changes; another record takes its choices but
    // keeps its own kit (one owner per kit).
    if (m_pParams && m_pParams != &params) {
        const EbkHandle kit = params.KitHandle;
        params = *m_pParams;
        params.KitHandle = kit;
    }
    return 0;
}

void CHeadlessMethodFrame::OnRadioSelect(ECalMode mode)
{
    if (m_pParams) m_pParams->Mode = mode;
}

int CHeadlessMethodFrame::Checked() const
{
    if (!m_pParams) return -1;
    const int mode = int(m_pParams->Mode);
    // A mode outside 0..2 counts as no choice checked.
    return mode >= 0 && mode <= 2 ? mode : -1;
}

// ---- kit frame

CHeadlessKitFrame::CHeadlessKitFrame()
{
    // The callbacks are read when the request fires, so they may be set after construction.
    m_page.OnECalKitRequest = [this] {
        if (OnECalKitRequest) OnECalKitRequest();
    };
    m_page.OnECalConnectRequest = [this] {
        if (OnECalConnectRequest) OnECalConnectRequest();
    };
}

int CHeadlessKitFrame::ApplyParams(SCalParams& params)
{
    // The record's ports, connectors and kit files become the page's choices before the page
    // checks and applies them.
    m_page.TakeRecordChoices(params);
    return m_page.ApplyParams(params);
}

void CHeadlessKitFrame::OnLoadKitClick()
{
    if (m_page.ChooseKitFile) {
        m_page.OnLoadKitClick();
        return;
    }
    // No file dialog without a screen: the description comes from the calibrator.
    Warn(TrSarvena("Необходимо загрузить описание электронного калибратора из файла"));
}

// ---- calibration frame

CHeadlessCalibrationFrame::CHeadlessCalibrationFrame(IWizardCore& core)
    : m_setup([&core] { return core.CalibrationList(); }, core.DataLock())
{
}

void CHeadlessCalibrationFrame::SetParameters(SCalParams& params)
{
    m_setup.SetParameters(params);
}

int CHeadlessCalibrationFrame::ApplyParams(SCalParams& params)
{
    return m_setup.ApplyParams(params);
}

// ---- frames

IUserCalibrationFrame* CHeadlessWizardFrames::CreateUserFrame(CCustomCalibration* calibration, SCalParams& params,
                                                               std::function<void()> onMeasure)
{
    // Creating a frame destroys the one made before.
    m_user = std::make_unique<CHeadlessUserFrame>(calibration, &params, std::move(onMeasure));
    return m_user.get();
}

void CHeadlessWizardFrames::DestroyUserFrame(IUserCalibrationFrame* frame)
{
    // Only the frame this holder made is destroyed; any other pointer is ignored.
    if (frame == m_user.get()) m_user.reset();
}
