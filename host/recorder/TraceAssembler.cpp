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

// Marks the points of a chunk as arrived; the number of them that had not arrived before. A chunk that is a
// whole sweep, the usual case, is marked at once.
int MarkArrived(std::vector<char>& have, int filled, int offset, int count)
{
    if (filled == 0 && offset == 0 && static_cast<std::size_t>(count) == have.size()) {
        std::fill(have.begin(), have.end(), char(1));
        return count;
    }
    int added = 0;
    for (int j = 0; j < count; ++j) {
        char& h = have[std::size_t(offset + j)];
        if (!h) {
            h = 1;
            ++added;
        }
    }
    return added;
}

}  // namespace

bool ReadTraceChunk(const CBasePacket* packet, STraceChunk& chunk, std::string& why)
{
    if (!packet || !CAllocationChecker::Allocated(packet)) {
        why = TrSarvena("повреждённый пакет");
        return false;
    }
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

CTraceAssembler::EResult CTraceAssembler::Add(const CBasePacket* packet, std::string& why, std::string& dropped)
{
    why.clear();
    dropped.clear();
    STraceChunk chunk;
    if (!ReadTraceChunk(packet, chunk, why)) return Refused;
    if (m_byPort) Clear();  // a sweep put together by port is not continued without ports

    const int columns = static_cast<int>(chunk.columns.size()) + (chunk.pointNumbers ? 1 : 0);
    if (chunk.offset == 0) {
        // Every pass of the device starts at point 0: what is still missing of the last one never comes.
        if (m_assembling && m_filled < m_total)
            dropped = FormatArgs(TrSarvena("неполная развёртка отброшена: пришло %0 из %1 точек"),
                                 Num(m_filled).c_str(), Num(m_total).c_str());
        m_trace = STrace();
        m_trace.pointNumbers = chunk.pointNumbers;
        m_trace.columns.assign(static_cast<std::size_t>(columns), std::vector<double>(std::size_t(chunk.total), 0.0));
        if (chunk.pointNumbers)
            for (int p = 0; p < chunk.total; ++p) m_trace.columns[0][std::size_t(p)] = p;
        m_have.assign(std::size_t(chunk.total), 0);
        m_total = chunk.total;
        m_filled = 0;
        m_assembling = true;
        m_complete = false;
    } else if (!m_assembling) {
        why = FormatArgs(TrSarvena("часть развёртки без её начала (смещение %0)"), Num(chunk.offset).c_str());
        return Refused;
    } else if (chunk.total != m_total || columns != static_cast<int>(m_trace.columns.size()) ||
               chunk.pointNumbers != m_trace.pointNumbers) {
        why = FormatArgs(TrSarvena("часть другой развёртки (всего %0 точек, столбцов %1; ожидалось %2 и %3)"),
                         Num(chunk.total).c_str(), Num(columns).c_str(), Num(m_total).c_str(),
                         Num(static_cast<long long>(m_trace.columns.size())).c_str());
        return Refused;
    }

    const int firstColumn = chunk.pointNumbers ? 1 : 0;
    for (std::size_t c = 0; c < chunk.columns.size(); ++c) {
        const double* src = chunk.columns[c]->Data();
        std::vector<double>& dst = m_trace.columns[c + std::size_t(firstColumn)];
        std::copy(src, src + chunk.count, dst.begin() + chunk.offset);
    }
    m_filled += MarkArrived(m_have, m_filled, chunk.offset, chunk.count);
    if (m_filled < m_total) return Partial;
    m_complete = true;
    return Complete;
}

CTraceAssembler::EResult CTraceAssembler::AddOfPort(const CBasePacket* packet, int port, std::string& why,
                                                    std::string& dropped)
{
    why.clear();
    dropped.clear();
    STraceChunk chunk;
    if (!ReadTraceChunk(packet, chunk, why)) return Refused;
    const int columns = static_cast<int>(chunk.columns.size()) + (chunk.pointNumbers ? 1 : 0);
    // Port 0's block is columns 1 to 4, port 1's 5 to 8; a matrix without that block is taken whole.
    constexpr int kPortValues = 4;
    const int pass = (port == 0 || port == 1) && columns >= 1 + kPortValues * (port + 1) ? port : 2;
    m_complete = false;
    if (!m_byPort || chunk.total != m_total || columns != static_cast<int>(m_trace.columns.size()) ||
        chunk.pointNumbers != m_trace.pointNumbers) {
        if (chunk.offset != 0) {
            why = FormatArgs(TrSarvena("часть развёртки без её начала (смещение %0)"), Num(chunk.offset).c_str());
            return Refused;
        }
        Clear();
        m_byPort = true;
        m_total = chunk.total;
        m_trace.pointNumbers = chunk.pointNumbers;
        m_trace.columns.assign(static_cast<std::size_t>(columns),
                               std::vector<double>(std::size_t(chunk.total), std::nan("")));
        for (int p = 0; p < chunk.total; ++p) m_trace.columns[0][std::size_t(p)] = chunk.pointNumbers ? p : 0.0;
    }
    std::vector<char>& have = m_portHave[pass];
    int& filled = m_portFilled[pass];
    if (chunk.offset == 0) {
        if (filled > 0 && filled < m_total)
            dropped = FormatArgs(TrSarvena("неполная развёртка отброшена: пришло %0 из %1 точек"),
                                 Num(filled).c_str(), Num(m_total).c_str());
        have.assign(std::size_t(m_total), 0);
        filled = 0;
    } else if (have.size() != std::size_t(m_total)) {
        why = FormatArgs(TrSarvena("часть развёртки без её начала (смещение %0)"), Num(chunk.offset).c_str());
        return Refused;
    }
    const int firstColumn = chunk.pointNumbers ? 1 : 0;
    for (std::size_t c = 0; c < chunk.columns.size(); ++c) {
        const int column = static_cast<int>(c) + firstColumn;
        const bool own = column == 0 || pass == 2 ||
                         (column >= 1 + kPortValues * pass && column <= kPortValues * (pass + 1));
        if (!own) continue;
        const double* src = chunk.columns[c]->Data();
        std::vector<double>& dst = m_trace.columns[std::size_t(column)];
        std::copy(src, src + chunk.count, dst.begin() + chunk.offset);
    }
    filled += MarkArrived(have, filled, chunk.offset, chunk.count);
    m_assembling = filled < m_total;
    m_filled = filled;
    if (filled < m_total) return Partial;
    m_complete = true;
    return Complete;
}

STrace CTraceAssembler::Take()
{
    STrace t;
    if (m_byPort) {
        if (m_complete) t = m_trace;
        m_complete = false;
        return t;
    }
    if (m_complete) t = std::move(m_trace);
    Clear();
    return t;
}

void CTraceAssembler::Clear()
{
    m_byPort = false;
    for (int k = 0; k < 3; ++k) {
        m_portHave[k].clear();
        m_portFilled[k] = 0;
    }
    m_assembling = false;
    m_complete = false;
    m_total = 0;
    m_filled = 0;
    m_have.clear();
    m_trace = STrace();
}
