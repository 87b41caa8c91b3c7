#include "TraceAssembler.h"

#include <BasePacket.h>
#include <Catalogue.h>
#include <FormatArgs.h>
#include <Packets.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

std::string Num(long long v)
{
    return std::to_string(v);
}

// Where the column lies in its sweep: a part says so itself, a plain vector is a whole sweep.
void PlaceOf(const CDoubleVector& v, int& offset, int& total)
{
    if (auto* part = dynamic_cast<const CDoubleVectorPart*>(&v)) {
        offset = part->Offset();
        total = part->FullSize();
    } else {
        offset = 0;
        total = v.Size();
    }
}

// Port 0's block of values is columns 1 to 4, port 1's 5 to 8.
constexpr int kPortValues = 4;

// The sweep's column `column` is one a piece of `pass` fills.
bool Fills(int pass, int column)
{
    return column == 0 || pass == 2 || (column >= 1 + kPortValues * pass && column <= kPortValues * (pass + 1));
}

// Pieces held past this many times the sweep's own numbers are folded into one copy: a sender that repeats
// chunks without ever completing a pass must not make the recorder hold its packets without end.
constexpr std::size_t kKeptSweeps = 4;

}  // namespace

bool ReadTraceChunk(const CBasePacket* packet, STraceChunk& chunk, std::string& why)
{
    if (!packet || !CAllocationChecker::Allocated(packet)) {
        why = TrSarvena("повреждённый пакет");
        return false;
    }
    chunk.columns.clear();
    chunk.pointNumbers = false;
    if (auto* m = dynamic_cast<const CDoubleMatrix*>(packet)) {
        if (m->Cols() < 2) {
            why = TrSarvena("в матрице нет столбцов значений");
            return false;
        }
        for (int i = 0; i < m->Cols(); ++i) {
            const CDoubleVector* c = m->GetColumn(i);
            if (!c || !CAllocationChecker::Allocated(c)) {
                why = FormatArgs(TrSarvena("повреждён столбец %0 матрицы"), Num(i).c_str());
                return false;
            }
            chunk.columns.push_back(c);
        }
    } else if (auto* v = dynamic_cast<const CDoubleVector*>(packet)) {
        chunk.columns.push_back(v);
        chunk.pointNumbers = true;
    } else {
        why = FormatArgs(TrSarvena("пакет класса %0 не содержит развёртки"), packet->GetMetaClass().ClassName());
        return false;
    }

    const CDoubleVector& first = *chunk.columns.front();
    chunk.count = first.Size();
    PlaceOf(first, chunk.offset, chunk.total);
    for (std::size_t i = 1; i < chunk.columns.size(); ++i) {
        int offset = 0, total = 0;
        PlaceOf(*chunk.columns[i], offset, total);
        if (chunk.columns[i]->Size() != chunk.count || offset != chunk.offset || total != chunk.total) {
            why = FormatArgs(TrSarvena("столбцы матрицы описывают разные части развёртки (столбец %0)"),
                             Num(static_cast<long long>(i)).c_str());
            return false;
        }
    }
    if (chunk.count <= 0) {
        why = TrSarvena("пустая часть развёртки");
        return false;
    }
    // Compared in 64 bits: offset + count of a damaged part may overflow an int.
    if (chunk.total <= 0 || chunk.offset < 0 ||
        static_cast<long long>(chunk.offset) + chunk.count > static_cast<long long>(chunk.total)) {
        why = FormatArgs(TrSarvena("часть развёртки выходит за её пределы (смещение %0, точек %1, всего %2)"),
                         Num(chunk.offset).c_str(), Num(chunk.count).c_str(), Num(chunk.total).c_str());
        return false;
    }
    const std::size_t columns = chunk.columns.size() + (chunk.pointNumbers ? 1 : 0);
    if (static_cast<std::size_t>(chunk.total) > CTraceAssembler::kMaxValues / columns) {
        why = FormatArgs(TrSarvena("развёртка слишком велика (%0 точек)"), Num(chunk.total).c_str());
        return false;
    }
    return true;
}

