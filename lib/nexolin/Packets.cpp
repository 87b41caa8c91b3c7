/*
 * Implements the packet classes. Each class gets a meta-class that is built on first use, and a
 * Copy made by its own copy constructor. CDataBlock and CDoubleVector hold their values directly.
 * CDoubleMatrix and CStructure own heap packets through raw pointers, deep-copy them in their copy
 * constructors and free them in Clear, which their destructors call. Insert methods take ownership
 * only on success and reject a pointer they already hold. Remove methods hand the pointer back
 * without freeing it.
 */
#include "Packets.h"

#include <Assert.h>

#include <algorithm>
#include <cstring>

// The meta object is a function-local static, made on the first Class() call and named by the
// stringized class name. Copy relies on the copy constructor, so a deep copy exists only where a
// class defines one, as the matrix and the structure do.
#define NEXOLIN_META_CLASS(cls)                                        \
    CMetaClass cls::Class()                                            \
    {                                                                  \
        static const CMetaClassTemplate<cls> meta(#cls);               \
        return CMetaClass(meta);                                       \
    }                                                                  \
    cls* cls::Copy() const { return new cls(*this); }

NEXOLIN_META_CLASS(CDataBlock)
NEXOLIN_META_CLASS(CDoublePacket)
NEXOLIN_META_CLASS(CDoubleVector)
NEXOLIN_META_CLASS(CDoubleVectorPart)
NEXOLIN_META_CLASS(CDoubleMatrix)
NEXOLIN_META_CLASS(CStringPacket)
NEXOLIN_META_CLASS(CStructure)

// ---- CDataBlock

CDataBlock::CDataBlock(const void* data, size_t size)
{
    // Goes through SetData, so a null pointer gives an empty block whatever size is passed.
    SetData(data, size);
}

CDataBlock::~CDataBlock() = default;

void CDataBlock::SetData(const void* data, size_t size)
{
    // A null source with a nonzero size becomes an empty block instead of a read through null.
    if (!data) size = 0;
    m_data.resize(size);
    // The copy is skipped for size 0, where the vector's data pointer may be null.
    if (size) std::memcpy(m_data.data(), data, size);
}

CDoublePacket::~CDoublePacket() = default;
CStringPacket::~CStringPacket() = default;
CDoubleVectorPart::~CDoubleVectorPart() = default;

// ---- CDoubleVector

CDoubleVector::~CDoubleVector() = default;

double CDoubleVector::GetValue(int index) const
{
    // SV_ASSERT reports the failed check and yields false; on a vector of 5 values, index 5 or -1
    // reads as 0.0.
    if (!SV_ASSERT(index >= 0 && index < Size(), "CDoubleVector", "GetValue")) return 0.0;
    return m_data[static_cast<size_t>(index)];
}

bool CDoubleVector::SetValue(int index, double value)
{
    // An out-of-range write changes nothing and returns false after the report.
    if (!SV_ASSERT(index >= 0 && index < Size(), "CDoubleVector", "SetValue")) return false;
    m_data[static_cast<size_t>(index)] = value;
    return true;
}

// ---- CDoubleMatrix

CDoubleMatrix::CDoubleMatrix(const CDoubleMatrix& other) : CBasePacket(other)
{
    m_columns.reserve(other.m_columns.size());
    // Copy is virtual, so a CDoubleVectorPart column is copied as a part, keeping its offset and
    // full size.
    for (const CDoubleVector* c : other.m_columns) m_columns.push_back(c->Copy());
}

CDoubleMatrix::~CDoubleMatrix()
{
    Clear();
}

void CDoubleMatrix::Clear()
{
    // Columns are owned, so each is deleted here; a column taken out by RemoveColumn is no longer
    // in the list and survives.
    for (CDoubleVector* c : m_columns) delete c;
    m_columns.clear();
}

int CDoubleMatrix::Rows() const
{
    if (m_columns.empty()) return 0;
    // Columns may differ in length: with columns of 4, 2 and 3 values, Rows() is 2.
    int rows = m_columns.front()->Size();
    for (const CDoubleVector* c : m_columns) rows = std::min(rows, c->Size());
    return rows;
}

void CDoubleMatrix::SetSize(int cols, int rows)
{
    // The old columns are always freed first; cols of 0 or less leaves an empty matrix, and rows
    // of 0 or less makes empty columns.
    Clear();
    if (cols <= 0) return;
    m_columns.reserve(static_cast<size_t>(cols));
    for (int i = 0; i < cols; ++i) m_columns.push_back(new CDoubleVector(rows));
}

double CDoubleMatrix::GetValue(int col, int row) const
{
    // Only the column is checked here; the row is checked by the column's own GetValue, which
    // reports and returns 0.0.
    if (!SV_ASSERT(col >= 0 && col < Cols(), "CDoubleMatrix", "GetValue")) return 0.0;
    return m_columns[static_cast<size_t>(col)]->GetValue(row);
}

bool CDoubleMatrix::SetValue(int col, int row, double value)
{
    // As in GetValue, a bad row is rejected by the column, which returns false.
    if (!SV_ASSERT(col >= 0 && col < Cols(), "CDoubleMatrix", "SetValue")) return false;
    return m_columns[static_cast<size_t>(col)]->SetValue(row, value);
}

int CDoubleMatrix::InsertColumn(CDoubleVector* vector, int position)
{
    // On any rejection the caller still owns the vector and must free it.
    if (!vector || !CAllocationChecker::Allocated(vector)) return SVA_ERROR;
    // -1 and Cols() both append: with 3 columns, positions -1 to 3 are accepted.
    if (position < -1 || position > Cols()) return SVA_ERROR;
    // Taking the same vector twice would free it twice.
    if (std::find(m_columns.begin(), m_columns.end(), vector) != m_columns.end()) return SVA_ERROR;
    if (position == -1)
        m_columns.push_back(vector);
    else
        m_columns.insert(m_columns.begin() + position, vector);
    return SVA_OK;
}

CDoubleVector* CDoubleMatrix::RemoveColumn(int index)
{
    // Ownership passes to the caller, who must delete the column; Clear will no longer see it.
    if (index < 0 || index >= Cols()) return nullptr;
    CDoubleVector* c = m_columns[static_cast<size_t>(index)];
    m_columns.erase(m_columns.begin() + index);
    return c;
}

CDoubleVector* CDoubleMatrix::GetColumn(int index) const
{
    if (index < 0 || index >= Cols()) return nullptr;
    return m_columns[static_cast<size_t>(index)];
}

// ---- CStructure

CStructure::CStructure(const CStructure& other) : CBasePacket(other)
{
    m_elements.reserve(other.m_elements.size());
    // Each element is copied through its virtual Copy, so nested structures and matrices are
    // deep-copied as well.
    for (const CBasePacket* e : other.m_elements) m_elements.push_back(e->Copy());
}

CStructure::~CStructure()
{
    Clear();
}

void CStructure::Clear()
{
    // Elements are owned; one taken out by RemoveElement is already off the list and is not
    // deleted.
    for (CBasePacket* e : m_elements) delete e;
    m_elements.clear();
}

namespace {
// True when `s` holds `p` at any depth.
bool Holds(const CStructure* s, const CBasePacket* p)
{
    // Depth-first search: compares each element by pointer and recurses into every nested
    // structure.
    for (int i = 0; i < s->Count(); ++i) {
        const CBasePacket* e = s->GetElement(i);
        if (e == p) return true;
        if (auto* inner = dynamic_cast<const CStructure*>(e); inner && Holds(inner, p)) return true;
    }
    return false;
}
}  // namespace

int CStructure::InsertElement(CBasePacket* packet, int position)
{
    // Null, the structure itself and a packet the allocation checker rejects are refused before
    // anything is searched.
    if (!packet || packet == this || !CAllocationChecker::Allocated(packet)) return SVA_ERROR;
    // A structure inside itself would be freed twice.
    if (auto* inner = dynamic_cast<const CStructure*>(packet); inner && Holds(inner, this)) return SVA_ERROR;
    // -1 appends and so does a position equal to Count().
    if (position < -1 || position > Count()) return SVA_ERROR;
    // Holds searches every level, so a packet already inside a nested structure is refused too;
    // otherwise two owners would delete it.
    if (Holds(this, packet)) return SVA_ERROR;
    if (position == -1)
        m_elements.push_back(packet);
    else
        m_elements.insert(m_elements.begin() + position, packet);
    return SVA_OK;
}

CBasePacket* CStructure::GetElement(int index) const
{
    if (index < 0 || index >= Count()) return nullptr;
    return m_elements[static_cast<size_t>(index)];
}

CBasePacket* CStructure::RemoveElement(int index)
{
    // The element is handed to the caller, who now owns and must delete it.
    if (index < 0 || index >= Count()) return nullptr;
    CBasePacket* e = m_elements[static_cast<size_t>(index)];
    m_elements.erase(m_elements.begin() + index);
    return e;
}
