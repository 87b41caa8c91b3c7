// The wizard's page flow as the plug-in drives it (GUI thread). The pages' forms belong to the wizard; here
// the setup pages are reduced to what the caller has put into m_Params: the kit file is loaded into the
// kit handle, the calibration is the list entry of m_Params.Type, built from the kit calibration of
// m_Params.Family for the current sweep.
#include <chrono>
#include <cstdio>

#include <Assert.h>
#include <Catalogue.h>
#include <FormatArgs.h>
#include <Log.h>
#include <MessageBox.h>

#include "CalHelpers.h"
#include "ConversionZ.h"
#include "Correctix.h"
#include "VX7Calibrator_COM.h"

namespace {

std::string KitText(EbkHandle h, const wchar_t* name)
{
    wchar_t buffer[256] = {};
    if (EbkGetParameter(h, name, buffer, 256) < 0) return {};
    return WideToUtf8(buffer);
}
}  // namespace

void TCorrectix::OnStart(IMenuItem*)
{
    const std::uint8_t type = CurrentSweep().nSweepType;
    if (type != SWEEP_FREQUENCY && type != SWEEP_FREQUENCY_LIST) {
        platform::MessageBox(TrSarvena("Калибровка возможна только в режиме сканирования по частоте!"),
                             TrSarvena("Мастер калибровки VX7"), platform::MB_OK | platform::MB_ICONINFORMATION);
        return;
    }
    m_bResumeRun = m_bRunning;
    SetStep(0, false);
    m_WizardView.modal = true;
    m_WizardView.modalResult = 0;
}

bool TCorrectix::RunWizard(ECalMode mode)
{
    const std::uint8_t type = CurrentSweep().nSweepType;
    if (type != SWEEP_FREQUENCY && type != SWEEP_FREQUENCY_LIST) return false;
    m_bResumeRun = m_bRunning;
    m_Params.Mode = mode;
    SetStep(0, false);
    for (int i = 0; i < 3; ++i)
        if (!Next(true, true)) return false;
    m_WizardView.modalResult = 0;
    if (GetParent()) PostToWindow(WM_SHOW_MODAL, 0, 0);
    return true;
}

void TCorrectix::CancelWizard()
{
    if (!m_WizardView.modal && m_Params.Calibration == nullptr && m_Params.KitHandle == 0) return;
    OnCancel();
    m_WizardView.modal = false;
    m_WizardView.modalResult = 2;
}

std::string TCorrectix::GetStepDescription()
{
    CSafeLock lock(*this);
    return m_Params.Calibration ? m_sStepDescription : std::string();
}

void TCorrectix::NotifyStepEnded()
{
    if (OnStepEnded) OnStepEnded();
    if (m_pAutomation) m_pAutomation->FireStepEndedEvent();
}

CCalibrationStep* TCorrectix::GetCalibrationStep(unsigned page)
{
    CSafeLock lock(*this);
    CCustomCalibration* cal = m_Params.Calibration;
    if (!SV_ASSERT(cal != NULL, "TCorrectix", "GetCalibrationStep")) return nullptr;
    if (!(page > 1 && page < cal->GetStepCount() + SETUP_STEPS && page >= SETUP_STEPS)) {
        AssertFunction(__DATE__, "Correctix", "TCorrectix", "GetCalibrationStep",
                       "stepIndex > 1 && stepIndex < m_Params.Calibration->GetStepCount() + SETUP_STEPS", __LINE__);
        return nullptr;
    }
    return cal->GetStep(page - SETUP_STEPS);
}

void TCorrectix::SetStep(unsigned page, bool measure)
{
    CCustomCalibration* cal = nullptr;
    bool final = false;
    {
        CSafeLock lock(*this);
        m_bECalSwitching = m_Params.Mode == CALMODE_ECAL && measure;
        m_bDropPieces = true;
        m_nECalStates.fill(-1);
        m_nECalSettleTimes.fill(0);
        m_nStep = page;
        cal = m_Params.Calibration;
        if (page >= SETUP_STEPS && !cal) {
            AssertFunction(__DATE__, "Correctix", "TCorrectix", "SetStep", TrSarvena("Не создан экземпляр калибровки"),
                           __LINE__);
            return;
        }
        final = cal && page >= cal->GetStepCount() + SETUP_STEPS;
        if (!measure || final) m_bMeasuring = false;
    }
    SWizardView& v = m_WizardView;
    v.errorState = false;
    v.allowBack = !measure && page > 0;
    v.progressVisible = measure && !final;
    if (final && measure) {
        Finish();
        return;
    }
    if (final) {
        ShowFinalPage();
    } else if (page >= SETUP_STEPS) {
        CCalibrationStep* step = cal->GetStep(page - SETUP_STEPS);
        CSafeLock lock(*this);
        m_sStepDescription = step ? step->text : std::string();
        v.caption = step ? step->hint : std::string();
        v.text = m_sStepDescription;
    } else if (page == 0) {
        v.windowText = TrSarvena("Мастер калибровки VX7");
        v.caption = TrSarvena("Метод калибровки");
        v.text.clear();
    } else if (page == 1) {
        v.caption = TrSarvena("Настройка конфигурации");
        v.text.clear();
    } else {
        CSafeLock lock(*this);
        if (m_pConversionZ) {
            m_currentSweep.dImpedance1 = m_pConversionZ->GetImpedancePort1(false);
            m_currentSweep.dImpedance2 = m_pConversionZ->GetImpedancePort2(false);
        }
        for (CCustomCalibration* c : m_vCalibrations) c->SetSweepParameters(m_currentSweep);
        SV_ASSERT(m_Params.KitHandle != 0, "TCorrectix", "SetStep");
        v.caption = TrSarvena("Параметры калибровки");
        v.text.clear();
    }
    v.allowForward = !measure && (m_Params.Mode != CALMODE_CUSTOM || final || page < SETUP_STEPS ||
                                  (cal && cal->AllMeasured()));
    v.lastStep = final;
    if (measure && !final) StartStepMeasurement();
}

