// The data path of the calibration plug-in (processing thread): the port mask, device echoes, assembling
// the pieces of a sweep per port, corrections, wizard measurements, indicators and the outputs.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include <Assert.h>
#include <Catalogue.h>
#include <DeviceIDs.h>
#include <FormatArgs.h>
#include <Log.h>
#include <MessageWait.h>

#include "ConversionZ.h"
#include "CorrectionNetwork.h"
#include "Correctix.h"
#include "EnhancedResponseCalibration.h"
#include "NexolinDataView.h"

namespace {

// A number from a device echo as a whole number; false for NaN, infinities and values beyond the range.
bool ToInt64(double v, std::int64_t& out)
{
    if (!std::isfinite(v) || v > 9.2e18 || v < -9.2e18) return false;
    out = static_cast<std::int64_t>(v);
    return true;
}

bool ToInt(double v, int& out)
{
    if (!std::isfinite(v) || v > 2147483647.0 || v < -2147483648.0) return false;
    out = static_cast<int>(v);
    return true;
}

// Column 0 of a piece as a piece of a sweep (a plain vector becomes a whole sweep).
CDoubleVectorPart* PieceColumn(CDoubleMatrix* m)
{
    CDoubleVector* c0 = m->GetColumn(0);
    if (!c0) return nullptr;
    if (auto* part = dynamic_cast<CDoubleVectorPart*>(c0)) return part;
    auto* part = new CDoubleVectorPart(c0->Size(), c0->Size(), 0);
    part->Values() = c0->Values();
    delete m->RemoveColumn(0);
    if (m->InsertColumn(part, 0) != 0) {
        delete part;
        return nullptr;
    }
    return part;
}

// Replaces column 0 by the CW frequency for the corrections of a sweep that is not a frequency sweep; the
// original comes back with the returned copy.
std::unique_ptr<CDoubleVector> SetCWColumn(CDoubleMatrix* m, double mhz)
{
    CDoubleVector* c0 = m->GetColumn(0);
    if (!c0) return nullptr;
    std::unique_ptr<CDoubleVector> saved(new CDoubleVector(c0->Values()));
    std::fill(c0->Values().begin(), c0->Values().end(), mhz);
    return saved;
}

void RestoreColumn(CDoubleMatrix* m, std::unique_ptr<CDoubleVector>& saved)
{
    if (!SV_ASSERT(saved != nullptr, "TCorrectix", "Process")) return;
    if (CDoubleVector* c0 = m->GetColumn(0)) c0->Values() = saved->Values();
    saved.reset();
}

}  // namespace

void TCorrectix::ClearBuffer()
{
    CSafeLock lock(DataLock());
    for (SDoubleMatrixEx& e : m_vPortBuffer) delete e.matrix;
    m_vPortBuffer.clear();
}

int TCorrectix::Process()
{
    // 1. Mask.
    if (iMask && iMask->GetPacketReady()) {
        std::unique_ptr<CBasePacket> p(iMask->GetPacketCopyAndRelease());
        auto* d = dynamic_cast<CDoublePacket*>(p.get());
        int mask = 0;
        if (d && ToInt(d->Value(), mask) && mask >= 0 && mask <= 15) {
            CSafeLock lock(DataLock());
            m_nMask = mask;
            UpdateMask();
        } else {
            LogEvent(FormatArgs(TrSarvena("%0: неверная маска портов отброшена"), Name()));
        }
    }
    bool changed = false;
    // 2. One device echo; while the echo of our run is awaited, every echo that has come (it precedes
    // the run's pieces, which take the longer way).
    for (int echoes = 0; echoes < 64 && iCmd && iCmd->GetPacketReady(); ++echoes) {
        if (echoes > 0) {
            CSafeLock lock(DataLock());
            if (!m_bAwaitRun) break;
        }
        std::unique_ptr<CBasePacket> p(iCmd->GetPacketCopyAndRelease());
        auto* cmd = dynamic_cast<CDevCommand*>(p.get());
        SV_ASSERT(cmd != NULL, "TCorrectix", "Process");
        if (cmd) {
            HandleEcho(cmd);
            changed = true;
            // The pieces of the stopped run that have already come are dropped. Only whole pieces: a piece
            // still arriving input by input must not leave its later packets to pair with the next piece's.
            // (Pieces still on the way are told apart by their run number, or dropped up to the next sweep.)
            if (cmd->Command() == MI_RESET) DropQueuedPieces();
        }
    }
    // 3. A piece of data.
    int port = 0, offset = 0, size = 0, fullSize = 0, cycles = 1, factor = 1;
    bool reset = false, dropped = false;
    if (BuildPiece(port, offset, size, fullSize, cycles, factor, reset, dropped)) {
        if (!dropped) CorrectAndMeasure(port, offset, size, fullSize, cycles, factor, reset);
        BuildSrcInfo(port);
        changed = true;
    }
    // A modal wait of the GUI thread (a power run, a receiver step) may be waiting for this echo or piece.
    if (changed) platform::WakeMessageWait();
    // 9. Outputs.
    SendOutputs();
    return 0;
}

