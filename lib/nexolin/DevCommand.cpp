/*
 * Implements device command and parameter packets as a packed 24-byte head plus a byte-vector
 * body. One little-endian codec, DecodeValue and EncodeValue, turns body elements of 1 to 8 bytes
 * into doubles, as integers, fixed-point integers or IEEE floats chosen by element size and value
 * kind. ValidFormat gates every path into that codec. CDevParameter keeps its 16-bit ID in the
 * first two body bytes, and its accessors bound every index by what the body really holds.
 */
#include "DevCommand.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

// These pin the packed struct to the byte offsets given in the header's layout, so HeadBytes
// matches that layout.
static_assert(offsetof(SDevCommandHead, Command) == 2);
static_assert(offsetof(SDevCommandHead, Status) == 4);
static_assert(offsetof(SDevCommandHead, FlagA) == 8);
static_assert(offsetof(SDevCommandHead, Byte9) == 9);
static_assert(offsetof(SDevCommandHead, Word10) == 10);
static_assert(offsetof(SDevCommandHead, RunWord) == 12);
static_assert(offsetof(SDevCommandHead, Count) == 20);

namespace {
// For sizes other than 4 and 8, kinds 1 through this limit are fixed-point digits: size 2 with
// kind 2 reads raw 1234 as 12.34.
constexpr int kMaxFixedDigits = 9;
constexpr size_t kIdLength = 2;  // a parameter's body starts with its 16-bit ID

bool IsIeee(int size, int kind)
{
    return kind >= 2 && (size == 4 || size == 8);
}

double Pow10(int digits)
{
    double f = 1.0;
    for (int i = 0; i < digits; ++i) f *= 10.0;
    return f;
}

uint64_t LoadLE(const uint8_t* p, int size)
{
    uint64_t v = 0;
    // Builds the value from the last byte down, so the bytes 34 12 with size 2 give 0x1234.
    for (int i = size - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

void StoreLE(uint8_t* p, int size, uint64_t v)
{
    for (int i = 0; i < size; ++i) {
        p[i] = static_cast<uint8_t>(v & 0xff);
        v >>= 8;
    }
}

// Nearest integer, saturated to the signed 64-bit range; NaN gives 0.
int64_t ToInt64(double v)
{
    if (std::isnan(v)) return 0;
    // nearbyint follows the current rounding mode, which by default sends ties to even (2.5 gives
    // 2). The first literal's double value is 2^63, and casting that or anything larger to int64_t
    // is undefined, hence the saturation first.
    v = std::nearbyint(v);
    if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}
}  // namespace

CMetaClass CDevCommand::Class()
{
    static const CMetaClassTemplate<CDevCommand> meta("CDevCommand");
    return CMetaClass(meta);
}

CMetaClass CDevParameter::Class()
{
    static const CMetaClassTemplate<CDevParameter> meta("CDevParameter");
    return CMetaClass(meta);
}

CDevCommand* CDevCommand::Copy() const { return new CDevCommand(*this); }
CDevParameter* CDevParameter::Copy() const { return new CDevParameter(*this); }

CDevCommand::CDevCommand()
{
    std::memset(&m_head, 0, sizeof m_head);
}

CDevCommand::CDevCommand(uint16_t command, int16_t status, uint8_t byte7, uint8_t flagA, uint32_t runWord,
                         uint16_t word16)
    : CDevCommand(0, command, status, byte7, flagA, runWord, word16)
{
}

CDevCommand::CDevCommand(uint16_t reserved, uint16_t command, int16_t status, uint8_t byte7, uint8_t flagA,
                         uint32_t runWord, uint16_t word16)
    : CDevCommand()
{
    m_head.Reserved = reserved;
    m_head.Command = command;
    m_head.Status = status;
    m_head.Byte7 = byte7;
    m_head.FlagA = flagA;
    m_head.RunWord = runWord;
    m_head.Word16 = word16;
}

CDevCommand::~CDevCommand() = default;

void CDevCommand::SetBody(const void* data, size_t length)
{
    if (!data) length = 0;
    m_body.resize(length);
    if (length) std::memcpy(m_body.data(), data, length);
}

bool CDevCommand::ValidFormat(int size, int kind)
{
    if (size < 1 || size > 8 || kind < 0) return false;
    // With 4 or 8 bytes every kind from 2 up counts as IEEE; with any other size the kind must be
    // at most 9. So (8, 200) is valid, (2, 12) is not, and (4, 1) is fixed point with one digit.
    return kind == 0 || IsIeee(size, kind) || kind <= kMaxFixedDigits;
}

double CDevCommand::DecodeValue(const uint8_t* p, int size, int kind, bool isSigned)
{
    if (!p || !ValidFormat(size, kind)) return 0.0;
    if (IsIeee(size, kind)) {
        if (size == 4) {
            float f;
            uint32_t bits = static_cast<uint32_t>(LoadLE(p, 4));
            std::memcpy(&f, &bits, 4);
            return f;
        }
        double d;
        uint64_t bits = LoadLE(p, 8);
        std::memcpy(&d, &bits, 8);
        return d;
    }
    uint64_t raw = LoadLE(p, size);
    double v;
    // Sign extension for widths under 8 bytes: size 2 raw 0xFFFE has its top bit set, and the OR
    // fills bits 16 to 63, giving -2, or -0.02 with kind 2. Read unsigned, the same bytes give
    // 65534.
    if (isSigned && size < 8 && (raw >> (8 * size - 1)) & 1u)
        v = static_cast<double>(static_cast<int64_t>(raw | (~uint64_t{0} << (8 * size))));
    else if (isSigned && size == 8)
        v = static_cast<double>(static_cast<int64_t>(raw));
    else
        v = static_cast<double>(raw);
    return kind == 0 ? v : v / Pow10(kind);
}

void CDevCommand::EncodeValue(uint8_t* p, int size, int kind, double value)
{
    if (!p || !ValidFormat(size, kind)) return;
    if (IsIeee(size, kind)) {
        if (size == 4) {
            float f = static_cast<float>(value);
            uint32_t bits;
            std::memcpy(&bits, &f, 4);
            StoreLE(p, 4, bits);
        } else {
            uint64_t bits;
            std::memcpy(&bits, &value, 8);
            StoreLE(p, 8, bits);
        }
        return;
    }
    // Rounding after scaling turns 12.34 with kind 2 into 1234, even though the product is not
    // exact in binary. Only the 64-bit range saturates: 70000 stored into 2 bytes keeps its low
    // bits, 4464.
    if (kind != 0) value *= Pow10(kind);
    // Two's complement cut to the element's width: 65535 and -1 give the same two bytes.
    StoreLE(p, size, static_cast<uint64_t>(ToInt64(value)));
}

int CDevCommand::CheckStructure() const
{
    // An empty packet passes even with an unknown format, since none of its elements will ever be
    // read.
    if (m_head.Count == 0) return DEV_STRUCT_OK;
    if (!ValidFormat(m_head.ElementSize, m_head.ValueKind)) return DEV_STRUCT_BAD_ELEMENT;
    // The 64-bit product cannot overflow: Count 3 of size 4 needs 12 bytes, so a 10-byte body is
    // short.
    if (uint64_t{m_head.Count} * m_head.ElementSize > m_body.size()) return DEV_STRUCT_SHORT_BODY;
    return DEV_STRUCT_OK;
}

double CDevCommand::ReadComplexValue(int offset, int index, bool isSigned, int size, int kind) const
{
    // A size of 0 borrows the head's ElementSize; if that is also 0, the format check fails and
    // the result is 0.
    if (size == 0) size = m_head.ElementSize;
    if (offset < 0 || index < 0 || !ValidFormat(size, kind)) return 0.0;
    // Computed in 64 bits so that large offsets cannot wrap: offset 2, index 3, size 4 starts at
    // byte 14 and needs a body of at least 18 bytes.
    uint64_t at = static_cast<uint64_t>(offset) + static_cast<uint64_t>(index) * static_cast<uint64_t>(size);
    if (at + static_cast<uint64_t>(size) > m_body.size()) return 0.0;
    return DecodeValue(m_body.data() + at, size, kind, isSigned);
}

double ReadOltFloatValue(const void* data, int offset, int index, int count, int format)
{
    if (!data || format != 3 || offset < 0 || index < 0) return 0.0;
    if (count < 1) count = 1;
    // The stride is 4 × count bytes: offset 0, index 2, count 3 reads bytes 24 to 27, which size 4
    // with kind 2 decodes as a binary32.
    const uint8_t* p = static_cast<const uint8_t*>(data) + offset + static_cast<size_t>(index) * 4u * count;
    return CDevCommand::DecodeValue(p, 4, 2);
}

// ---- CDevParameter

CDevParameter::CDevParameter() : CDevParameter(0, 0, 0, 0, 0) {}

// The implicit CDevCommand() has already zeroed the head. ElementSize must be set before
// SetValuesCount, which sizes the body from it: id 5, count 2, base 4 gives a 10-byte body.
CDevParameter::CDevParameter(int id, int count, int base, int fract, int command)
{
    m_head.Command = static_cast<uint16_t>(command);
    m_head.ElementSize = static_cast<uint8_t>(base < 0 ? 0 : base > 255 ? 255 : base);
    m_head.ValueKind = static_cast<uint8_t>(fract < 0 ? 0 : fract > 255 ? 255 : fract);
    m_body.assign(kIdLength, 0);
    SetParameterID(id);
    SetValuesCount(count);
}

CDevParameter::~CDevParameter() = default;

int CDevParameter::ParameterID() const
{
    if (m_body.size() < kIdLength) return -1;
    return static_cast<int>(LoadLE(m_body.data(), 2));
}

void CDevParameter::SetParameterID(int id)
{
    // A short body is first grown to hold the ID, and only the low 16 bits are stored, so 65537
    // becomes 1.
    if (m_body.size() < kIdLength) m_body.resize(kIdLength, 0);
    StoreLE(m_body.data(), 2, static_cast<uint16_t>(id));
}

int CDevParameter::ValuesCount() const
{
    if (m_head.Count == 0 || m_head.ElementSize == 0 || m_body.size() < kIdLength) return 0;
    // The smaller of Count and what the body fits: Count 5, size 4 and a 14-byte body give 3.
    uint64_t fits = (m_body.size() - kIdLength) / m_head.ElementSize;
    return static_cast<int>(fits < m_head.Count ? fits : m_head.Count);
}

void CDevParameter::SetValuesCount(int count)
{
    if (count < 0) count = 0;
    m_head.Count = static_cast<uint32_t>(count);
    m_body.resize(kIdLength + static_cast<size_t>(count) * m_head.ElementSize, 0);
}

uint8_t* CDevParameter::ValuesData()
{
    return m_body.size() > kIdLength ? m_body.data() + kIdLength : nullptr;
}

double CDevParameter::Value(int index) const
{
    if (index < 0 || index >= ValuesCount()) return 0.0;
    const int size = m_head.ElementSize;
    return DecodeValue(m_body.data() + kIdLength + static_cast<size_t>(index) * size, size, m_head.ValueKind);
}

bool CDevParameter::SetValue(int index, double value)
{
    if (index < 0 || index >= ValuesCount()) return false;
    // Checked here because EncodeValue returns silently on a bad format, and false must report
    // that nothing was written.
    if (!ValidFormat(m_head.ElementSize, m_head.ValueKind)) return false;
    const int size = m_head.ElementSize;
    EncodeValue(m_body.data() + kIdLength + static_cast<size_t>(index) * size, size, m_head.ValueKind, value);
    return true;
}

void CDevParameter::SetValues(double v0)
{
    // An index beyond ValuesCount is skipped without notice, since SetValue's false is not passed
    // on.
    SetValue(0, v0);
}

void CDevParameter::SetValues(double v0, double v1)
{
    SetValue(0, v0);
    SetValue(1, v1);
}

void CDevParameter::SetValues(double v0, double v1, double v2, double v3)
{
    SetValues(v0, v1);
    SetValue(2, v2);
    SetValue(3, v3);
}

void CDevParameter::SetValues(double v0, double v1, double v2, double v3, double v4, double v5)
{
    SetValues(v0, v1, v2, v3);
    SetValue(4, v4);
    SetValue(5, v5);
}

int CDevParameter::CheckStructure() const
{
    // The ID is checked first, so a parameter with Count 0 still fails when its body cannot hold
    // the ID.
    if (m_body.size() < kIdLength) return DEV_STRUCT_SHORT_BODY;
    if (m_head.Count == 0) return DEV_STRUCT_OK;
    if (!ValidFormat(m_head.ElementSize, m_head.ValueKind)) return DEV_STRUCT_BAD_ELEMENT;
    if (kIdLength + uint64_t{m_head.Count} * m_head.ElementSize > m_body.size()) return DEV_STRUCT_SHORT_BODY;
    return DEV_STRUCT_OK;
}
