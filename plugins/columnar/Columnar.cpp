/*
 * Gathers one packet from each linked numbered input and packs them into a single output packet: a
 * vector of scalars, a matrix of all columns side by side, a structure of mixed items, or, in
 * merge mode, one x/y table averaged by x. Register fixes how many inputs exist, Initialize
 * records which are linked and reads the mode flags, and Process repeats Step until it makes no
 * progress. Step holds at most one built packet in m_pending and takes no new input until that
 * packet is sent. In parametric mode each input's last packet is kept in latched and reused until
 * a newer one arrives.
 */
#include "Columnar.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <string>

#include <Catalogue.h>
#include <FormatArgs.h>
#include <Log.h>
#include <OperationSupport.h>
#include <Packets.h>
#include <TextHelpers.h>
#include <XmlHelpers.h>

namespace {

const char* const kClass = "TColumnar";

struct SRow {
    double x;
    double y;
};

}  // namespace

// Precondition: every table has at least two columns, with x in column 0 and y in column 1;
// further columns are ignored. Rows with equal x collapse into one row whose y is their mean:
// tables {(1,2),(3,4)} and {(1,6)} give (1,4),(3,4). No tables, or only NaN rows, give an empty
// table.
CDoubleMatrix* columnar::MergeTables(const std::vector<const CDoubleMatrix*>& tables, std::size_t& nanRows)
{
    nanRows = 0;
    std::vector<SRow> rows;
    std::size_t total = 0;
    for (const CDoubleMatrix* m : tables) total += static_cast<std::size_t>(m->Rows());
    rows.reserve(total);
    for (const CDoubleMatrix* m : tables) {
        const CDoubleVector* xs = m->GetColumn(0);
        const CDoubleVector* ys = m->GetColumn(1);
        const int n = m->Rows();
        for (int r = 0; r < n; ++r) {
            const double x = xs->Data()[r];
            // NaN equals nothing, itself included: such a row has no place on the axis.
            if (std::isnan(x)) {
                ++nanRows;
                continue;
            }
            rows.push_back({x, ys->Data()[r]});
        }
    }
    // Stable: equal x values keep table and row order, which is the order their y values are summed in
    // and makes the first of them (0 before -0, say) the one written.
    std::stable_sort(rows.begin(), rows.end(), [](const SRow& a, const SRow& b) { return a.x < b.x; });
    // Counts runs of equal x after sorting, so the output can be sized before it is filled.
    std::size_t distinct = 0;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (i == 0 || rows[i].x != rows[i - 1].x) ++distinct;
    auto* result = new CDoubleMatrix(2, static_cast<int>(distinct));
    double* rx = result->GetColumn(0)->Data();
    double* ry = result->GetColumn(1)->Data();
    std::size_t k = 0;
    for (std::size_t i = 0; i < rows.size();) {
        const double x = rows[i].x;
        double sum = 0;
        std::size_t count = 0;
        // Consumes the whole run starting at i; count is at least one, so the division is never by
        // zero.
        for (; i < rows.size() && rows[i].x == x; ++i, ++count) sum += rows[i].y;
        rx[k] = x;
        ry[k] = sum / static_cast<double>(count);
        ++k;
    }
    return result;
}

TColumnar::~TColumnar()
{
    delete m_pending;
    DropLatched();
}

void TColumnar::Report(const char* method, const std::string& expression, const std::string& message)
{
    OP_REPORT(kClass, method, Name(), expression, message);
}

void TColumnar::DropLatched()
{
    for (SInput& s : in) {
        delete s.latched;
        s.latched = nullptr;
    }
}