void TCorrectix::HandleEcho(CDevCommand* cmd)
{
    if (!m_bDeviceAnswered.exchange(true)) {
        // Menus belong to the GUI thread.
        PostToWindow(WM_CORRECTIX_DEVICE_ANSWERED, 0, 0);
        auto* p70 = new CDevParameter(P_SIGNAL_PATH, 1, 2, 0, MI_SET);
        p70->SetValue(0, 3.0);
        SendRetry(oCmd, p70);
        auto* p72 = new CDevParameter(P_LNA, 1, 2, 0, MI_SET);
        p72->SetValue(0, 0.0);
        SendRetry(oCmd, p72);
    }
    switch (cmd->Command()) {
    case MI_RESET: {
        CSafeLock lock(DataLock());
        m_bRunning = false;
        m_nDeviceRunWord = 0;
        ++m_nStopEchoes;
        m_bStopAsked = false;
        m_bDropPieces = true;
        m_bHaveRunFloor = m_bFloorStopped = true;
        m_nRunFloor = cmd->Head()->Reserved;
        m_nRunMode = 0;
        break;
    }
    case MI_RUN: {
        // Also the device plug-in's end-of-sweep notice (run word 0): the device has stopped by itself.
        m_bRunning = cmd->Head()->RunWord != 0;
        m_nDeviceRunWord = cmd->Head()->RunWord;
        CSafeLock lock(DataLock());
        if (m_bAwaitRun && !m_bRunTagUnsent && cmd->Head()->Word16 == m_nRunTag) {
            m_bAwaitRun = m_bFloorStopped = false;
            m_bHaveRunFloor = true;
            m_nRunFloor = cmd->Head()->Reserved;
        }
        CheckRunCoversCorrections(*cmd);
        break;
    }
    case MI_SET: {
        auto* prm = dynamic_cast<CDevParameter*>(cmd);
        if (!SV_ASSERT(prm != NULL, "TCorrectix", "Process")) break;
        if (prm->CheckStructure() != 0) {
            LogEvent(FormatArgs(TrSarvena("%0: повреждённый ответ прибора отброшен"), Name()));
            break;
        }
        HandleEchoParameter(prm);
        break;
    }
    default: break;
    }
}

