// Between the device plug-in and the calibration plug-in: turns the vector analyser's receiver readings of
// each piece into what the calibration plug-in reads. Inputs "data" (frequency in MHz, then A1, B1, A2, B2 as
// real and imaginary parts; a noise piece: frequency, value, dB), "switch" (the step: 0 port 1 drives,
// 1 port 2 drives, 2 third stream, 3 noise) and "data_reset" (1 for the first piece of a sweep). Outputs
// "data" (frequency, then the driving port's reflection B/A, the transmission B/A of the other port's B over
// the driving A, and the reference ratio A/A, each as real and imaginary part; a noise piece as it came),
// "src_data" (the receivers as they came), "port", "reset" and "averaging" ("1/1"). When the device plug-in's
// "data_run" (the number of the run a piece belongs to) is linked, each piece waits for it too and passes
// it on at "run", so that the calibration plug-in can tell pieces of an older run still on the way.
#include <complex>
#include <deque>
#include <memory>
#include <mutex>

#include "BasePlugin.h"
#include "Catalogue.h"
#include "FormatArgs.h"
#include "Log.h"
#include "Packets.h"
#include "VersionInfo.h"

SARVENA_VERSION_INFO("1.0.0.0", "Пример: данные VX7 для модуля калибровки");

namespace {
using cplx = std::complex<double>;

CDoubleVectorPart* LikeColumn0(const CDoubleMatrix& m)
{
    const CDoubleVector* c0 = m.GetColumn(0);
    const auto* p = dynamic_cast<const CDoubleVectorPart*>(c0);
    const int n = c0 ? c0->Size() : 0;
    return new CDoubleVectorPart(n, p ? p->FullSize() : n, p ? p->Offset() : 0);
}
}  // namespace

class TExVX7Data : public CExBasePlugin {
public:
    int Register(pugi::xml_node) override
    {
        m_inData = RegisterInLinkPoint("data", CClassSet(CDoubleMatrix::Class()));
        m_inSwitch = RegisterInLinkPoint("switch", CClassSet(CDoublePacket::Class()));
        m_inReset = RegisterInLinkPoint("data_reset", CClassSet(CDoublePacket::Class()));
        m_outData = RegisterOutLinkPoint("data", CClassSet(CDoubleMatrix::Class()));
        m_outSrc = RegisterOutLinkPoint("src_data", CClassSet(CDoubleMatrix::Class()));
        m_outPort = RegisterOutLinkPoint("port", CClassSet(CDoublePacket::Class()));
        m_outReset = RegisterOutLinkPoint("reset", CClassSet(CDoublePacket::Class()));
        m_outAveraging = RegisterOutLinkPoint("averaging", CClassSet(CStringPacket::Class()));
        m_inRun = RegisterInLinkPoint("data_run", CClassSet(CDoublePacket::Class()));
        m_outRun = RegisterOutLinkPoint("run", CClassSet(CDoublePacket::Class()));
        return 0;
    }
    int Process() override
    {
        std::lock_guard<std::mutex> g(m_lock);
        // A piece is complete when its matrix, its step and its reset flag have all arrived.
        const bool numbered = m_inRun->IsLinked();
        while (m_pending.empty() && m_inData->GetPacketReady() && m_inSwitch->GetPacketReady() &&
               m_inReset->GetPacketReady() && (!numbered || m_inRun->GetPacketReady())) {
            std::unique_ptr<CBasePacket> data(m_inData->GetPacketCopyAndRelease());
            std::unique_ptr<CBasePacket> step(m_inSwitch->GetPacketCopyAndRelease());
            std::unique_ptr<CBasePacket> reset(m_inReset->GetPacketCopyAndRelease());
            std::unique_ptr<CBasePacket> run(numbered ? m_inRun->GetPacketCopyAndRelease() : nullptr);
            auto* m = dynamic_cast<CDoubleMatrix*>(data.get());
            auto* s = dynamic_cast<CDoublePacket*>(step.get());
            auto* r = dynamic_cast<CDoublePacket*>(reset.get());
            auto* n = dynamic_cast<CDoublePacket*>(run.get());
            if (!m || !s || !r || (numbered && !n)) continue;
            Convert(*m, int(s->Value()), r->Value() != 0);
            if (n) m_pending.emplace_back(new CDoublePacket(n->Value()), m_outRun);
        }
        // Offered in the order the calibration plug-in reads them; a full queue keeps the rest.
        while (!m_pending.empty()) {
            auto& [packet, out] = m_pending.front();
            if (TrySend(packet, out) != 0) break;
            m_pending.pop_front();
        }
        return 0;
    }
    int Finalize() override
    {
        std::lock_guard<std::mutex> g(m_lock);
        for (auto& p : m_pending) delete p.first;
        m_pending.clear();
        return 0;
    }
    ~TExVX7Data() override
    {
        for (auto& p : m_pending) delete p.first;
    }

private:
    void Convert(const CDoubleMatrix& m, int step, bool reset)
    {
        const int rows = m.Rows();
        auto* out = new CDoubleMatrix();
        out->InsertColumn(m.GetColumn(0)->Copy());
        if (step == 3 || m.Cols() < 9) {
            for (int c = 1; c < m.Cols(); ++c) out->InsertColumn(m.GetColumn(c)->Copy());
        } else {
            // Receivers of the driving port (a, b) and of the other one (a2, b2).
            const bool reverse = step == 1;
            const int a = reverse ? 5 : 1, b = reverse ? 7 : 3, a2 = reverse ? 1 : 5, b2 = reverse ? 3 : 7;
            CDoubleVectorPart* col[6];
            for (auto& c : col) c = LikeColumn0(m);
            auto at = [&](int c, int j) { return cplx(m.GetValue(c, j), m.GetValue(c + 1, j)); };
            for (int j = 0; j < rows; ++j) {
                const cplx A = at(a, j);
                const cplx v[3] = {at(b, j) / A, at(b2, j) / A, at(a2, j) / A};
                for (int k = 0; k < 3; ++k) {
                    col[2 * k]->Values()[std::size_t(j)] = v[k].real();
                    col[2 * k + 1]->Values()[std::size_t(j)] = v[k].imag();
                }
            }
            for (auto* c : col) out->InsertColumn(c);
        }
        m_pending.emplace_back(new CDoublePacket(step), m_outPort);
        m_pending.emplace_back(out, m_outData);
        m_pending.emplace_back(m.Copy(), m_outSrc);
        m_pending.emplace_back(new CDoublePacket(reset ? 1 : 0), m_outReset);
        m_pending.emplace_back(new CStringPacket("1/1"), m_outAveraging);
    }

    std::mutex m_lock;
    CInLinkPoint *m_inData = nullptr, *m_inSwitch = nullptr, *m_inReset = nullptr, *m_inRun = nullptr;
    COutLinkPoint *m_outData = nullptr, *m_outSrc = nullptr, *m_outPort = nullptr, *m_outReset = nullptr,
                  *m_outAveraging = nullptr, *m_outRun = nullptr;
    std::deque<std::pair<CBasePacket*, COutLinkPoint*>> m_pending;
};

NEXOLIN_PLUGIN_EXPORTS(TExVX7Data, "TExVX7Data")
