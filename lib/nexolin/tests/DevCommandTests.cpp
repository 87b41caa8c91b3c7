/*
 * Google Test checks of CDevCommand and CDevParameter: where head fields sit in the bytes, what
 * the constructors set, how values round-trip for each element size and kind, two fields packed
 * into one value, the refusal of packets whose lengths or element kinds do not fit, and the
 * readers of run answers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "DevCommand.h"
#include "DeviceIDs.h"

TEST(DevCommand, HeadOffsetsAndConstructors)
{
    // (command, status, 8-bit word, FlagA, run word, last word) and the form with the leading word.
    CDevCommand run(MI_RUN, 0, 2, 0x80, 0x1234567u, 0);
    const uint8_t* h = run.HeadBytes();
    // The command sits in head bytes 2 and 3, low byte first.
    EXPECT_EQ(h[2] | (h[3] << 8), MI_RUN);
    EXPECT_EQ(h[8], 0x80);
    EXPECT_EQ(h[7], 2);
    uint32_t word12;
    // memcpy reads the run word at byte 12 without an unaligned access.
    std::memcpy(&word12, h + 12, 4);
    EXPECT_EQ(word12, 0x1234567u);

    CDevCommand full(0, MI_RUN, -5, 2, 0x41, 7, 9);
    EXPECT_EQ(full.Command(), MI_RUN);
    EXPECT_EQ(full.Status(), -5);
    EXPECT_EQ(full.Head()->FlagA, 0x41);
    EXPECT_EQ(full.Head()->RunWord, 7u);
    EXPECT_EQ(full.Head()->Word16, 9);

    full.Head()->Word10 = 100;
    full.HeadBytes()[9] = 0xA3;
    // Word10 is stored at byte 10, and Byte9's low nibble is byte 9's: 0xA3 gives 3.
    EXPECT_EQ(full.HeadBytes()[10], 100);
    EXPECT_EQ(full.Head()->Byte9 & 15, 3);
    full.SetStatus(-32766);
    EXPECT_EQ(full.Status(), -32766);
    full.Head()->RunWord = 0xFFFFFFFFu;
    // The run word is unsigned; all ones reads as -1 once cast to signed.
    EXPECT_EQ(static_cast<int32_t>(full.Head()->RunWord), -1);
    EXPECT_EQ(CDevCommand(MI_RESET).CheckStructure(), 0);
}

TEST(DevParameter, ValueRoundTrips)
{
    struct Case {
        int base, fract;
        double in, out;
    } cases[] = {
        {2, 0, 16, 16},
        {2, 0, 65535, -1},            // integers read back signed at the element's width
        {2, 0, -2, -2},
        {1, 0, 3.6, 4},               // integers round to the nearest
        {6, 0, 20e9, 20e9},           // six-byte frequencies in Hz
        {6, 0, -1e9, -1e9},
        {8, 0, 9.5e18, 9223372036854775807.0},  // saturated, never wrapped
        {4, 2, -10.25, -10.25},       // IEEE single
        {4, 2, 0.1, static_cast<double>(0.1f)},
        {8, 3, 1.0 / 3.0, 1.0 / 3.0}, // IEEE double (kind 3 as well)
        {2, 1, -10.5, -10.5},         // fixed point, one decimal
        {4, 0, std::nan(""), 0},
    };
    for (const Case& c : cases) {
        // Two values of the case's size and kind; only value 1 is written, so value 0 must stay 0.
        CDevParameter p(76, 2, c.base, c.fract, MI_SET);
        ASSERT_EQ(p.CheckStructure(), 0) << c.base << "/" << c.fract;
        EXPECT_TRUE(p.SetValue(1, c.in));
        // Exact equality: every expected value is exactly representable or built the same way
        // (0.1f widened to double).
        EXPECT_EQ(p.Value(1), c.out) << c.base << "/" << c.fract << " " << c.in;
        EXPECT_EQ(p.Value(0), 0.0);
        EXPECT_EQ(p.ElementSize(), c.base);
    }
}

TEST(DevParameter, FieldsSetValuesAndCopies)
{
    CDevParameter p(P_FREQUENCY, 6, 6, 0, MI_SET);
    EXPECT_EQ(p.ParameterID(), 0);
    EXPECT_EQ(p.Command(), MI_SET);
    EXPECT_EQ(p.ValuesCount(), 6);
    // Two bytes of parameter ID, then 6 values of 6 bytes: 38.
    EXPECT_EQ(p.BodyLength(), 2 + 6 * 6);
    p.SetValues(1e8, 20001, 1e5, 2e9, 5, 6);
    EXPECT_EQ(p.Value(0), 1e8);
    EXPECT_EQ(p.Value(3), 2e9);
    EXPECT_EQ(p.Value(5), 6);
    p.SetParameterID(P_RRS_FREQUENCY);
    EXPECT_EQ(p.ParameterID(), 56);
    EXPECT_EQ(p.Value(0), 1e8);  // the ID lives before the values

    CDevParameter get(P_IF, 0, 0, 0, MI_GET);
    EXPECT_EQ(get.ValuesCount(), 0);
    EXPECT_EQ(get.CheckStructure(), 0);
    EXPECT_EQ(get.Value(0), 0.0);
    // A parameter with no values refuses every write.
    EXPECT_FALSE(get.SetValue(0, 1.0));
}

TEST(DevParameter, PackedFieldsOfOneValue)
{
    // Two fields sharing value 0: 5 in the low nibble, 3 in the next one.
    CDevParameter p(8, 1, 4, 0, MI_SET);
    int32_t v = 0;
    v = (v & ~15) | 5;
    // 5 + 3 × 16 = 53, read back as 53.
    v = (v & ~240) | (3 * 16);
    p.SetValue(0, static_cast<double>(static_cast<uint32_t>(v)));
    EXPECT_EQ(p.Value(0), 53);
    // 4026531840 is 0xF0000000, which reads back as -268435456 from a signed 32-bit element.
    p.SetValue(0, 4026531840.0);  // an unsigned 32-bit pattern comes back signed
    EXPECT_EQ(p.Value(0), -268435456.0);
}

TEST(DevParameter, DamagedPacketsAreRefusedAndNeverReadOutOfBounds)
{
    CDevParameter shortBody(3, 4, 2, 0, MI_SET);
    // 5 bytes: the 2-byte ID plus 3 bytes, so only one whole value is counted and reads past it
    // give 0.
    shortBody.SetBodyLength(5);  // room for 1.5 values of the 4 announced
    EXPECT_EQ(shortBody.CheckStructure(), DEV_STRUCT_SHORT_BODY);
    EXPECT_EQ(shortBody.ValuesCount(), 1);
    EXPECT_EQ(shortBody.Value(3), 0.0);
    EXPECT_FALSE(shortBody.SetValue(2, 1.0));

    CDevParameter noId(3, 1, 2, 0, MI_SET);
    // One byte cannot hold the ID, so it reads as -1 and no values are counted.
    noId.SetBodyLength(1);
    EXPECT_NE(noId.CheckStructure(), 0);
    EXPECT_EQ(noId.ParameterID(), -1);
    EXPECT_EQ(noId.ValuesCount(), 0);

    CDevParameter badKind(3, 2, 3, 20, MI_SET);  // three-byte floats do not exist
    EXPECT_EQ(badKind.CheckStructure(), DEV_STRUCT_BAD_ELEMENT);
    EXPECT_EQ(badKind.Value(0), 0.0);
    CDevParameter badSize(3, 2, 0, 0, MI_SET);
    EXPECT_EQ(badSize.CheckStructure(), DEV_STRUCT_BAD_ELEMENT);
    EXPECT_EQ(badSize.ValuesCount(), 0);

    CDevCommand answer(MI_RUN);
    answer.Head()->ElementSize = 4;
    answer.Head()->Count = 10;
    // 10 elements of 4 bytes need 40; 39 is one short.
    answer.SetBodyLength(39);
    EXPECT_EQ(answer.CheckStructure(), DEV_STRUCT_SHORT_BODY);
    EXPECT_EQ(answer.ReadComplexValue(36, 0, true, 4, 0), 0.0);  // would end past the body
    // A negative offset is refused the same way.
    EXPECT_EQ(answer.ReadComplexValue(-4, 0, true, 4, 0), 0.0);
    answer.SetBodyLength(40);
    EXPECT_EQ(answer.CheckStructure(), 0);
}

TEST(DevCommand, ReadersOfRunAnswers)
{
    CDevCommand a(MI_RUN);
    uint8_t body[16] = {};
    body[0] = 0xFE;  // -2 as a signed 16-bit element
    body[1] = 0xFF;
    float f = 1.25f;
    std::memcpy(body + 4, &f, 4);
    a.SetBody(body, sizeof body);
    a.Head()->ElementSize = 2;
    // Bytes FE FF, low byte first: -2 read as signed, 65534 as unsigned.
    EXPECT_EQ(a.ReadComplexValue(0, 0, true, 0, 0), -2.0);
    EXPECT_EQ(a.ReadComplexValue(0, 0, false, 0, 0), 65534.0);
    EXPECT_EQ(a.ReadComplexValue(4, 0, true, 4, 2), 1.25);
    // Both argument pairs here land on the float stored at byte 4.
    EXPECT_EQ(ReadOltFloatValue(a.Body(), 4, 0, 1, 3), 1.25);
    EXPECT_EQ(ReadOltFloatValue(a.Body(), 0, 1, 1, 3), 1.25);
    // A null body gives 0.
    EXPECT_EQ(ReadOltFloatValue(nullptr, 0, 0, 1, 3), 0.0);
}