void TCorrectix::HandleEchoParameter(CDevParameter* prm)
{
    const int n = prm->ValuesCount();
    auto bad = [&] {
        LogEvent(FormatArgs(TrSarvena("%0: ответ прибора на параметр %1 неверен и пропущен"), Name(),
                            std::to_string(prm->ParameterID()).c_str()));
    };
    auto option = [&](const char* calibration, const char* name, bool value) {
        CCustomCalibration* c = GetCalibration(calibration);
        if (!SV_ASSERT(c != NULL, "TCorrectix", "Process")) return;
        SOption* o = c->GetOptionList() ? c->GetOptionList()->GetOption(name) : nullptr;
        if (o) o->Value = value;
    };
    CSafeLock lock(DataLock());
    CSweepParameters& s = m_currentSweep;
    switch (prm->ParameterID()) {
    case P_FREQUENCY: {
        m_bWaitFreqEcho = false;
        m_bHoldRangeNotice = false;
        std::int64_t v0 = 0, v1 = 0, v2 = 0, v3 = 0;
        if (prm->Head()->Word10 == 100) {
            if (n < 3 || !ToInt64(prm->Value(0), v0) || !ToInt64(prm->Value(1), v1) || !ToInt64(prm->Value(2), v2))
                return bad();
            double top = double(v0) + (double(v1) - 1) * double(v2);
            std::int64_t max = 0;
            if (!ToInt64(top, max)) return bad();
            s.nFreqMin = v0;
            s.nFreqMax = max;
        } else {
            if (n < 1 || !ToInt64(prm->Value(0), v0)) return bad();
            if (n == 1) {
                s.nFreqStart = s.nFreqStop = v0;
            } else {
                if (n < 3 || !ToInt64(prm->Value(1), v1) || !ToInt64(prm->Value(2), v2) || v1 < 1 || v1 > 0x7fffffff)
                    return bad();
                // A relayed request holds three values: its stop follows from them.
                if (n >= 4) {
                    if (!ToInt64(prm->Value(3), v3)) return bad();
                } else {
                    v3 = v0 + (v1 - 1) * v2;
                }
                s.nFreqStart = v0;
                s.nFreqPoints = std::uint32_t(v1);
                s.nFreqStep = v2;
                s.nFreqStop = v3;
                s.nSweepType = SWEEP_FREQUENCY;
            }
        }
        std::vector<double> values;
        for (int i = 0; i < n; ++i) values.push_back(prm->Value(i));
        CFrequencyParameter f(prm->ParameterID(), values);
        s.SetFreqPrm(&f);
        break;
    }
    case P_FREQUENCY_LIST2: {
        std::int64_t points = 0, first = 0, last = 0;
        if (n < 3 || !ToInt64(prm->Value(1), points) || points < 1 || points + 2 > n ||
            !ToInt64(prm->Value(2), first) || !ToInt64(prm->Value(int(points) + 1), last))
            return bad();
        s.nSweepType = SWEEP_FREQUENCY_LIST;
        s.nFreqPoints = std::uint32_t(points);
        s.nFreqStart = first;
        s.nFreqStop = last;
        s.nFreqStep = 0;
        std::vector<double> values;
        for (int i = 0; i < n; ++i) values.push_back(prm->Value(i));
        CFrequencyParameter f(prm->ParameterID(), values);
        s.SetFreqPrm(&f);
        s.GetFreqBand(m_dListLowest, m_dListHighest);
        break;
    }
    case P_DEVICE_VALUE8:
        if (n < 3) return bad();
        s.dDevValue8 = prm->Value(2);
        break;
    case P_EXT_REF_GEN:
        if (n < 1) return bad();
        s.bExtRefGen = prm->Value(0) != 0;
        break;
    case P_IF_BANDWIDTH:
        if (n < 1) return bad();
        s.dIFFilter = prm->Value(0);
        break;
    case P_SIGNAL_PATH:
        if (prm->Status() == 0 && n >= 1 && (prm->Value(0) == 3 || prm->Value(0) == 4)) option("MIXER", "SPA", true);
        break;
    case P_LNA:
        if (prm->Status() == 0) option("NF", "LNA", true);
        break;
    case P_POWER_LIST:
        if (prm->Status() == DEV_STATUS_UNSUPPORTED) {
            for (const char* id : {"SRC1", "SRC2", "RCVA1", "RCVB1", "RCVA2", "RCVB2"}) option(id, "power_list", false);
            // A source power correction may already be in force (a file loaded right after the start, before
            // this answer): it would look applied while the device ignores its table.
            if (m_pWindow) PostToWindow(WM_CORRECTIX_NO_POWER_TABLES, 0, 0);
        }
        break;
    case P_RF_OUTPUT: {
        // An output power the plug-in sent and awaits is followed by its own sending of the tables; any other
        // (another client's, a loaded calibration's) takes the device plug-in out of its table mode, and the
        // tables in force would no longer level the ports.
        const bool awaited = m_bWaitPowerEcho;
        m_bWaitPowerEcho = false;
        if (!awaited && prm->Head()->FlagA != 1 && m_pWindow) PostToWindow(WM_CORRECTIX_RESEND_TABLES, 0, 0);
        if (n < 5) return bad();
        int i1 = 0, i3 = 0;
        if (!ToInt(prm->Value(3), i3)) return bad();
        s.dPower = prm->Value(4);
        s.nPwrInt2 = i3;
        if (prm->Head()->FlagA >= 5) {
            if (!ToInt(prm->Value(1), i1)) return bad();
            s.nPwrInt1 = i1;
            s.V1 = prm->Value(2);
            // Port 2's block follows the leading values: its level value is value 7 in the form of five (an
            // output power) and value 10 in a power sweep's form of eight, whose value 7 is port 1's stop power.
            // Taken for the level, that power went out as port 2's level with every later power run.
            const int fa = prm->Head()->FlagA;
            if (n >= 10 && n > fa + 2) s.V2 = prm->Value(fa + 2);
        }
        if (prm->Head()->FlagA == 8) s.nSweepType = SWEEP_POWER;
        break;
    }
    case P_PORT2_POWER_OFFSET:
        if (n < 1) return bad();
        s.dPower2Offset = prm->Value(0);
        break;
    case P_SPECTRUM_ANALYSIS:
        if (n >= 8 && prm->Value(7) == 2.0) s.nSweepType = SWEEP_DEVICE_MODE;
        break;
    default: break;
    }
}

