#include "HeadlessWizard.h"

#include "KitSetup.h"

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
    if (std::isnan(progress)) return;
    m_view.progress = progress < 0 ? 0 : std::min(progress, 1.0);
}

void CHeadlessWizardWindow::ShowModal()
{
    m_view.modal = true;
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
    return mode >= 0 && mode <= 2 ? mode : -1;
}

// ---- kit frame

CHeadlessKitFrame::~CHeadlessKitFrame()
{
    if (m_hKit) EbkUnloadKit(m_hKit);
}

void CHeadlessKitFrame::Release()
{
    if (!m_hKit) return;
    const int kit = m_hKit;
    m_hKit = 0;
    CheckKitResult(EbkUnloadKit(kit));
}

void CHeadlessKitFrame::SetParams(SCalParams* params)
{
    if (!params) {
        Release();
        return;
    }
    // The page opens its kit anew when accepted; a kit the record still holds from an earlier pass goes,
    // except the calibrator's description, which only the calibrator can give again.
    if (params->KitHandle && (params->Mode != CALMODE_ECAL || !m_bUseECal)) {
        const int kit = params->KitHandle;
        params->KitHandle = 0;
        CheckKitResult(EbkUnloadKit(kit));
    }
    if (params->Mode == CALMODE_ECAL && OnECalConnectRequest) OnECalConnectRequest();
}

int CHeadlessKitFrame::ApplyParams(SCalParams& params)
{
    if (params.Mode == CALMODE_ECAL) {
        if (m_hKit) {
            if (params.KitHandle) CheckKitResult(EbkUnloadKit(params.KitHandle));
            params.KitHandle = m_hKit;  // handed over: the frame keeps no handle
            m_hKit = 0;
            params.UseECalDescription = m_bUseECal;
            return 0;
        }
        if (params.KitHandle) return 0;
        if (!m_bConnected) {
            Warn(TrSarvena("Не установлено подключение к электронному калибратору"));
            return -1;
        }
        Warn(TrSarvena("Описание электронного калибратора не загружено"));
        return -1;
    }
    if (params.KitHandle) {
        const int kit = params.KitHandle;
        params.KitHandle = 0;
        CheckKitResult(EbkUnloadKit(kit));
    }
    int h = 0;
    if (OpenSetupKit(params, h) != 0) return -1;
    params.KitHandle = h;
    params.UseECalDescription = false;
    return 0;
}

void CHeadlessKitFrame::SetECalConnected(bool connected)
{
    m_bConnected = connected;
    if (connected && m_bUseECal && OnECalKitRequest) OnECalKitRequest();
}

int CHeadlessKitFrame::LoadECalKit(const std::string& fileName)
{
    m_bUseECal = true;
    Release();
    EbkHandle h = 0;
    if (CheckKitResult(EbkCreateKit(&h, Utf8ToWide(fileName).c_str())) != 0) {
        if (h) EbkUnloadKit(h);
        return -1;
    }
    m_hKit = h;
    return 0;
}

void CHeadlessKitFrame::OnLoadKitClick()
{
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
    m_user = std::make_unique<CHeadlessUserFrame>(calibration, &params, std::move(onMeasure));
    return m_user.get();
}

void CHeadlessWizardFrames::DestroyUserFrame(IUserCalibrationFrame* frame)
{
    if (frame == m_user.get()) m_user.reset();
}
