// Handles, objects, named texts, lists and tables of the kit library.
#include <algorithm>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "TestSupport.h"

namespace {

// Adds a standard, reads back its default record and changes only type and the two connector
// indexes, so every other field keeps its default. EXPECT rather than ASSERT lets the test go on;
// on failure the returned handle may be 0.
EbkHandle AddStandard(EbkHandle kit, int type, int connector1 = 0, int connector2 = -1)
{
    EbkHandle h = 0;
    EXPECT_EQ(EbkAddStandard(kit, &h), EBK_OK);
    StandardRecord r{};
    EXPECT_EQ(EbkGetStandardParams(h, &r), EBK_OK);
    r.type = type;
    r.connector1 = connector1;
    r.connector2 = connector2;
    EXPECT_EQ(EbkSetStandardParams(h, &r), EBK_OK);
    return h;
}

// Members in class order. An error code from the count is negative, so the loop does not run and
// the result is empty.
std::vector<EbkHandle> ClassStandards(EbkHandle hClass)
{
    std::vector<EbkHandle> out;
    int n = EbkGetClassStandardCount(hClass);
    for (int i = 0; i < n; ++i) {
        EbkHandle h = 0;
        EXPECT_EQ(EbkGetClassStandard(hClass, i, &h), EBK_OK);
        out.push_back(h);
    }
    return out;
}

}  // namespace

TEST(EtalonbankHandles, AreNonZeroUniqueAndNeverReused)
{
    std::set<EbkHandle> seen;
    EbkHandle staleKit = 0, staleStandard = 0, staleClass = 0;
    // Three kits in turn, each destroyed at the end of its round, so a later round could only
    // repeat a handle by reusing a freed one.
    for (int round = 0; round < 3; ++round) {
        CKit kit;
        ASSERT_EQ(kit.rc, EBK_OK);
        EbkHandle c, s, cal, cls;
        ASSERT_EQ(EbkAddConnector(kit.h, &c), EBK_OK);
        ASSERT_EQ(EbkAddStandard(kit.h, &s), EBK_OK);
        ASSERT_EQ(EbkAddCalibration(kit.h, &cal), EBK_OK);
        ASSERT_EQ(EbkAddClass(cal, &cls), EBK_OK);
        // Each of the five handles must be nonzero and unseen in this or any earlier round.
        for (EbkHandle h : {kit.h, c, s, cal, cls}) {
            EXPECT_NE(h, 0);
            EXPECT_TRUE(seen.insert(h).second) << "handle " << h << " issued twice";
        }
        // Kept past the scope so their kit is already gone when they are used below.
        staleKit = kit.h;
        staleStandard = s;
        staleClass = cls;
    }
    // The last kit is unloaded: none of its handles reaches anything any more.
    StandardRecord r;
    // A stale handle reports EBK_ERROR_INVALID_HANDLE, as 0 does, not EBK_ERROR_WRONG_HANDLE_TYPE.
    EXPECT_EQ(EbkGetStandardCount(staleKit), EBK_ERROR_INVALID_HANDLE);
    EXPECT_EQ(EbkGetStandardParams(staleStandard, &r), EBK_ERROR_INVALID_HANDLE);
    EXPECT_EQ(EbkGetClassStandardCount(staleClass), EBK_ERROR_INVALID_HANDLE);
    EXPECT_EQ(EbkUnloadKit(staleKit), EBK_ERROR_INVALID_HANDLE);
    EXPECT_EQ(EbkUnloadKit(0), EBK_ERROR_INVALID_HANDLE);
    EXPECT_EQ(EbkGetStandardCount(0), EBK_ERROR_INVALID_HANDLE);
}

TEST(EtalonbankHandles, DeletedObjectHandleIsStaleAndWrongKindIsRefused)
{
    CKit kit;
    EbkHandle s1 = AddStandard(kit.h, STANDARD_OPEN), s2 = AddStandard(kit.h, STANDARD_SHORT);
    EbkHandle cal, cls;
    ASSERT_EQ(EbkAddCalibration(kit.h, &cal), EBK_OK);
    ASSERT_EQ(EbkAddClass(cal, &cls), EBK_OK);
    // After deletion the handle stays dead even once a new standard is added; the new one gets
    // another number.
    ASSERT_EQ(EbkDeleteStandard(kit.h, s1), EBK_OK);
    StandardRecord r;
    EXPECT_EQ(EbkGetStandardParams(s1, &r), EBK_ERROR_INVALID_HANDLE);
    EbkHandle again = 0;
    ASSERT_EQ(EbkAddStandard(kit.h, &again), EBK_OK);
    EXPECT_NE(again, s1);
    EXPECT_EQ(EbkGetStandardParams(s1, &r), EBK_ERROR_INVALID_HANDLE);

    // A live handle of the wrong kind: a standard where a connector or kit is expected, a class
    // where a calibration is expected, a calibration where a standard is expected.
    ConnectorRecord cr;
    EXPECT_EQ(EbkGetConnectorParams(s2, &cr), EBK_ERROR_WRONG_HANDLE_TYPE);
    EXPECT_EQ(EbkGetStandardCount(s2), EBK_ERROR_WRONG_HANDLE_TYPE);
    EXPECT_EQ(EbkGetClassCount(cls), EBK_ERROR_WRONG_HANDLE_TYPE);
    EXPECT_EQ(EbkAddClassStandard(cls, cal, -1), EBK_ERROR_WRONG_HANDLE_TYPE);

    // Deleting the calibration takes its classes with it, so their handles go stale.
    ASSERT_EQ(EbkDeleteCalibration(kit.h, cal), EBK_OK);
    EXPECT_EQ(EbkGetClassStandardCount(cls), EBK_ERROR_INVALID_HANDLE) << "classes go with their calibration";
}