int TColumnar::Register(pugi::xml_node parameters)
{
    m_count = 5;
    if (parameters) {
        const double v = GetNodeDoubleValue(parameters, "@count", 5.0);
        // TruncChecked yields nothing when v is outside 0..kMaxCount; then a value above the range
        // is clamped to kMaxCount and anything else becomes zero.
        if (auto n = TruncChecked(v, 0, kMaxCount)) {
            m_count = static_cast<int>(*n);
        } else {
            // A negative count read as unsigned would register billions of inputs.
            m_count = v > kMaxCount ? kMaxCount : 0;
            // A mistake in the scheme, not in the program: one plain line naming the module and the text.
            LogEvent(FormatArgs(TrSarvena("%0: неверное число входов count (\"%1\"); берётся %2"), Name(),
                                parameters.attribute("count").value(), std::to_string(m_count).c_str()));
        }
    }
    const CClassSet inputs = CClassSet(CDoubleVector::Class())
                                 .Add(CDoubleVectorPart::Class())
                                 .Add(CDoubleMatrix::Class())
                                 .Add(CDoublePacket::Class())
                                 .Add(CStringPacket::Class());
    // Inputs are named vector1 to vectorN; Initialize looks them up by the same names, so the two
    // must agree.
    for (int i = 1; i <= m_count; ++i) RegisterInLinkPoint(("vector" + stdex::itos(i, 10)).c_str(), inputs);
    RegisterOutLinkPoint("matrix", CClassSet(CDoubleMatrix::Class()).Add(CDoubleVector::Class()));
    return 0;
}

int TColumnar::Initialize(IEnvironmentInterface*, pugi::xml_node parameters)
{
    // Everything left from an earlier run is freed first, so Initialize can be repeated.
    delete m_pending;
    m_pending = nullptr;
    DropLatched();
    in.clear();
    m_linked = 0;
    m_bParametric = m_bMerging = false;
    if (parameters) {
        m_bParametric = GetNodeBoolValue(parameters, "@parametric", false);
        m_bMerging = GetNodeBoolValue(parameters, "@merge", false);
    }
    // Both flags together are reported but not rejected; each then takes effect, parametric in
    // Step and merge in Build.
    if (m_bParametric && m_bMerging) Report("Initialize", "!(m_bParametric && m_bMerging)");
    for (int i = 1; i <= m_count; ++i) {
        CInLinkPoint* link = GetInLinkPoint("vector" + stdex::itos(i, 10));
        if (!link) {
            // Left out: a missing input is never read.
            Report("Initialize", "in.back()!=NULL");
            continue;
        }
        // Unlinked inputs stay in the list with linked false; Step skips them, so they never hold
        // back output.
        in.push_back({link, link->IsLinked(), nullptr});
        if (link->IsLinked()) ++m_linked;
    }
    out = GetOutLinkPoint("matrix");
    if (!out) Report("Initialize", "out!=NULL");
    return 0;
}

int TColumnar::Finalize()
{
    delete m_pending;
    m_pending = nullptr;
    DropLatched();
    return 0;
}

int TColumnar::Process()
{
    try {
        while (Step()) {
        }
    } catch (const std::exception& e) {
        Report("Process", "false", e.what());
    }
    return 0;
}

bool TColumnar::Step()
{
    bool did = false;
    if (!m_pending) {
        bool arrived = false;
        // Each ready input's newest packet replaces its latched one, so a fast input contributes
        // only its latest value.
        if (m_bParametric) {
            for (SInput& s : in) {
                if (!s.linked || !s.link->GetPacketReady()) continue;
                delete s.latched;
                s.latched = s.link->GetPacketCopyAndRelease();
                arrived = did = true;
            }
        }
        // Without parametric mode every linked input must have a packet ready; in parametric mode
        // a latched packet stands in for a missing one. arrived requires something new, so latched
        // values alone never repeat an output.
        for (SInput& s : in) {
            if (!s.linked) continue;
            if (s.link->GetPacketReady())
                arrived = true;
            else if (!(m_bParametric && s.latched))
                return did;
        }
        if (!arrived) return did;
        // With no linked output the ready packets are discarded rather than left queued.
        if (!out || !out->IsLinked()) {
            for (SInput& s : in)
                if (s.linked && s.link->GetPacketReady()) s.link->SkipPacket();
            return true;
        }
        std::vector<CBasePacket*> packets;
        for (SInput& s : in) {
            if (!s.linked) continue;
            // Parametric copies leave the latched originals for later rounds; otherwise the
            // input's own packet is taken.
            CBasePacket* p = m_bParametric ? (s.latched ? s.latched->Copy() : nullptr) : s.link->GetPacketCopyAndRelease();
            if (!p)
                Report("Process", "packets[j]");
            else
                packets.push_back(p);
        }
        did = true;
        // Build takes ownership of every packet; an empty list, possible only when no packet could
        // be obtained, produces nothing.
        if (!packets.empty()) m_pending = Build(packets);
    }
    // On failure the packet stays pending and is retried on the next Step; on success it is not
    // deleted here.
    if (m_pending && out && TrySend(m_pending, out) == 0) {
        m_pending = nullptr;
        did = true;
    }
    return did;
}