void TCorrectix::DropQueuedPieces()
{
    CInLinkPoint* const inputs[] = {iData, iSrcData, iPort, iReset, iAveraging};
    for (CInLinkPoint* lp : inputs)
        if (!lp) return;
    const bool numbered = iRun && iRun->IsLinked();
    auto whole = [&] {
        for (CInLinkPoint* lp : inputs)
            if (!lp->GetPacketReady()) return false;
        return !numbered || iRun->GetPacketReady();
    };
    while (whole()) {
        for (CInLinkPoint* lp : inputs) lp->SkipPacket();
        if (numbered) iRun->SkipPacket();
    }
}

bool TCorrectix::BuildPiece(int& port, int& offset, int& size, int& fullSize, int& cycles, int& factor, bool& reset,
                            bool& dropped)
{
    if (m_pFullData || m_pSrcData || m_pInfo || m_pSrcInfo || m_pPortOut || m_pResetOut) return false;
    if (!iData || !iSrcData || !iReset || !iPort || !iAveraging) return false;
    const bool numbered = iRun && iRun->IsLinked();
    if (!iData->GetPacketReady() || !iSrcData->GetPacketReady() || !iReset->GetPacketReady() ||
        !iPort->GetPacketReady() || !iAveraging->GetPacketReady() || (numbered && !iRun->GetPacketReady()))
        return false;
    // Take the five packets; a packet of the wrong class counts as absent.
    auto take = [](CInLinkPoint* lp) { return std::unique_ptr<CBasePacket>(lp->GetPacketCopyAndRelease()); };
    std::unique_ptr<CBasePacket> portPacket = take(iPort), dataPacket = take(iData), srcPacket = take(iSrcData),
                                 resetPacket = take(iReset), averagingPacket = take(iAveraging),
                                 runPacket = numbered ? take(iRun) : nullptr;
    auto* runValue = dynamic_cast<CDoublePacket*>(runPacket.get());
    auto* portValue = dynamic_cast<CDoublePacket*>(portPacket.get());
    auto* resetValue = dynamic_cast<CDoublePacket*>(resetPacket.get());
    auto* averaging = dynamic_cast<CStringPacket*>(averagingPacket.get());
    std::unique_ptr<CDoubleMatrix> data(dynamic_cast<CDoubleMatrix*>(dataPacket.get()));
    if (data) dataPacket.release();
    std::unique_ptr<CDoubleMatrix> src(dynamic_cast<CDoubleMatrix*>(srcPacket.get()));
    if (src) srcPacket.release();

    auto refuse = [&](const char* why) {
        LogEvent(FormatArgs(TrSarvena("%0: кусок данных отброшен: %1"), Name(), TrSarvena(why)));
        return false;
    };
    if (!portValue || !resetValue) return refuse("нет номера порта или признака сброса");
    if (numbered && !runValue) return refuse("нет номера запуска");
    if (!ToInt(portValue->Value(), port) || port < 0 || port > 3) return refuse("неверный номер порта");
    reset = resetValue->Value() != 0;
    if (!data || data->Cols() < 1 || data->Rows() < 1) return refuse("нет данных");
    if ((port < 3 && data->Cols() != DataBlockColumn(1)) || (port == 3 && data->Cols() != 3))
        return refuse("неверное число столбцов");
    CDoubleVectorPart* part = PieceColumn(data.get());
    if (!part) return refuse("нет столбца частот");
    size = part->Size();
    fullSize = part->FullSize();
    offset = part->Offset();
    for (int c = 0; c < data->Cols(); ++c)
        if (!data->GetColumn(c) || data->GetColumn(c)->Size() != size) return refuse("столбцы разной длины");
    if (offset < 0 || fullSize < 1 || size < 1 || offset > fullSize - size) return refuse("неверное положение куска");
    cycles = factor = 1;
    const std::string text = averaging ? averaging->GetString() : std::string();
    if (const auto slash = text.find('/'); slash != std::string::npos) {
        char* end = nullptr;
        const long a = std::strtol(text.c_str(), &end, 10);
        const long b = std::strtol(text.c_str() + slash + 1, &end, 10);
        if (a < 1 || b < 1 || a > b || b > 100000) {
            LogEvent(FormatArgs(TrSarvena("%0: неверный текст усреднения \"%1\", принято 1/1"), Name(), text.c_str()));
        } else {
            cycles = int(a);
            factor = int(b);
        }
    }
    m_pSrcData = src.release();

    CSafeLock lock(DataLock());
    if (reset) {
        // A wizard measurement waits for a sweep of the run it started: the first piece of a sweep of an
        // older run (still on the way, the data path being longer than the echoes') does not end that wait.
        if (!m_bMeasuring || RunCounts(numbered, runValue ? runValue->Value() : 0)) m_bWaitReset = false;
        if (port == 0) ClearBuffer();
        m_bStraightUntilSweep = false;
    }
    // After a stop, up to the first piece of a sweep of a run that counts (pieces of the stopped run may
    // still be on the way).
    if (m_bDropPieces && (offset > 0 || !RunCounts(numbered, runValue ? runValue->Value() : 0))) {
        dropped = true;
        return true;
    }
    // This piece starts what counts again: the later pieces of its sweep are taken, also while they wait in the
    // port buffer for their partners (no matrix is built before the sweep's second port comes).
    m_bDropPieces = false;
    // The mask and the ports the corrections wait for, as they are now (a change restarts the run).
    UpdateMask();
    // A need found only now holds from this sweep on. A continuous run marks only its first sweep with a reset:
    // the first piece of port 1 starts each later sweep, all of whose pieces come with the need in force (the
    // pieces that went out alone left nothing in the buffer to pair with).
    if (m_bStraightUntilSweep && !reset && port == 0 && offset == 0) ClearBuffer();
    if (reset || (port == 0 && offset == 0)) m_bStraightUntilSweep = false;
    const bool allPorts = m_bAllPortsNeeded;
    // Factory calibrations on the raw piece.
    if (!m_vDefCalibrations.empty()) {
        std::unique_ptr<CDoubleVector> saved;
        const bool cw =
            m_currentSweep.nSweepType != SWEEP_FREQUENCY && m_currentSweep.nSweepType != SWEEP_FREQUENCY_LIST;
        if (cw) saved = SetCWColumn(data.get(), double(m_currentSweep.nFreqStart) * 1e-6);
        std::vector<double*> cols;
        SDataMatrixView view;
        if (MakeDataMatrixView(data.get(), cols, view))
            for (CEnhancedResponseCalibration* d : m_vDefCalibrations)
                if (d->IsEnabled()) d->DoProcessData(&view, port);
        if (cw) RestoreColumn(data.get(), saved);
    }
    const int needed = ((m_nActiveMask & 1) ? 1 : 0) + ((m_nActiveMask & 2) ? 1 : 0) + ((m_nActiveMask & 4) ? 1 : 0);
    CDoubleMatrix* slots[4] = {};
    bool allNew = false;
    const bool measuring = CurrentMeasurementCount() != 0;
    m_bPieceUncorrected = false;
    if (!allPorts || needed < 2 || measuring || port == 3 || m_bStraightUntilSweep) {
        m_bPieceUncorrected = allPorts && !measuring && m_bStraightUntilSweep;
        // Pieces that waited for this one when the correction was switched off go out with it.
        if (!allPorts && !measuring && port != 3)
            for (SDoubleMatrixEx& e : m_vPortBuffer) {
                auto* p0 = dynamic_cast<CDoubleVectorPart*>(e.matrix->GetColumn(0));
                if (!e.isNew || e.port == port || e.port > 2 || slots[e.port] || !p0 || p0->Offset() != offset ||
                    p0->Size() != size || p0->FullSize() != fullSize)
                    continue;
                slots[e.port] = e.matrix->Copy();
                m_sAveraging[e.port] = e.averaging;
                e.isNew = false;
                allNew = true;
            }
        slots[port] = data.release();
        m_sAveraging[port] = text;
    } else {
        // Pieces of one sweep position are matched by offset, size and sweep size, so that a matrix is
        // never built from pieces of different shape.
        std::vector<std::size_t> collected;
        int match = -1;
        for (std::size_t i = 0; i < m_vPortBuffer.size() && int(collected.size()) < needed; ++i) {
            auto* p0 = dynamic_cast<CDoubleVectorPart*>(m_vPortBuffer[i].matrix->GetColumn(0));
            if (!p0 || p0->Offset() != offset || p0->Size() != size || p0->FullSize() != fullSize) continue;
            collected.push_back(i);
            if (m_vPortBuffer[i].port == port) match = int(i);
        }
        if (match < 0) {
            m_vPortBuffer.push_back({data.release(), port, true, text});
            collected.push_back(m_vPortBuffer.size() - 1);
        } else {
            SDoubleMatrixEx& e = m_vPortBuffer[std::size_t(match)];
            delete e.matrix;
            e.matrix = data.release();
            e.averaging = text;
        }
        if (int(collected.size()) == needed) {
            for (std::size_t i : collected) {
                SDoubleMatrixEx& e = m_vPortBuffer[i];
                delete slots[e.port];
                slots[e.port] = e.matrix->Copy();
                m_sAveraging[e.port] = e.averaging;
                if (e.isNew) {
                    allNew = true;
                    e.isNew = false;
                }
            }
        }
    }
    bool any = false;
    for (CDoubleMatrix* s : slots) any = any || s;
    if (any) {
        const int value = port == 3 ? 3 : (allNew ? 2 : (port & 1));
        m_pFullData = new CDoubleMatrix();
        m_pPortOut = new CDoublePacket(value);
        m_pResetOut = new CDoublePacket(reset ? 1 : 0);
        if (port != 3) {
            for (int p = 0; p < 3; ++p)
                for (int k = 0; k < int(DATA_PARAM_CNT); ++k) {
                    CDoubleVector* col = slots[p] ? slots[p]->RemoveColumn(1) : nullptr;
                    if (!col) {
                        col = new CDoubleVectorPart(size, fullSize, offset);
                        // An absent port transmits unchanged: 1 + 0i.
                        if (k == DATA_BLOCK_TRANSMISSION) std::fill(col->Values().begin(), col->Values().end(), 1.0);
                    }
                    if (m_pFullData->InsertColumn(col) != 0) delete col;
                }
        }
        for (CDoubleMatrix* s : slots)
            if (s) {
                CDoubleVector* c0 = s->RemoveColumn(0);
                if (c0 && m_pFullData->InsertColumn(c0, 0) != 0) delete c0;
                break;
            }
        port = value;
    }
    for (CDoubleMatrix* s : slots) delete s;
    if (!any) dropped = true;
    return true;
}