void TCorrectix::StartStepMeasurement()
{
    std::string preName;
    bool preLna = false, noise = false;
    int port = 0, firstState = -1;
    bool haveMeasurement = false;
    {
        CSafeLock lock(*this);
        const int count = CurrentMeasurementCount();
        for (int i = 0; i < count; ++i) {
            CCalibrationMeasurement* m = CurrentMeasurement(i);
            m->SetPointCount(m_currentSweep.nFreqPoints);
            m->Revert();
            m->SetCurrentAveragingPassCount(0);
            if (m_Params.Mode == CALMODE_ECAL && i < 5) {
                StandardRecord r{};
                if (m->GetStandard() && EbkGetStandardParams(m->GetStandard(), &r) == 0) {
                    m_nECalStates[std::size_t(i)] = r.ecalCode;
                    m_nECalSettleTimes[std::size_t(i)] = int(r.switchTime * 1000.0);
                }
            }
        }
        CCalibrationMeasurement* m0 = CurrentMeasurement(0);
        const std::string id = m_Params.Calibration ? m_Params.Calibration->GetParameter("id") : std::string();
        const long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch())
                                  .count();
        if (id == "NF") {
            m_nTimingMode = 1;
            m_nSettleTime = m_nECalSettleTimes[0] > 0 ? m_nECalSettleTimes[0] : 5000;
            m_nTimedPoints = 0;
            m_nStartTick = now;
        } else {
            m_nTimingMode = 0;
            m_bWaitReset = true;
        }
        m_nSweepsNeeded = 1;
        m_nCurMeasurement = 0;
        m_nSweepsDone = 0;
        m_bMeasuring = true;
        if (m0) {
            haveMeasurement = true;
            preName = m0->GetName();
            preLna = m0->GetLnaOn();
            noise = IsNoiseMeasurement(m0);
            port = m0->GetPort();
        }
        firstState = m_nECalStates[0];
    }
    if (!haveMeasurement) return;
    if (m_Params.Mode == CALMODE_ECAL) {
        if (SwitchECal(firstState) != 0) {
            CSafeLock lock(*this);
            m_bECalSwitching = false;
            m_bMeasuring = false;
            m_WizardView.errorState = true;
        }
        return;
    }
    CCalibrationMeasurement probe(preName.c_str(), 0);
    probe.SetLnaOn(preLna);
    SendPreMeasurementCommands(&probe);
    Run(noise ? rmNoise : (m_nActiveMask == 3 ? 7 : (port == 0 ? 3 : 5)));
}

void TCorrectix::ShowFinalPage()
{
    SWizardView& v = m_WizardView;
    CCustomCalibration* cal = m_Params.Calibration;
    if (!cal->AllMeasured()) {
        v.errorState = true;
        v.text = TrSarvena("Калибровочные данные некорректны.\n\nРекомендуется проверить соответствие калибровочных мер "
                           "текущему частотному диапазону и повторить операцию.");
        v.caption = TrSarvena("Ошибка при калибровке!");
    } else {
        int r = 0;
        {
            CSafeLock lock(*this);
            r = cal->Apply(true);
        }
        if (r == 0) {
            v.text = TrSarvena("Калибровка завершена.\n\nНажмите \"Готово\" для применения калибровочных данных.");
            v.caption = TrSarvena("Калибровка завершена");
        } else {
            v.errorState = true;
            v.caption = TrSarvena("Ошибка при калибровке!");
            v.text = r == -3 ? TrSarvena("Калибровочные данные некорректны.\n\nПроверьте калибровочные меры и повторите "
                                         "операцию.")
                             : TrSarvena("Калибровочные данные некорректны.\n\nРекомендуется проверить калибровочные меры "
                                         "и повторить операцию.\n\nНажмите \"Готово\" чтобы применить калибровочные "
                                         "данные несмотря на предупреждение.");
        }
    }
    if (m_bResumeRun) RunByMask(1);
}