CBasePacket* TColumnar::Build(std::vector<CBasePacket*>& packets)
{
    auto all = [&](auto test) { return std::all_of(packets.begin(), packets.end(), test); };
    auto drop = [&] {
        for (CBasePacket* p : packets) delete p;
        packets.clear();
    };
    const bool matrices = all([](CBasePacket* p) { return dynamic_cast<CDoubleMatrix*>(p) != nullptr; });
    // In merge mode any non-matrix input drops the whole set, so no partial merge is sent.
    if (m_bMerging && !matrices) {
        Report("Process", "0", TrSarvena("Некорректный формат данных для слияния"));
        drop();
        return nullptr;
    }
    // All scalars become one vector, in the order of the linked inputs.
    if (all([](CBasePacket* p) { return dynamic_cast<CDoublePacket*>(p) != nullptr; })) {
        auto* v = new CDoubleVector(static_cast<int>(packets.size()));
        for (std::size_t i = 0; i < packets.size(); ++i) v->Data()[i] = static_cast<CDoublePacket*>(packets[i])->Value();
        drop();
        return v;
    }
    if (m_bMerging) return Merge(packets);
    // Vectors become columns and matrices are split into their columns, all in input order; each
    // emptied matrix is then deleted.
    if (all([](CBasePacket* p) { return dynamic_cast<CDoubleVector*>(p) || dynamic_cast<CDoubleMatrix*>(p); })) {
        auto* result = new CDoubleMatrix();
        auto append = [&](CDoubleVector* v) {
            if (result->InsertColumn(v) != 0) {
                Report("Process", "pMatrix->InsertColumn(pVec)==0");
                delete v;  // not taken: ours to free
            }
        };
        for (CBasePacket* p : packets) {
            if (auto* v = dynamic_cast<CDoubleVector*>(p)) {
                append(v);
                continue;
            }
            auto* m = static_cast<CDoubleMatrix*>(p);
            while (m->Cols() > 0) {
                CDoubleVector* column = m->RemoveColumn(0);
                if (!column) {
                    Report("Process", "(pVec = pMat->RemoveColumn(0))!=NULL");
                    break;
                }
                append(column);
            }
            delete m;
        }
        packets.clear();
        return result;
    }
    // Any other mix is wrapped whole in a structure; an element it refuses is deleted here.
    auto* structure = new CStructure();
    for (CBasePacket* p : packets) {
        if (structure->InsertElement(p) != 0) {
            Report("Process", "pStructure->InsertElement(packets[i])==0");
            delete p;
        }
    }
    packets.clear();
    return structure;
}

CBasePacket* TColumnar::Merge(std::vector<CBasePacket*>& packets)
{
    std::vector<std::unique_ptr<CDoubleMatrix>> owned;
    // unique_ptr ownership frees every input matrix on each return path, the early one included.
    for (CBasePacket* p : packets) owned.emplace_back(static_cast<CDoubleMatrix*>(p));
    packets.clear();
    std::vector<const CDoubleMatrix*> tables;
    for (const auto& m : owned) {
        // A table wider than two columns is reported but still merged on its first two columns.
        if (m->Cols() != 2) {
            Report("Process", "pMat->Cols() == 2", TrSarvena("Для слияния нужна таблица из двух столбцов (x, y)"));
            // Without a y column there is nothing to merge: the whole set is dropped, as a wrong format is.
            if (m->Cols() < 2) return nullptr;
        }
        tables.push_back(m.get());
    }
    std::size_t nanRows = 0;
    CDoubleMatrix* result = columnar::MergeTables(tables, nanRows);
    // NaN rows are reported by count only; the merged table is still returned.
    if (nanRows > 0)
        Report("Process", "!isnan(x)",
               TrSarvena("Строки с x = NaN не участвуют в слиянии") + std::string(": ") + std::to_string(nanRows));
    return result;
}
