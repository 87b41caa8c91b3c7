#pragma once
// Device commands and device parameters: a fixed 24-byte head and a body of bytes.
//
// Head layout (little-endian, byte offsets):
//    0  u16  Reserved     first constructor word, 0 in practice; in the device plug-in's echo of a
//                         client's MI_RUN: the low 16 bits of that run's number; in its stop
//                         (MI_RESET) echoes and notices: the number of the last run
//    2  u16  Command      command code (MI_RESET 1, MI_SET 3, MI_GET 4, MI_RUN 6, ...)
//    4  i16  Status       0 success, 1 corrected, negative or above 20000: errors
//    6  u8   ElementSize  bytes per body element (a parameter's "base")
//    7  u8   Byte7        the constructor's 8-bit word
//    8  u8   FlagA        number of leading values before a second block or a list
//    9  u8   Byte9        low nibble: bytes of an element that carry no magnitude (device answers)
//   10  u16  Word10       sub-code of an answer (100 frequency range, 101 restart dependent reads; with
//                         status -32767 the device plug-in's reason for the refusal, DEV_REFUSAL_*)
//   12  u32  RunWord      run word of MI_RUN, or a sequence number
//   16  u16  Word16       the constructor's last 16-bit word
//   18  u8   ValueKind    0 integer; 2 and up with 4 or 8 bytes: IEEE floating point; otherwise
//                         a fixed-point integer with ValueKind decimal fraction digits
//   19  u8   Reserved2
//   20  u32  Count        number of elements the body holds (after a parameter's ID word)
// A parameter's body: its 16-bit parameter ID, then Count values of ElementSize bytes each.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "BasePacket.h"

#pragma pack(push, 1)
struct SDevCommandHead {
    uint16_t Reserved;
    uint16_t Command;
    int16_t Status;
    uint8_t ElementSize;
    uint8_t Byte7;
    uint8_t FlagA;
    uint8_t Byte9;
    uint16_t Word10;
    uint32_t RunWord;
    uint16_t Word16;
    uint8_t ValueKind;
    uint8_t Reserved2;
    uint32_t Count;
};
#pragma pack(pop)
static_assert(sizeof(SDevCommandHead) == 24, "device command head is 24 bytes");

// Results of CheckStructure.
enum : int {
    DEV_STRUCT_OK = 0,
    DEV_STRUCT_BAD_ELEMENT = -1,  // element size or value kind unknown
    DEV_STRUCT_SHORT_BODY = -2,   // the body holds fewer bytes than the head announces
};

class NEXOLIN_API CDevCommand : public CBasePacket {
public:
    static CMetaClass Class();
    CMetaClass GetMetaClass() const override { return Class(); }
    CDevCommand* Copy() const override;

    CDevCommand();
    // (command, status, 8-bit word, FlagA, run word, last 16-bit word)
    explicit CDevCommand(uint16_t command, int16_t status = 0, uint8_t byte7 = 0, uint8_t flagA = 0,
                         uint32_t runWord = 0, uint16_t word16 = 0);
    // (leading 16-bit word, command, status, 8-bit word, FlagA, run word, last 16-bit word)
    CDevCommand(uint16_t reserved, uint16_t command, int16_t status, uint8_t byte7, uint8_t flagA,
                uint32_t runWord, uint16_t word16);
    ~CDevCommand() override;

    SDevCommandHead* Head() { return &m_head; }
    const SDevCommandHead* Head() const { return &m_head; }
    // The head as bytes (offsets as documented above).
    uint8_t* HeadBytes() { return reinterpret_cast<uint8_t*>(&m_head); }
    const uint8_t* HeadBytes() const { return reinterpret_cast<const uint8_t*>(&m_head); }
    static constexpr size_t HeadLength() { return sizeof(SDevCommandHead); }

    int Command() const { return m_head.Command; }
    void SetCommand(int command) { m_head.Command = static_cast<uint16_t>(command); }
    int Status() const { return m_head.Status; }
    void SetStatus(int status) { m_head.Status = static_cast<int16_t>(status); }
    int ElementSize() const { return m_head.ElementSize; }

    uint8_t* Body() { return m_body.data(); }
    const uint8_t* Body() const { return m_body.data(); }
    int BodyLength() const { return static_cast<int>(m_body.size()); }
    // Replaces the body by a copy of the bytes; Count and ElementSize are the caller's to set.
    void SetBody(const void* data, size_t length);
    void SetBodyLength(size_t length) { m_body.resize(length, 0); }

    // 0 when the head and the body agree; a negative DEV_STRUCT_ code otherwise.
    virtual int CheckStructure() const;

    // Element `index` of `size` bytes (0: the packet's element size) starting at body byte `offset`,
    // decoded as `kind` (see the head layout; kind 0 reads a signed or unsigned integer). Out of the
    // body or an unknown format: 0.
    double ReadComplexValue(int offset, int index, bool isSigned, int size, int kind) const;

    // Number codec shared with CDevParameter: `size` bytes at `p` as `kind`.
    static double DecodeValue(const uint8_t* p, int size, int kind, bool isSigned = true);
    static void EncodeValue(uint8_t* p, int size, int kind, double value);
    static bool ValidFormat(int size, int kind);

protected:
    SDevCommandHead m_head;
    std::vector<uint8_t> m_body;
};

// The device's 32-bit float (IEEE binary32, little-endian) at data + offset + index × 4 × count.
// format 3 is the only one devices use; any other format gives 0. The caller keeps the read in bounds.
NEXOLIN_API double ReadOltFloatValue(const void* data, int offset, int index, int count, int format);

// A device command carrying one parameter: ID, count values of `base` bytes, of value kind `fract`.
class NEXOLIN_API CDevParameter : public CDevCommand {
public:
    static CMetaClass Class();
    CMetaClass GetMetaClass() const override { return Class(); }
    CDevParameter* Copy() const override;

    CDevParameter();
    // count values, all 0; command 3 (MI_SET) or 4 (MI_GET) in practice.
    CDevParameter(int id, int count, int base, int fract, int command);
    ~CDevParameter() override;

    // -1 when the body is too short to hold the ID.
    int ParameterID() const;
    void SetParameterID(int id);
    // The number of values that can be read safely (the announced count, or fewer for a damaged body).
    int ValuesCount() const;
    int ValueKind() const { return m_head.ValueKind; }
    // Value i as a number; 0 for an index outside the packet. Integers read as signed numbers of the
    // element's width.
    double Value(int index) const;
    // false for an index outside the packet. Integers are rounded to the nearest and saturated.
    bool SetValue(int index, double value);
    void SetValues(double v0);
    void SetValues(double v0, double v1);
    void SetValues(double v0, double v1, double v2, double v3);
    void SetValues(double v0, double v1, double v2, double v3, double v4, double v5);
    // Start of the values area (after the ID word); null when the body has none.
    uint8_t* ValuesData();
    // Resizes to count values (new ones 0).
    void SetValuesCount(int count);

    int CheckStructure() const override;
};