STrace STraceParts::Compose() const
{
    STrace t;
    t.pointNumbers = pointNumbers;
    if (total <= 0) return t;
    if (base) {
        t.columns = base->columns;
    } else {
        t.columns.assign(static_cast<std::size_t>(columns), std::vector<double>(std::size_t(total), fill));
        for (int p = 0; p < total; ++p) t.columns[0][std::size_t(p)] = pointNumbers ? p : 0.0;
    }
    for (const STracePiece& piece : pieces) {
        // Read and checked when it was taken; it has not changed since.
        const auto* matrix = dynamic_cast<const CDoubleMatrix*>(piece.packet.get());
        const int n = matrix ? matrix->Cols() : 1;
        for (int c = 0; c < n; ++c) {
            const int column = c + piece.firstColumn;
            if (!Fills(piece.pass, column)) continue;
            const double* src =
                matrix ? matrix->GetColumn(c)->Data() : static_cast<const CDoubleVector*>(piece.packet.get())->Data();
            std::copy(src, src + piece.count, t.columns[std::size_t(column)].begin() + piece.offset);
        }
    }
    return t;
}

void CTraceAssembler::Start(SPass& pass, std::uint64_t seq)
{
    pass.started = true;
    pass.filled = 0;
    pass.startSeq = seq;
}

// Marks a chunk's points as arrived; the number of them that had not arrived before. A pass that comes in
// one chunk, the usual case, marks nothing point by point.
int CTraceAssembler::Mark(SPass& pass, int total, int offset, int count)
{
    if (pass.filled == total) return 0;
    if (pass.filled == 0 && offset == 0 && count == total) return count;
    if (pass.filled == 0) pass.have.assign(std::size_t(total), 0);
    int added = 0;
    for (int j = 0; j < count; ++j) {
        char& h = pass.have[std::size_t(offset + j)];
        if (!h) {
            h = 1;
            ++added;
        }
    }
    return added;
}

void CTraceAssembler::Keep(std::shared_ptr<const CBasePacket> packet, const STraceChunk& chunk, int pass)
{
    STracePiece piece;
    piece.packet = std::move(packet);
    piece.firstColumn = chunk.pointNumbers ? 1 : 0;
    piece.offset = chunk.offset;
    piece.count = chunk.count;
    piece.pass = pass;
    piece.seq = m_seq++;
    m_keptValues += std::size_t(chunk.count) * chunk.columns.size();
    m_parts.pieces.push_back(std::move(piece));
}

void CTraceAssembler::Forget(int pass)
{
    if (pass >= 0) {
        // The pass just completed: its pieces since its start lie over every point of its columns, so the
        // earlier pieces that fill no other column are covered.
        const std::uint64_t start = m_passes[pass].startSeq;
        auto& pieces = m_parts.pieces;
        auto covered = [&](const STracePiece& p) {
            if (p.seq >= start || (pass != 2 && p.pass != pass)) return false;
            m_keptValues -= std::size_t(p.count) * std::size_t(m_parts.columns - p.firstColumn);
            return true;
        };
        pieces.erase(std::remove_if(pieces.begin(), pieces.end(), covered), pieces.end());
        if (pass == 2 && m_baseSeq <= start) m_parts.base.reset();
    }
    const std::size_t own = std::size_t(m_parts.total) * std::size_t(m_parts.columns);
    if (m_keptValues > kKeptSweeps * own) {
        m_parts.base = std::make_shared<const STrace>(m_parts.Compose());
        m_parts.pieces.clear();
        m_keptValues = 0;
        m_baseSeq = m_seq;
    }
}