void TCorrectix::Finish()
{
    CCustomCalibration* cal = m_Params.Calibration;
    if (m_bECalConnected) SetECalConnection(false);
    if (!m_sECalTempFile.empty()) {
        if (std::remove(m_sECalTempFile.c_str()) != 0) SV_ASSERT(false, "TCorrectix", "Finish");
        m_sECalTempFile.clear();
    }
    {
        CSafeLock lock(*this);
        const int r = cal->Apply(false);
        if (r != 0)
            LogEvent(FormatArgs(TrSarvena("%0: калибровка \"%1\" не применена (%2)"), Name(),
                                cal->GetParameter("id").c_str(), std::to_string(r).c_str()));
        if (m_pConversionZ) {
            const double z1 = m_pConversionZ->GetImpedancePort1(false), z2 = m_pConversionZ->GetImpedancePort2(false);
            m_pConversionZ->Init(z1, z2);
            m_pConversionZ->SetEnabled(false);
        }
        const std::uint16_t mask = cal->GetCorrectionMask();
        for (CCustomCalibration* c : m_vCalibrations)
            if (c != cal) c->UpdateState(mask);
        m_Params.Calibration = nullptr;
        m_bMeasuring = false;
    }
    if (SV_ASSERT(m_Params.KitHandle != 0, "TCorrectix", "Finish")) {
        CheckKitResult(EbkUnloadKit(m_Params.KitHandle));
        m_Params.KitHandle = 0;
    }
    m_WizardView.modal = false;
    m_WizardView.modalResult = 1;
    SetCorrectionEnabled(true);
    if (m_bResumeRun) {
        m_nRunMode = 0;
        RunByMask(1);
    }
    UpdateCalibStatus();
}

bool TCorrectix::LoadWizardKit()
{
    if (m_Params.KitHandle) return true;
    const std::string& file = m_Params.KitFileName[0];
    if (file.empty()) {
        platform::MessageBox(TrSarvena("Не выбран калибровочный набор"), TrSarvena("Мастер калибровки VX7"),
                             platform::MB_OK | platform::MB_ICONWARNING);
        return false;
    }
    EbkHandle h = 0;
    if (CheckKitResult(EbkCreateKit(&h, Utf8ToWide(file).c_str())) != 0) return false;
    m_Params.KitHandle = h;
    return true;
}

bool TCorrectix::BuildWizardCalibration()
{
    CCustomCalibration* cal = GetCalibration(m_Params.Type.c_str());
    if (!cal || m_Params.Type.empty()) {
        platform::MessageBox(FormatArgs(TrSarvena("Неизвестный тип калибровки \"%0\""), m_Params.Type.c_str()),
                             TrSarvena("Мастер калибровки VX7"), platform::MB_OK | platform::MB_ICONWARNING);
        return false;
    }
    EbkHandle kitCal = 0;
    const int n = EbkGetCalibrationCount(m_Params.KitHandle);
    for (int i = 0; i < n && !kitCal; ++i) {
        EbkHandle h = 0;
        if (EbkGetCalibration(m_Params.KitHandle, i, &h) < 0) continue;
        if (KitText(h, L"family") != m_Params.Family) continue;
        if (!m_Params.Label.empty() && KitText(h, L"label") != m_Params.Label) continue;
        kitCal = h;
    }
    if (!kitCal) {
        platform::MessageBox(FormatArgs(TrSarvena("В наборе нет калибровки семейства \"%0\""), m_Params.Family.c_str()),
                             TrSarvena("Мастер калибровки VX7"), platform::MB_OK | platform::MB_ICONWARNING);
        return false;
    }
    CSafeLock lock(*this);
    // A method of one port builds for the port the record names (its 1-based port; 0 for two ports).
    m_Params.Port = cal->GetPort();
    cal->SetSweepParameters(m_currentSweep);
    if (cal->SetCalibration(&m_Params, kitCal, true) != 0 || cal->SetCalibration(&m_Params, kitCal, false) != 0 ||
        cal->GetStepCount() == 0) {
        LogEvent(FormatArgs(TrSarvena("%0: калибровка \"%1\" не построена по набору"), Name(), m_Params.Type.c_str()));
        return false;
    }
    m_Params.Calibration = cal;
    return true;
}