TEST(EtalonbankHandles, ObjectsOfAnotherKitAreRefused)
{
    CKit a, b;
    EbkHandle sa = AddStandard(a.h, STANDARD_LOAD);
    EbkHandle ca, calB, clsB;
    ASSERT_EQ(EbkAddConnector(a.h, &ca), EBK_OK);
    ASSERT_EQ(EbkAddCalibration(b.h, &calB), EBK_OK);
    ASSERT_EQ(EbkAddClass(calB, &clsB), EBK_OK);
    // Handles of kit a passed with kit b are refused with EBK_ERROR_NOT_IN_KIT rather than acted
    // on.
    EXPECT_EQ(EbkDeleteStandard(b.h, sa), EBK_ERROR_NOT_IN_KIT);
    EXPECT_EQ(EbkDeleteConnector(b.h, ca), EBK_ERROR_NOT_IN_KIT);
    EXPECT_EQ(EbkAddClassStandard(clsB, sa, -1), EBK_ERROR_NOT_IN_KIT);
    // The refused delete left kit a's one standard in place.
    EXPECT_EQ(EbkGetStandardCount(a.h), 1);
}

TEST(EtalonbankHandles, NullPointersAndBadIndexesAreErrors)
{
    CKit kit;
    EbkHandle h = 0;
    EXPECT_EQ(EbkCreateKit(nullptr, L""), EBK_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(EbkAddStandard(kit.h, nullptr), EBK_ERROR_INVALID_ARGUMENT);
    // On an empty kit a valid pointer with index 0 or -1 is out of range.
    EXPECT_EQ(EbkGetStandard(kit.h, 0, &h), EBK_ERROR_INDEX_OUT_OF_RANGE);
    EXPECT_EQ(EbkGetStandard(kit.h, -1, &h), EBK_ERROR_INDEX_OUT_OF_RANGE);
    EbkHandle s = AddStandard(kit.h, STANDARD_OPEN);
    // With a valid index a null output pointer is refused with EBK_ERROR_INVALID_ARGUMENT.
    EXPECT_EQ(EbkGetStandard(kit.h, 0, nullptr), EBK_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(EbkGetStandardParams(s, nullptr), EBK_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(EbkGetInterpolatedDataValue(s, 1e9, nullptr), EBK_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(EbkGetDataSize(s, nullptr, nullptr), EBK_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(EbkGetParameter(s, nullptr, nullptr, 0), EBK_ERROR_INVALID_ARGUMENT);
    // The same call with a pointer succeeds and gives the standard just added.
    EXPECT_EQ(EbkGetStandard(kit.h, 0, &h), EBK_OK);
    EXPECT_EQ(h, s);
}

TEST(EtalonbankRecords, KeepEveryByteIncludingReserved)
{
    CKit kit;
    EbkHandle c, s;
    ASSERT_EQ(EbkAddConnector(kit.h, &c), EBK_OK);
    ASSERT_EQ(EbkAddStandard(kit.h, &s), EBK_OK);
    ConnectorRecord cr;
    // Whole records, padding and reserved bytes included, are filled with a pattern and compared
    // with memcmp after the round trip, so no byte may be normalised on the way.
    std::memset(&cr, 0xA5, sizeof cr);
    cr.gender = CONNECTOR_MALE;
    cr.width = 0.02286;
    StandardRecord sr;
    std::memset(&sr, 0x5A, sizeof sr);
    sr.type = STANDARD_THRU;
    sr.reserved[0] = 0x01, sr.reserved[3] = 0xFF;
    ASSERT_EQ(EbkSetConnectorParams(c, &cr), EBK_OK);
    ASSERT_EQ(EbkSetStandardParams(s, &sr), EBK_OK);
    ConnectorRecord cr2;
    StandardRecord sr2;
    ASSERT_EQ(EbkGetConnectorParams(c, &cr2), EBK_OK);
    ASSERT_EQ(EbkGetStandardParams(s, &sr2), EBK_OK);
    EXPECT_EQ(std::memcmp(&cr, &cr2, sizeof cr), 0);
    EXPECT_EQ(std::memcmp(&sr, &sr2, sizeof sr), 0);
}

TEST(EtalonbankRecords, NewObjectsHaveTheirDefaults)
{
    CKit kit;
    EbkHandle s, cal;
    ASSERT_EQ(EbkAddStandard(kit.h, &s), EBK_OK);
    StandardRecord r;
    ASSERT_EQ(EbkGetStandardParams(s, &r), EBK_OK);
    // Defaults of a bare standard; AddStandard above overrides connector1 to 0, so this checks
    // EbkAddStandard alone.
    EXPECT_EQ(r.Z0, 50.0);
    EXPECT_EQ(r.connector1, -1);
    EXPECT_EQ(r.ecalCode, -1);
    EXPECT_EQ(r.ecalPort, -1);
    int rows = -1, cols = -1;
    ASSERT_EQ(EbkGetDataSize(s, &rows, &cols), EBK_OK);
    EXPECT_EQ(rows, 0);
    EXPECT_EQ(cols, 0);
    ASSERT_EQ(EbkAddCalibration(kit.h, &cal), EBK_OK);
    // A new calibration starts as SOLT with no classes.
    EXPECT_EQ(Text(cal, L"family"), L"SOLT");
    EXPECT_EQ(EbkGetClassCount(cal), 0);
}

TEST(EtalonbankTexts, NamedTextsOfEveryObject)
{
    CKit kit;
    EbkHandle c, s, cal, cls;
    ASSERT_EQ(EbkAddConnector(kit.h, &c), EBK_OK);
    ASSERT_EQ(EbkAddStandard(kit.h, &s), EBK_OK);
    ASSERT_EQ(EbkAddCalibration(kit.h, &cal), EBK_OK);
    ASSERT_EQ(EbkAddClass(cal, &cls), EBK_OK);
    struct {
        EbkHandle h;
        const wchar_t* name;
        const wchar_t* value;
    } cases[] = {
        {kit.h, L"label", L"Набор 3,5 мм"}, {kit.h, L"description", L"Описание <&\"'>\nвторая строка\t."},
        {kit.h, L"sn", L"№ 0042"},          {c, L"type", L"3,5/SMA"},
        {c, L"media", L"coaxial"},          {s, L"label", L"КЗ"},
        {s, L"sn", L"S-1"},                 {cal, L"label", L"Основная"},
        {cal, L"family", L"TRL"},           {cls, L"label", L"Отражение 1"},
        {cls, L"type", L"transmission"},
    };
    for (const auto& t : cases) {
        ASSERT_EQ(EbkSetParameter(t.h, t.name, t.value), EBK_OK) << t.h;
        EXPECT_EQ(Text(t.h, t.name), t.value);
    }
    // The serial number answers to "sn" and "SN" alike; names are not case-sensitive.
    EXPECT_EQ(Text(kit.h, L"SN"), L"№ 0042");
    ASSERT_EQ(EbkSetParameter(kit.h, L"SN", L"77"), EBK_OK);
    EXPECT_EQ(Text(kit.h, L"sn"), L"77");
    EXPECT_EQ(Text(s, L"LABEL"), L"КЗ");

    wchar_t buf[256];
    // A name valid for one kind of object is unknown on another: no label on a connector, no media
    // on a standard.
    EXPECT_EQ(EbkGetParameter(c, L"label", buf, 256), EBK_ERROR_UNKNOWN_PARAMETER);
    EXPECT_EQ(EbkSetParameter(s, L"media", L"x"), EBK_ERROR_UNKNOWN_PARAMETER);
    // A number never issued as a handle is an invalid handle.
    EXPECT_EQ(EbkGetParameter(987654321, L"label", buf, 256), EBK_ERROR_INVALID_HANDLE);
}

TEST(EtalonbankTexts, LengthBufferAndEncodingLimits)
{
    CKit kit;
    // The longest accepted text, made of a letter that takes two bytes in UTF-8.
    std::wstring longest(EBK_MAX_TEXT_LENGTH, L'Ж');
    ASSERT_EQ(EbkSetParameter(kit.h, L"label", longest.c_str()), EBK_OK);
    EXPECT_EQ(Text(kit.h, L"label"), longest) << "255 characters fit a 256-character buffer";
    // One character more is refused and the stored label stays as it was.
    EXPECT_EQ(EbkSetParameter(kit.h, L"label", (longest + L"Ж").c_str()), EBK_ERROR_TEXT_TOO_LONG);
    EXPECT_EQ(Text(kit.h, L"label"), longest) << "a refused text changes nothing";

    // A buffer of 4 takes 3 characters and the zero; the cut text still comes back, with
    // EBK_ERROR_BUFFER_TOO_SMALL.
    wchar_t small[4];
    EXPECT_EQ(EbkGetParameter(kit.h, L"label", small, 4), EBK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(std::wstring(small), L"ЖЖЖ");

    // 0xD800 is a lone surrogate, not a character, so the text is refused; the empty text that
    // follows is accepted.
    const wchar_t surrogate[] = {L'a', static_cast<wchar_t>(0xD800), 0};
    EXPECT_EQ(EbkSetParameter(kit.h, L"label", surrogate), EBK_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(EbkSetParameter(kit.h, L"label", L""), EBK_OK);
    EXPECT_EQ(Text(kit.h, L"label"), L"");
}

TEST(EtalonbankTexts, ReferenceImpedanceIsANumber)
{
    CKit kit;
    // The kit's z0 is read and written as text; the default is 50.
    EXPECT_EQ(Text(kit.h, L"z0"), L"50");
    EXPECT_EQ(EbkSetParameter(kit.h, L"z0", L"75"), EBK_OK);
    EXPECT_EQ(Text(kit.h, L"z0"), L"75");
    // Zero, negative, non-numeric, infinite, NaN and a number followed by a unit are all refused,
    // and the value 75 survives them.
    for (const wchar_t* bad : {L"0", L"-50", L"abc", L"inf", L"nan", L"50 Ом"})
        EXPECT_EQ(EbkSetParameter(kit.h, L"z0", bad), EBK_ERROR_INVALID_ARGUMENT) << bad;
    EXPECT_EQ(Text(kit.h, L"z0"), L"75");
    // An empty text brings back the default of 50.
    EXPECT_EQ(EbkSetParameter(kit.h, L"z0", L""), EBK_OK);
    EXPECT_EQ(Text(kit.h, L"z0"), L"50");
}

TEST(EtalonbankLists, GendersConnectorTypesAndOthers)
{
    wchar_t buf[32];
    const wchar_t* genders[] = {L"female", L"male", L"nogender"};
    // Genders are looked up by ID in a fixed order; ID 3 is past the end.
    ASSERT_EQ(EbkGetStringCount(EBK_LIST_GENDERS), 3);
    for (int g = 0; g < 3; ++g) {
        ASSERT_EQ(EbkGetStringByID(EBK_LIST_GENDERS, g, buf, 32), EBK_OK);
        EXPECT_STREQ(buf, genders[g]);
    }
    EXPECT_EQ(EbkGetStringByID(EBK_LIST_GENDERS, 3, buf, 32), EBK_ERROR_INDEX_OUT_OF_RANGE);

    int n = EbkGetStringCount(EBK_LIST_CONNECTOR_TYPES);
    ASSERT_GT(n, 0);
    std::set<std::wstring> types;
    for (int i = 0; i < n; ++i) {
        // Connector types are looked up by position; the catalogue must not repeat an entry.
        ASSERT_EQ(EbkGetStringByIndex(EBK_LIST_CONNECTOR_TYPES, i, buf, 32), EBK_OK);
        EXPECT_TRUE(types.insert(buf).second) << "catalogue entries are distinct";
    }
    EXPECT_TRUE(types.count(L"3,5/SMA"));
    EXPECT_EQ(EbkGetStringCount(EBK_LIST_MEDIA), 3);
    // List IDs 0 and 99 are not lists, refused as invalid arguments.
    EXPECT_EQ(EbkGetStringCount(0), EBK_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(EbkGetStringByIndex(99, 0, buf, 32), EBK_ERROR_INVALID_ARGUMENT);
}

TEST(EtalonbankErrors, EveryCodeHasItsOwnText)
{
    std::set<std::wstring> texts;
    // Walks every value from EBK_OK down to EBK_ERROR_FILE_TOO_LARGE; each must have a nonempty
    // description unlike all the others.
    for (int code = EBK_OK; code >= EBK_ERROR_FILE_TOO_LARGE; --code) {
        wchar_t buf[100];
        ASSERT_EQ(EbkGetErrorDescription(code, buf, 100), EBK_OK);
        EXPECT_GT(std::wcslen(buf), 0u);
        EXPECT_TRUE(texts.insert(buf).second) << "code " << code;
    }
    wchar_t buf[100];
    // An unknown code still gets a description, and it contains the number.
    ASSERT_EQ(EbkGetErrorDescription(-12345, buf, 100), EBK_OK);
    EXPECT_NE(std::wstring(buf).find(L"-12345"), std::wstring::npos);
    wchar_t tiny[5];
    EXPECT_EQ(EbkGetErrorDescription(EBK_ERROR_BAD_FILE, tiny, 5), EBK_OK) << "a description is cut, not refused";
    // Five slots hold four characters and the zero.
    EXPECT_EQ(std::wcslen(tiny), 4u);
    EXPECT_EQ(EbkGetErrorDescription(EBK_OK, nullptr, 100), EBK_ERROR_INVALID_ARGUMENT);
}

TEST(EtalonbankObjects, DeletingAConnectorKeepsStandardsOnTheirConnectors)
{
    CKit kit;
    EbkHandle c[3];
    for (EbkHandle& h : c) ASSERT_EQ(EbkAddConnector(kit.h, &h), EBK_OK);
    EbkHandle onFirst = AddStandard(kit.h, STANDARD_OPEN, 0);
    EbkHandle onLast = AddStandard(kit.h, STANDARD_SHORT, 2);
    EbkHandle thru = AddStandard(kit.h, STANDARD_THRU, 1, 2);
    // Deleting the middle of three connectors: indexes below it stay, those above shift down by
    // one, and references to it become -1. Here 0 stays 0, 2 becomes 1, and the thru's 1 and 2
    // become -1 and 1.
    ASSERT_EQ(EbkDeleteConnector(kit.h, c[1]), EBK_OK);
    EXPECT_EQ(EbkGetConnectorCount(kit.h), 2);
    StandardRecord r;
    ASSERT_EQ(EbkGetStandardParams(onFirst, &r), EBK_OK);
    EXPECT_EQ(r.connector1, 0);
    ASSERT_EQ(EbkGetStandardParams(onLast, &r), EBK_OK);
    EXPECT_EQ(r.connector1, 1);
    ASSERT_EQ(EbkGetStandardParams(thru, &r), EBK_OK);
    EXPECT_EQ(r.connector1, -1);
    EXPECT_EQ(r.connector2, 1);
    // The kit's list shifts too, so position 1 now holds the third connector.
    EbkHandle second = 0;
    ASSERT_EQ(EbkGetConnector(kit.h, 1, &second), EBK_OK);
    EXPECT_EQ(second, c[2]);
}

TEST(EtalonbankObjects, DeletingAStandardRemovesItFromEveryClass)
{
    CKit kit;
    EbkHandle s1 = AddStandard(kit.h, STANDARD_OPEN), s2 = AddStandard(kit.h, STANDARD_SHORT);
    EbkHandle cal, cls1, cls2;
    ASSERT_EQ(EbkAddCalibration(kit.h, &cal), EBK_OK);
    ASSERT_EQ(EbkAddClass(cal, &cls1), EBK_OK);
    ASSERT_EQ(EbkAddClass(cal, &cls2), EBK_OK);
    ASSERT_EQ(EbkAddClassStandard(cls1, s1, -1), EBK_OK);
    ASSERT_EQ(EbkAddClassStandard(cls1, s2, -1), EBK_OK);
    ASSERT_EQ(EbkAddClassStandard(cls2, s1, -1), EBK_OK);
    // s1 leaves both classes; cls1 keeps s2, and cls2 becomes empty.
    ASSERT_EQ(EbkDeleteStandard(kit.h, s1), EBK_OK);
    EXPECT_EQ(ClassStandards(cls1), std::vector<EbkHandle>{s2});
    EXPECT_TRUE(ClassStandards(cls2).empty());
}

TEST(EtalonbankObjects, ClassMembersKeepOrderWithoutDuplicates)
{
    CKit kit;
    EbkHandle a = AddStandard(kit.h, STANDARD_OPEN), b = AddStandard(kit.h, STANDARD_SHORT),
              c = AddStandard(kit.h, STANDARD_LOAD);
    EbkHandle cal, cls;
    ASSERT_EQ(EbkAddCalibration(kit.h, &cal), EBK_OK);
    ASSERT_EQ(EbkAddClass(cal, &cls), EBK_OK);
    // Position -1 appends and an index inserts before that position: c gives [c], a gives [c, a],
    // b at 1 gives [c, b, a].
    ASSERT_EQ(EbkAddClassStandard(cls, c, -1), EBK_OK);
    ASSERT_EQ(EbkAddClassStandard(cls, a, -1), EBK_OK);
    ASSERT_EQ(EbkAddClassStandard(cls, b, 1), EBK_OK);
    EXPECT_EQ(ClassStandards(cls), (std::vector<EbkHandle>{c, b, a}));
    // A standard already in the class is refused, whatever the position.
    EXPECT_EQ(EbkAddClassStandard(cls, a, -1), EBK_ERROR_ALREADY_IN_CLASS);
    // Position 5 with three members is out of range; the new standard is still added to the kit
    // before the call fails.
    EXPECT_EQ(EbkAddClassStandard(cls, AddStandard(kit.h, 0), 5), EBK_ERROR_INDEX_OUT_OF_RANGE);
    ASSERT_EQ(EbkRemoveClassStandard(cls, b), EBK_OK);
    EXPECT_EQ(EbkRemoveClassStandard(cls, b), EBK_ERROR_NOT_IN_CLASS);
    EXPECT_EQ(ClassStandards(cls), (std::vector<EbkHandle>{c, a}));

    EbkHandle other;
    ASSERT_EQ(EbkAddCalibration(kit.h, &other), EBK_OK);
    // A class is deleted only through the calibration that owns it.
    EXPECT_EQ(EbkDeleteClass(other, cls), EBK_ERROR_NOT_IN_KIT);
    ASSERT_EQ(EbkDeleteClass(cal, cls), EBK_OK);
    EXPECT_EQ(EbkGetClassCount(cal), 0);
}

// Whether a standard is in a class is known however it got there (added, read from a file, generated) and
// forgotten however it left (removed, its class or calibration deleted); membership is per class.
TEST(EtalonbankObjects, ClassMembershipFollowsEveryWayInAndOut)
{
    const std::filesystem::path dir = TestFolder("membership");
    EbkHandle a, b, cal, cls, cls2;
    {
        CKit kit;
        a = AddStandard(kit.h, STANDARD_OPEN);
        b = AddStandard(kit.h, STANDARD_THRU);
        ASSERT_EQ(EbkAddCalibration(kit.h, &cal), EBK_OK);
        ASSERT_EQ(EbkAddClass(cal, &cls), EBK_OK);
        ASSERT_EQ(EbkAddClassStandard(cls, a, -1), EBK_OK);
        ASSERT_EQ(EbkAddClassStandard(cls, b, -1), EBK_OK);
        // The kit is saved and dropped, then loaded again; the old handles belonged to the dropped
        // kit, so every object is looked up anew by index.
        ASSERT_EQ(EbkSaveKitToFile(kit.h, (dir / "kit.okf").wstring().c_str()), EBK_OK);
    }
    CKit kit((dir / "kit.okf").wstring());
    ASSERT_EQ(kit.rc, EBK_OK);
    ASSERT_EQ(EbkGetStandard(kit.h, 0, &a), EBK_OK);
    ASSERT_EQ(EbkGetStandard(kit.h, 1, &b), EBK_OK);
    ASSERT_EQ(EbkGetCalibration(kit.h, 0, &cal), EBK_OK);
    ASSERT_EQ(EbkGetClass(cal, 0, &cls), EBK_OK);
    // Membership read from the file is checked before the position: b is refused though 0 is a
    // valid place.
    EXPECT_EQ(EbkAddClassStandard(cls, b, 0), EBK_ERROR_ALREADY_IN_CLASS) << "read from the file";
    ASSERT_EQ(EbkAddClass(cal, &cls2), EBK_OK);
    // The same standard may belong to several classes.
    EXPECT_EQ(EbkAddClassStandard(cls2, b, -1), EBK_OK) << "another class";
    ASSERT_EQ(EbkRemoveClassStandard(cls, a), EBK_OK);
    EXPECT_EQ(ClassStandards(cls), std::vector<EbkHandle>{b});
    // After removal the standard can join again, and goes to the end.
    EXPECT_EQ(EbkAddClassStandard(cls, a, -1), EBK_OK) << "removed, then added again";
    EXPECT_EQ(ClassStandards(cls), (std::vector<EbkHandle>{b, a}));
    EbkHandle copy;
    // The copy is a new standard in the same kit and belongs to no class.
    ASSERT_EQ(EbkCopyObjectToKit(a, kit.h, &copy), EBK_OK);
    EXPECT_EQ(EbkAddClassStandard(cls, copy, -1), EBK_OK) << "a copy is in no class";
    // Deleting cls2, which also held b, leaves b's membership in cls untouched: the first removal
    // succeeds and the second finds nothing.
    ASSERT_EQ(EbkDeleteClass(cal, cls2), EBK_OK);
    EXPECT_EQ(EbkRemoveClassStandard(cls, b), EBK_OK);
    EXPECT_EQ(EbkRemoveClassStandard(cls, b), EBK_ERROR_NOT_IN_CLASS);
    EbkHandle cal2, kept;
    ASSERT_EQ(EbkAddCalibration(kit.h, &cal2), EBK_OK);
    ASSERT_EQ(EbkAddClass(cal2, &kept), EBK_OK);
    ASSERT_EQ(EbkAddClassStandard(kept, a, -1), EBK_OK);
    // Deleting the first calibration, whose class also held a, must not clear a's membership in
    // the class of the other calibration.
    ASSERT_EQ(EbkDeleteCalibration(kit.h, cal), EBK_OK);
    EXPECT_EQ(EbkAddClassStandard(kept, a, -1), EBK_ERROR_ALREADY_IN_CLASS) << "a class of another calibration";
    EXPECT_EQ(EbkRemoveClassStandard(kept, a), EBK_OK);
    EXPECT_EQ(EbkRemoveClassStandard(kept, a), EBK_ERROR_NOT_IN_CLASS);
    ASSERT_EQ(EbkDeleteCalibration(kit.h, cal2), EBK_OK);

    // Generated calibrations know their members too.
    ASSERT_EQ(EbkGenerateCalibrations(kit.h, CALMODE_GUIDED), EBK_OK);
    ASSERT_GT(EbkGetCalibrationCount(kit.h), 0);
    EbkHandle generated, first, member;
    ASSERT_EQ(EbkGetCalibration(kit.h, 0, &generated), EBK_OK);
    ASSERT_EQ(EbkGetClass(generated, 0, &first), EBK_OK);
    // First member of the first class of the first generated calibration; removing it and adding
    // it back must both succeed.
    ASSERT_EQ(EbkGetClassStandard(first, 0, &member), EBK_OK);
    EXPECT_EQ(EbkAddClassStandard(first, member, -1), EBK_ERROR_ALREADY_IN_CLASS);
    EXPECT_EQ(EbkRemoveClassStandard(first, member), EBK_OK);
    EXPECT_EQ(EbkAddClassStandard(first, member, -1), EBK_OK);
}

TEST(EtalonbankObjects, MovingAStandardKeepsTheOthersInOrder)
{
    CKit kit;
    EbkHandle s[4];
    for (EbkHandle& h : s) h = AddStandard(kit.h, STANDARD_OPEN);
    const auto order = [&] {
        std::vector<EbkHandle> v;
        for (int i = 0; i < EbkGetStandardCount(kit.h); ++i) {
            EbkHandle h;
            EXPECT_EQ(EbkGetStandard(kit.h, i, &h), EBK_OK);
            v.push_back(h);
        }
        return v;
    };
    // Moving s[0] to 2: taken out it leaves [s1, s2, s3], put in at 2 it gives [s1, s2, s0, s3].
    // Moving s[3] to 0 then gives [s3, s1, s2, s0].
    ASSERT_EQ(EbkMoveStandard(kit.h, s[0], 2), EBK_OK);
    EXPECT_EQ(order(), (std::vector<EbkHandle>{s[1], s[2], s[0], s[3]}));
    ASSERT_EQ(EbkMoveStandard(kit.h, s[3], 0), EBK_OK);
    EXPECT_EQ(order(), (std::vector<EbkHandle>{s[3], s[1], s[2], s[0]}));
    // With four standards the highest target is 3.
    EXPECT_EQ(EbkMoveStandard(kit.h, s[3], 4), EBK_ERROR_INDEX_OUT_OF_RANGE);
    CKit other;
    // The standard must belong to the kit named in the call.
    EXPECT_EQ(EbkMoveStandard(other.h, s[3], 0), EBK_ERROR_NOT_IN_KIT);
}

TEST(EtalonbankObjects, CopyToAnotherKitTakesRecordTextsAndTable)
{
    CKit source, target;
    EbkHandle c, s;
    ASSERT_EQ(EbkAddConnector(source.h, &c), EBK_OK);
    ASSERT_EQ(EbkSetParameter(c, L"type", L"N"), EBK_OK);
    // Connector indexes 3 and 4 point past the source kit's one connector; the copy keeps them
    // unchanged.
    s = AddStandard(source.h, STANDARD_ARBITRARY, 3, 4);
    ASSERT_EQ(EbkSetParameter(s, L"label", L"Рассогласованная"), EBK_OK);
    // A 3 by 2 table with one nonzero cell, to show the table travels with the copy.
    ASSERT_EQ(EbkSetDataSize(s, 3, 2), EBK_OK);
    ASSERT_EQ(EbkSetDataValue(s, 0, 1, 2e9), EBK_OK);

    EbkHandle cc = 0, sc = 0;
    ASSERT_EQ(EbkCopyObjectToKit(c, target.h, &cc), EBK_OK);
    ASSERT_EQ(EbkCopyObjectToKit(s, target.h, &sc), EBK_OK);
    EXPECT_NE(sc, s);
    EXPECT_EQ(EbkGetConnectorCount(target.h), 1);
    EXPECT_EQ(Text(cc, L"type"), L"N");
    EXPECT_EQ(Text(sc, L"label"), L"Рассогласованная");
    StandardRecord r;
    ASSERT_EQ(EbkGetStandardParams(sc, &r), EBK_OK);
    EXPECT_EQ(r.connector1, 3) << "connector indexes are copied as they are";
    double f = 0;
    ASSERT_EQ(EbkGetDataValue(sc, 0, 1, &f), EBK_OK);
    EXPECT_EQ(f, 2e9);
    // The copy is independent of its source.
    ASSERT_EQ(EbkDeleteStandard(source.h, s), EBK_OK);
    EXPECT_EQ(Text(sc, L"label"), L"Рассогласованная");

    EbkHandle cal, copy;
    ASSERT_EQ(EbkAddCalibration(source.h, &cal), EBK_OK);
    // Calibrations cannot be copied, and the target must be a kit, so both calls are refused by
    // handle type.
    EXPECT_EQ(EbkCopyObjectToKit(cal, target.h, &copy), EBK_ERROR_WRONG_HANDLE_TYPE);
    EXPECT_EQ(EbkCopyObjectToKit(c, cal, &copy), EBK_ERROR_WRONG_HANDLE_TYPE);
}

TEST(EtalonbankTables, SizeValuesAndLimits)
{
    CKit kit;
    EbkHandle s = AddStandard(kit.h, STANDARD_ARBITRARY);
    ASSERT_EQ(EbkSetDataSize(s, 3, 4), EBK_OK);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) ASSERT_EQ(EbkSetDataValue(s, r, c, r * 10 + c), EBK_OK);
    // Growing keeps the cells that fit and zeroes the new ones.
    ASSERT_EQ(EbkSetDataSize(s, 9, 5), EBK_OK);
    double v = -1;
    ASSERT_EQ(EbkGetDataValue(s, 2, 3, &v), EBK_OK);
    EXPECT_EQ(v, 23);
    ASSERT_EQ(EbkGetDataValue(s, 8, 4, &v), EBK_OK);
    EXPECT_EQ(v, 0);
    // Rows run 0 to 8 and columns 0 to 4 after the resize; row 9, column 5 and row -1 are out of
    // range.
    EXPECT_EQ(EbkGetDataValue(s, 9, 0, &v), EBK_ERROR_INDEX_OUT_OF_RANGE);
    EXPECT_EQ(EbkSetDataValue(s, 0, 5, 1.0), EBK_ERROR_INDEX_OUT_OF_RANGE);
    EXPECT_EQ(EbkSetDataValue(s, -1, 0, 1.0), EBK_ERROR_INDEX_OUT_OF_RANGE);

    int rows, cols;
    EXPECT_EQ(EbkSetDataSize(s, EBK_MAX_TABLE_ROWS + 1, 1), EBK_ERROR_TABLE_TOO_LARGE);
    // Each side is within its own maximum here, yet the size is refused, so the limit also applies
    // to both sides together.
    EXPECT_EQ(EbkSetDataSize(s, EBK_MAX_TABLE_ROWS, EBK_MAX_TABLE_COLUMNS), EBK_ERROR_TABLE_TOO_LARGE);
    EXPECT_EQ(EbkSetDataSize(s, -1, 3), EBK_ERROR_INVALID_ARGUMENT);
    ASSERT_EQ(EbkGetDataSize(s, &rows, &cols), EBK_OK);
    // 905 stands for 9 rows by 5 columns, the size set before the refused calls.
    EXPECT_EQ(rows * 100 + cols, 905) << "refused sizes change nothing";

    // One side 0 is no table.
    ASSERT_EQ(EbkSetDataSize(s, 3, 0), EBK_OK);
    ASSERT_EQ(EbkGetDataSize(s, &rows, &cols), EBK_OK);
    EXPECT_EQ(rows, 0);
    EXPECT_EQ(cols, 0);
    EXPECT_EQ(EbkGetDataValue(s, 0, 0, &v), EBK_ERROR_INDEX_OUT_OF_RANGE);
}

TEST(EtalonbankGenerate, SoltAndResponseFromTheStandards)
{
    CKit kit;
    // open2 sits on connector 1 yet shares the open's reflection class, so classes group by
    // standard type here.
    EbkHandle open = AddStandard(kit.h, STANDARD_OPEN), shrt = AddStandard(kit.h, STANDARD_SHORT),
              load = AddStandard(kit.h, STANDARD_LOAD), thru = AddStandard(kit.h, STANDARD_THRU),
              open2 = AddStandard(kit.h, STANDARD_OPEN, 1);
    ASSERT_EQ(EbkGenerateCalibrations(kit.h, CALMODE_GUIDED), EBK_OK);
    ASSERT_EQ(EbkGetCalibrationCount(kit.h), 2);
    EbkHandle solt, resp;
    ASSERT_EQ(EbkGetCalibration(kit.h, 0, &solt), EBK_OK);
    ASSERT_EQ(EbkGetCalibration(kit.h, 1, &resp), EBK_OK);
    EXPECT_EQ(Text(solt, L"family"), L"SOLT");
    EXPECT_EQ(Text(resp, L"family"), L"Response");

    struct SExpect {
        const wchar_t* type;
        std::vector<EbkHandle> members;
    };
    const auto check = [](EbkHandle cal, const std::vector<SExpect>& expected) {
        ASSERT_EQ(EbkGetClassCount(cal), static_cast<int>(expected.size()));
        for (size_t i = 0; i < expected.size(); ++i) {
            EbkHandle cls;
            ASSERT_EQ(EbkGetClass(cal, static_cast<int>(i), &cls), EBK_OK);
            EXPECT_EQ(Text(cls, L"type"), expected[i].type) << i;
            EXPECT_EQ(ClassStandards(cls), expected[i].members) << i;
        }
    };
    // SOLT gets three reflection classes, an isolation class holding the load, and a transmission
    // class; Response has the same without isolation.
    check(solt, {{L"reflection", {open, open2}},
                 {L"reflection", {shrt}},
                 {L"reflection", {load}},
                 {L"isolation", {load}},
                 {L"transmission", {thru}}});
    check(resp, {{L"reflection", {open, open2}},
                 {L"reflection", {shrt}},
                 {L"reflection", {load}},
                 {L"transmission", {thru}}});

    // A kit that has calibrations keeps them.
    ASSERT_EQ(EbkGenerateCalibrations(kit.h, CALMODE_GUIDED), EBK_OK);
    EXPECT_EQ(EbkGetCalibrationCount(kit.h), 2);
    // Mode 3 is not a mode and is refused even on a kit that already has calibrations.
    EXPECT_EQ(EbkGenerateCalibrations(kit.h, 3), EBK_ERROR_INVALID_ARGUMENT);
}

TEST(EtalonbankGenerate, ECalModeHasNoIsolationAndAnEmptyKitGetsNothing)
{
    CKit kit;
    AddStandard(kit.h, STANDARD_OPEN);
    AddStandard(kit.h, STANDARD_LOAD);
    // In ECal mode no generated class may be of type isolation.
    ASSERT_EQ(EbkGenerateCalibrations(kit.h, CALMODE_ECAL), EBK_OK);
    EbkHandle solt;
    ASSERT_EQ(EbkGetCalibration(kit.h, 0, &solt), EBK_OK);
    for (int i = 0; i < EbkGetClassCount(solt); ++i) {
        EbkHandle cls;
        ASSERT_EQ(EbkGetClass(solt, i, &cls), EBK_OK);
        EXPECT_NE(Text(cls, L"type"), L"isolation");
    }
    CKit empty;
    // A kit without standards gets no calibrations, and that is not an error.
    ASSERT_EQ(EbkGenerateCalibrations(empty.h, CALMODE_GUIDED), EBK_OK);
    EXPECT_EQ(EbkGetCalibrationCount(empty.h), 0);
}

TEST(EtalonbankThreads, ConcurrentKitsGetDistinctHandles)
{
    constexpr int kThreads = 4, kObjects = 500;
    std::vector<std::vector<EbkHandle>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &got] {
            EbkHandle kit = 0;
            // A failed kit leaves this thread's list empty, which fails the size check after the
            // join.
            if (EbkCreateKit(&kit, L"") != EBK_OK) return;
            got[t].push_back(kit);
            for (int i = 0; i < kObjects; ++i) {
                EbkHandle s = 0;
                // Each handle is recorded when added, including the ones deleted below, so a freed
                // number handed out again would show as a duplicate.
                if (EbkAddStandard(kit, &s) == EBK_OK) got[t].push_back(s);
                std::complex<double> v[4];
                // The result is ignored; the call only puts evaluation under concurrent load.
                EbkGetInterpolatedDataValue(s, 1e9, v);
                // Every second standard is deleted at once, so handles are freed while other
                // threads keep adding.
                if (i % 2) EbkDeleteStandard(kit, s);
            }
            EbkUnloadKit(kit);
        });
    for (std::thread& th : threads) th.join();
    std::set<EbkHandle> all;
    for (const auto& v : got) {
        // Kit plus 500 standards per thread, all distinct across the four threads.
        ASSERT_EQ(v.size(), static_cast<size_t>(kObjects + 1));
        all.insert(v.begin(), v.end());
    }
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * (kObjects + 1)));
}