CTraceAssembler::EResult CTraceAssembler::Add(std::shared_ptr<const CBasePacket> packet, std::string& why,
                                              std::string& dropped)
{
    why.clear();
    dropped.clear();
    STraceChunk& chunk = m_chunk;  // its list of columns keeps its room from chunk to chunk
    if (!ReadTraceChunk(packet.get(), chunk, why)) return Refused;
    if (m_byPort) Clear();  // a sweep put together by port is not continued without ports

    const int columns = static_cast<int>(chunk.columns.size()) + (chunk.pointNumbers ? 1 : 0);
    SPass& sweep = m_passes[2];
    if (chunk.offset == 0) {
        // Every pass of the device starts at point 0: what is still missing of the last one never comes.
        if (m_assembling && m_filled < m_total)
            dropped = FormatArgs(TrSarvena("неполная развёртка отброшена: пришло %0 из %1 точек"),
                                 Num(m_filled).c_str(), Num(m_total).c_str());
        m_parts = STraceParts();
        m_parts.total = chunk.total;
        m_parts.columns = columns;
        m_parts.pointNumbers = chunk.pointNumbers;
        m_keptValues = 0;
        m_total = chunk.total;
        m_filled = 0;
        m_assembling = true;
        m_complete = false;
        Start(sweep, m_seq);
    } else if (!m_assembling) {
        why = FormatArgs(TrSarvena("часть развёртки без её начала (смещение %0)"), Num(chunk.offset).c_str());
        return Refused;
    } else if (chunk.total != m_total || columns != m_parts.columns || chunk.pointNumbers != m_parts.pointNumbers) {
        why = FormatArgs(TrSarvena("часть другой развёртки (всего %0 точек, столбцов %1; ожидалось %2 и %3)"),
                         Num(chunk.total).c_str(), Num(columns).c_str(), Num(m_total).c_str(),
                         Num(m_parts.columns).c_str());
        return Refused;
    }

    Keep(std::move(packet), chunk, 2);
    sweep.filled += Mark(sweep, m_total, chunk.offset, chunk.count);
    m_filled = sweep.filled;
    Forget(-1);
    if (m_filled < m_total) return Partial;
    m_complete = true;
    return Complete;
}

CTraceAssembler::EResult CTraceAssembler::AddOfPort(std::shared_ptr<const CBasePacket> packet, int port,
                                                    std::string& why, std::string& dropped)
{
    why.clear();
    dropped.clear();
    STraceChunk& chunk = m_chunk;  // its list of columns keeps its room from chunk to chunk
    if (!ReadTraceChunk(packet.get(), chunk, why)) return Refused;
    const int columns = static_cast<int>(chunk.columns.size()) + (chunk.pointNumbers ? 1 : 0);
    // A matrix without the port's block is taken whole.
    const int pass = (port == 0 || port == 1) && columns >= 1 + kPortValues * (port + 1) ? port : 2;
    m_complete = false;
    if (!m_byPort || chunk.total != m_total || columns != m_parts.columns || chunk.pointNumbers != m_parts.pointNumbers) {
        if (chunk.offset != 0) {
            why = FormatArgs(TrSarvena("часть развёртки без её начала (смещение %0)"), Num(chunk.offset).c_str());
            return Refused;
        }
        Clear();
        m_byPort = true;
        m_total = chunk.total;
        m_parts.total = chunk.total;
        m_parts.columns = columns;
        m_parts.pointNumbers = chunk.pointNumbers;
        m_parts.fill = std::nan("");
    }
    SPass& s = m_passes[pass];
    if (chunk.offset == 0) {
        if (s.filled > 0 && s.filled < m_total)
            dropped = FormatArgs(TrSarvena("неполная развёртка отброшена: пришло %0 из %1 точек"),
                                 Num(s.filled).c_str(), Num(m_total).c_str());
        Start(s, m_seq);
    } else if (!s.started) {
        why = FormatArgs(TrSarvena("часть развёртки без её начала (смещение %0)"), Num(chunk.offset).c_str());
        return Refused;
    }
    Keep(std::move(packet), chunk, pass);
    s.filled += Mark(s, m_total, chunk.offset, chunk.count);
    m_assembling = s.filled < m_total;
    m_filled = s.filled;
    Forget(m_assembling ? -1 : pass);
    if (m_assembling) return Partial;
    m_complete = true;
    return Complete;
}

STraceParts CTraceAssembler::Take()
{
    STraceParts t;
    if (m_byPort) {
        if (m_complete) t = m_parts;
        m_complete = false;
        return t;
    }
    if (m_complete) t = std::move(m_parts);
    Clear();
    return t;
}

void CTraceAssembler::Clear()
{
    m_byPort = false;
    for (SPass& p : m_passes) p = SPass();
    m_assembling = false;
    m_complete = false;
    m_total = 0;
    m_filled = 0;
    m_parts = STraceParts();
    m_keptValues = 0;
    m_baseSeq = 0;
}