bool TCorrectix::Next(bool fromAutomation, bool userAction)
{
    if (m_nStep == 0) {
        if (m_Params.Mode != CALMODE_ECAL && m_Params.KitFileName[0].empty() && !m_Params.KitHandle) {
            platform::MessageBox(TrSarvena("Список доступных калибровочных наборов пуст!"),
                                 TrSarvena("Мастер калибровки VX7"), platform::MB_OK | platform::MB_ICONWARNING);
            return false;
        }
        SetStep(1, false);
        return true;
    }
    if (m_nStep == 1) {
        if (m_Params.Mode == CALMODE_ECAL && !m_Params.KitHandle) {
            LogEvent(FormatArgs(TrSarvena("%0: описание электронного калибратора не загружено"), Name()));
            return false;
        }
        if (!LoadWizardKit()) return false;
        SetStep(2, false);
        return true;
    }
    if (m_nStep == 2) {
        if (!BuildWizardCalibration()) return false;
        SendParametersToDevice(m_Params.Calibration);
        SetStep(SETUP_STEPS, false);
        return true;
    }
    CCustomCalibration* cal = m_Params.Calibration;
    if (!cal) {
        AssertFunction(__DATE__, "Correctix", "TCorrectix", "Next", "m_Params.Calibration", __LINE__);
        return false;
    }
    if (m_bMeasuring) {
        const unsigned steps = cal->GetStepCount();
        if (m_Params.Mode == CALMODE_GUIDED) {
            SetStep(m_nStep + 1, false);
        } else if (m_Params.Mode == CALMODE_CUSTOM) {
            SetStep(m_nStep, false);
        } else {
            const unsigned nextIndex = m_nStep - SETUP_STEPS + 1;
            CCalibrationStep* next = nextIndex < steps ? cal->GetStep(nextIndex) : nullptr;
            SetStep(m_nStep + 1, next && next->kind == 0);
        }
        return true;
    }
    m_bFromAutomation = fromAutomation;
    if (m_Params.Mode == CALMODE_CUSTOM && userAction && m_nStep >= SETUP_STEPS &&
        m_nStep < cal->GetStepCount() + SETUP_STEPS)
        SetStep(cal->GetStepCount() + SETUP_STEPS, false);
    else
        SetStep(m_nStep, true);
    m_bFromAutomation = false;
    return true;
}

bool TCorrectix::Back()
{
    if (m_nStep == 0) return true;
    SetStep(m_nStep - 1, false);
    return true;
}

void TCorrectix::OnCancel()
{
    if (m_bResumeRun)
        RunByMask(1);
    else
        CancelRun();
    {
        CSafeLock lock(*this);
        m_bMeasuring = false;
        m_Params.Calibration = nullptr;
    }
    if (m_Params.KitHandle) {
        CheckKitResult(EbkUnloadKit(m_Params.KitHandle));
        m_Params.KitHandle = 0;
    }
    if (m_bECalConnected) SetECalConnection(false);
    if (!m_sECalTempFile.empty()) {
        if (std::remove(m_sECalTempFile.c_str()) != 0) SV_ASSERT(false, "TCorrectix", "OnCancel");
        m_sECalTempFile.clear();
    }
}

void TCorrectix::WindowProc(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam)
{
    if (msg == WM_CORRECTIX_DEVICE_ANSWERED) {
        EnableMenus();
        return;
    }
    if (msg == WM_CORRECTIX_DEVICE_ANSWERED + 1) {
        ECalTimeoutCheck(unsigned(wParam));
        return;
    }
    if (msg == WM_SHOW_MODAL) {
        m_WizardView.modal = true;
        return;
    }
    if (msg != WM_HAVE_DATA_NOTIFY) return;
    if (m_bReceiverRun) {
        // The receiver run's first step measures through the data path; its progress goes to its dialog.
        ++m_nReceiverNotices;
        if (wParam != 1 && lParam > 0) ReceiversDialog()->SetProgress(std::min(double(lParam) / 100.0, 0.99));
        return;
    }
    try {
        m_WizardView.progress = double(lParam) / 100.0;
        if (wParam == 1 && lParam >= 1) {
            bool keepRunning = m_bResumeRun;
            {
                CSafeLock lock(*this);
                CCustomCalibration* cal = m_Params.Calibration;
                if (!m_bMeasuring || !cal) return;  // a late notice of a measurement that has ended
                if (m_Params.Mode == CALMODE_ECAL) {
                    const unsigned next = m_nStep - SETUP_STEPS + 1;
                    if (next < cal->GetStepCount() && cal->GetStep(next)->kind == 0) keepRunning = true;
                }
            }
            if (!keepRunning) CancelRun();
            m_WizardView.progressVisible = false;
            Next(false, false);
            NotifyStepEnded();
        }
    } catch (const std::exception& e) {
        platform::MessageBox(TrSarvena("Исключение при добавлении данных"), TrSarvena("Мастер калибровки VX7"),
                             platform::MB_OK | platform::MB_ICONERROR);
        LogEvent(e.what());
    }
}
