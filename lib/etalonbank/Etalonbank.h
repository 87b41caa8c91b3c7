#pragma once
// Calibration-kit library: kits of calibration standards, connectors, calibration definitions and their
// classes, stored in .okf files (UTF-8 XML). Every object is reached through an integer handle.
//
// Handles are never 0, are unique across every open kit and are never reused: a handle of a deleted object
// or of an unloaded kit gives EBK_ERROR_INVALID_HANDLE, never another object. Results: 0 success, negative
// an error (EBK_ERROR_...); the count functions return the count (0 or more) or a negative error.
// Texts are wchar_t strings; buffers are sized in wchar_t units, terminating zero included. All functions
// may be called from any thread.

#include <complex>
#include <cstddef>
#include <cstdint>
#include <cwchar>

#if defined(ETALONBANK_BUILD)
#define EBK_API __attribute__((visibility("default")))
#else
#define EBK_API
#endif

typedef int EbkHandle;

// ---------------------------------------------------------------------------------------------------------
// Result codes
enum EEbkResult : int {
    EBK_OK = 0,
    EBK_ERROR_INVALID_HANDLE = -1,      // 0, never issued, deleted or unloaded
    EBK_ERROR_WRONG_HANDLE_TYPE = -2,   // a handle of another kind of object (a standard where a kit is due)
    EBK_ERROR_INVALID_ARGUMENT = -3,    // null pointer, bad value, bad list or mode number
    EBK_ERROR_INDEX_OUT_OF_RANGE = -4,
    EBK_ERROR_UNKNOWN_PARAMETER = -5,   // no named text of that name for this object
    EBK_ERROR_BUFFER_TOO_SMALL = -6,    // the text was cut to the buffer
    EBK_ERROR_TEXT_TOO_LONG = -7,       // texts hold at most EBK_MAX_TEXT_LENGTH characters
    EBK_ERROR_FILE_OPEN = -8,           // the file cannot be opened (missing, no access)
    EBK_ERROR_FILE_READ = -9,
    EBK_ERROR_BAD_FILE = -10,           // not a kit file, or a damaged one
    EBK_ERROR_UNSUPPORTED_VERSION = -11,// a kit file of a newer format
    EBK_ERROR_FILE_WRITE = -12,         // the old file, if any, is left as it was
    EBK_ERROR_NO_FILE_NAME = -13,       // saving a new kit to "its own file" before it has one
    EBK_ERROR_NOT_IN_KIT = -14,         // the object belongs to another kit, calibration or class
    EBK_ERROR_ALREADY_IN_CLASS = -15,
    EBK_ERROR_NOT_IN_CLASS = -16,
    EBK_ERROR_TABLE_TOO_LARGE = -17,    // see EBK_MAX_TABLE_*
    EBK_ERROR_BAD_TABLE = -18,          // frequencies not ascending, too few rows for the standard
    EBK_ERROR_BAD_STANDARD = -19,       // the record gives no model (impedance <= 0, a NaN, bad frequency)
    EBK_ERROR_HANDLES_EXHAUSTED = -20,
    EBK_ERROR_OUT_OF_MEMORY = -21,
    EBK_ERROR_INTERNAL = -22,
    EBK_ERROR_KIT_TOO_LARGE = -23,      // its file would be refused when read; nothing is written
    EBK_ERROR_FILE_TOO_LARGE = -24,     // the file is larger than EBK_MAX_FILE_BYTES: not read
    EBK_ERROR_CANCELLED = -25,          // the caller's cancel flag was set: nothing was opened
};

// Limits. Texts: characters (code points). Tables: rows x columns doubles.
enum : int {
    EBK_MAX_TEXT_LENGTH = 255,
    EBK_MAX_TABLE_ROWS = 64,
    EBK_MAX_TABLE_COLUMNS = 1 << 20,
    EBK_MAX_TABLE_CELLS = 1 << 23,
    // Bytes of a kit file, read or written. Kits with tables of thousands of points stay far below it; the
    // kit list takes no larger copies either.
    EBK_MAX_FILE_BYTES = 64 << 20,
};

// ---------------------------------------------------------------------------------------------------------
// Records: fixed little-endian byte layouts shared with every caller; reserved bytes are carried unchanged
// (through the library and through kit files).

enum EConnectorGender : std::int32_t {
    CONNECTOR_FEMALE = 0,
    CONNECTOR_MALE = 1,
    CONNECTOR_SEXLESS = 2,
};

enum EStandardType : std::int32_t {
    STANDARD_NONE = 0,           // shown "Отсутствует" by the editor; modelled as an arbitrary one-port
    STANDARD_OPEN = 1,
    STANDARD_SHORT = 2,
    STANDARD_LOAD = 3,           // matched load
    STANDARD_THRU = 4,           // thru, line or adapter (two-port)
    STANDARD_ARBITRARY = 5,      // arbitrary (mismatched) one-port
};

#pragma pack(push, 1)
struct ConnectorRecord {
    std::int32_t gender;          // EConnectorGender
    std::uint8_t reserved[4];
    double width;                 // rectangular waveguide inner width, m
    double height;                // rectangular waveguide inner height, m
    double radius;                // inner corner radius, m
};

struct StandardRecord {
    double C0;                    // open: 1e-15 F; short: 1e-12 H
    double C1;                    // open: 1e-27 F/Hz; short: 1e-24 H/Hz
    double C2;                    // open: 1e-36 F/Hz^2; short: 1e-33 H/Hz^2
    double C3;                    // open: 1e-45 F/Hz^3; short: 1e-42 H/Hz^3
    double fmin;                  // Hz
    double fmax;                  // Hz
    double delay;                 // offset delay, ps
    double loss;                  // offset loss, GOhm/s
    double Z0;                    // offset impedance, Ohm
    double reflection;            // arbitrary one-port reflection, -1..1
    double switchTime;            // ECal state settling time, s
    std::int32_t connector1;      // index into the kit's connectors; -1 none
    std::int32_t connector2;      // thru only; -1 none
    std::int32_t ecalCode;        // 0..65535; -1 none
    std::int32_t ecalPort;        // 0-based; -1 any
    std::int32_t type;            // EStandardType
    std::uint8_t reserved[4];
};
#pragma pack(pop)

static_assert(sizeof(ConnectorRecord) == 32, "ConnectorRecord is a 32-byte record");
static_assert(sizeof(StandardRecord) == 112, "StandardRecord is a 112-byte record");
static_assert(offsetof(ConnectorRecord, width) == 8 && offsetof(ConnectorRecord, radius) == 24);
static_assert(offsetof(StandardRecord, fmin) == 32 && offsetof(StandardRecord, delay) == 48);
static_assert(offsetof(StandardRecord, Z0) == 64 && offsetof(StandardRecord, reflection) == 72);
static_assert(offsetof(StandardRecord, switchTime) == 80 && offsetof(StandardRecord, connector1) == 88);
static_assert(offsetof(StandardRecord, ecalCode) == 96 && offsetof(StandardRecord, type) == 104);
static_assert(offsetof(StandardRecord, reserved) == 108);

// Calibration generation modes (the wizard's mode).
enum ECalMode : int {
    CALMODE_GUIDED = 0,
    CALMODE_CUSTOM = 1,
    CALMODE_ECAL = 2,
};

// Built-in string lists (EbkGetStringCount, EbkGetStringByIndex, EbkGetStringByID; the ID of an entry is its
// index).
enum EEbkStringList : int {
    EBK_LIST_GENDERS = 1,           // "female", "male", "nogender" (ID = EConnectorGender)
    EBK_LIST_CONNECTOR_TYPES = 2,   // catalogue of connector types ("3,5/SMA", ...)
    EBK_LIST_MEDIA = 3,             // "coaxial", "wafer", "waveguide"
    EBK_LIST_FAMILIES = 4,          // "SOLT", "Response", "TRL"
    EBK_LIST_CLASS_TYPES = 5,       // "reflection", "isolation", "transmission", "line"
};

// ---------------------------------------------------------------------------------------------------------
// Named texts (EbkGetParameter / EbkSetParameter; names compared without regard to ASCII case):
//   kit:         "label", "description", "sn" (also "SN": the same text), "z0" (reference impedance of the
//                kit's standards in ohms, a number; "50" unless set)
//   connector:   "type", "media"
//   standard:    "label", "sn"
//   calibration: "label", "family"
//   class:       "label", "type"
// A text holds at most EBK_MAX_TEXT_LENGTH characters.

extern "C" {

// Opens the kit file at path (UTF-8 is used for the file system); a null or empty path makes a new empty kit
// without a file. On failure *phKit is 0.
EBK_API int EbkCreateKit(EbkHandle* phKit, const wchar_t* path);
// EbkCreateKit that stops soon after *cancel becomes non-zero (set from another thread, read atomically),
// with EBK_ERROR_CANCELLED and *phKit 0. A null cancel never stops.
EBK_API int EbkCreateKitCancellable(EbkHandle* phKit, const wchar_t* path, int* cancel);
// What opening the kit's file changed in it without refusing it (texts longer than EBK_MAX_TEXT_LENGTH
// characters cut to it), one Russian line per change; an empty text when nothing. The text is cut to the
// buffer (EBK_ERROR_BUFFER_TOO_SMALL).
EBK_API int EbkGetKitReadNotes(EbkHandle hKit, wchar_t* buffer, int bufferSize);
// Writes the kit through a temporary file renamed into place. An empty path writes to the kit's own file;
// another path becomes the kit's own file once written.
EBK_API int EbkSaveKitToFile(EbkHandle hKit, const wchar_t* path);
// Why the calling thread's last EbkCreateKit or EbkSaveKitToFile failed, in the user's language (no access,
// a full disk, a read-only file, the size bound...): an empty text after a success or when the code says all.
// The text is cut to the buffer (EBK_ERROR_BUFFER_TOO_SMALL).
EBK_API int EbkGetLastFileError(wchar_t* buffer, int bufferSize);
// Releases the kit and every object handle in it.
EBK_API int EbkUnloadKit(EbkHandle hKit);

// Text of a result code (any code gives a text; unknown codes a generic one). The text is cut to the buffer.
EBK_API int EbkGetErrorDescription(int code, wchar_t* buffer, int bufferSize);

EBK_API int EbkGetParameter(EbkHandle h, const wchar_t* name, wchar_t* buffer, int bufferSize);
EBK_API int EbkSetParameter(EbkHandle h, const wchar_t* name, const wchar_t* value);

// Built-in lists: count (or a negative error), entry by index, entry by ID.
EBK_API int EbkGetStringCount(int list);
EBK_API int EbkGetStringByIndex(int list, int index, wchar_t* buffer, int bufferSize);
EBK_API int EbkGetStringByID(int list, int id, wchar_t* buffer, int bufferSize);

// Kit contents. Counts come back directly.
EBK_API int EbkGetConnectorCount(EbkHandle hKit);
EBK_API int EbkGetStandardCount(EbkHandle hKit);
EBK_API int EbkGetCalibrationCount(EbkHandle hKit);
EBK_API int EbkGetConnector(EbkHandle hKit, int index, EbkHandle* phConnector);
EBK_API int EbkGetStandard(EbkHandle hKit, int index, EbkHandle* phStandard);
EBK_API int EbkGetCalibration(EbkHandle hKit, int index, EbkHandle* phCalibration);
// New objects are appended. A new connector: gender 0, sizes 0, empty texts. A new standard: type 0, all
// doubles 0 but Z0 = 50, connectors, ECal code and port -1, no table, empty texts. A new calibration: no
// classes, empty label, family "SOLT".
EBK_API int EbkAddConnector(EbkHandle hKit, EbkHandle* phConnector);
EBK_API int EbkAddStandard(EbkHandle hKit, EbkHandle* phStandard);
EBK_API int EbkAddCalibration(EbkHandle hKit, EbkHandle* phCalibration);
// Deleting a connector keeps the standards of the kit on the connectors they named: references to it become
// -1 and references to later connectors move down by one. Deleting a standard also removes it from every
// class of the kit. Deleting a calibration releases its classes.
EBK_API int EbkDeleteConnector(EbkHandle hKit, EbkHandle hConnector);
EBK_API int EbkDeleteStandard(EbkHandle hKit, EbkHandle hStandard);
EBK_API int EbkDeleteCalibration(EbkHandle hKit, EbkHandle hCalibration);
// Moves a standard to position index (0..count-1) of the kit's list; the others keep their order. Classes
// name standards by handle and are not touched.
EBK_API int EbkMoveStandard(EbkHandle hKit, EbkHandle hStandard, int index);
// Appends a copy of a connector or a standard (record, texts and table; connector indexes as they are) to
// the target kit, which may be the same kit.
EBK_API int EbkCopyObjectToKit(EbkHandle hObject, EbkHandle hTargetKit, EbkHandle* phCopy);
// For a kit without calibrations: makes a "SOLT" calibration (one "reflection" class per one-port type
// present, "isolation" with the loads outside ECal mode, "transmission" with the thrus) and a "Response"
// calibration (the open, short and load classes and the thrus). A kit that has calibrations is left alone
// (result 0). mode: ECalMode.
EBK_API int EbkGenerateCalibrations(EbkHandle hKit, int mode);

EBK_API int EbkGetConnectorParams(EbkHandle hConnector, ConnectorRecord* record);
EBK_API int EbkSetConnectorParams(EbkHandle hConnector, const ConnectorRecord* record);
EBK_API int EbkGetStandardParams(EbkHandle hStandard, StandardRecord* record);
EBK_API int EbkSetStandardParams(EbkHandle hStandard, const StandardRecord* record);

// Standard table: rows x columns doubles, row 0 the frequencies in Hz (one column per point); a one-port
// table has 3 rows (frequency, real and imaginary part of the reflection), a two-port table 9 (frequency,
// then real and imaginary parts of S11, S21, S12, S22). Size (0, 0) means no table; a size with one side 0
// is taken as (0, 0). A new size keeps the cells that fit and zeroes the rest.
EBK_API int EbkGetDataSize(EbkHandle hStandard, int* rows, int* columns);
EBK_API int EbkSetDataSize(EbkHandle hStandard, int rows, int columns);
EBK_API int EbkGetDataValue(EbkHandle hStandard, int row, int column, double* value);
EBK_API int EbkSetDataValue(EbkHandle hStandard, int row, int column, double value);

// Classes of a kit calibration and their standards (class order kept).
EBK_API int EbkGetClassCount(EbkHandle hCalibration);
EBK_API int EbkGetClass(EbkHandle hCalibration, int index, EbkHandle* phClass);
EBK_API int EbkAddClass(EbkHandle hCalibration, EbkHandle* phClass);  // empty label, type "reflection"
EBK_API int EbkDeleteClass(EbkHandle hCalibration, EbkHandle hClass);
EBK_API int EbkGetClassStandardCount(EbkHandle hClass);
EBK_API int EbkGetClassStandard(EbkHandle hClass, int index, EbkHandle* phStandard);
// position -1 appends; 0..count inserts before that position. The standard must be of the class's kit.
EBK_API int EbkAddClassStandard(EbkHandle hClass, EbkHandle hStandard, int position);
EBK_API int EbkRemoveClassStandard(EbkHandle hClass, EbkHandle hStandard);

// The standard's S-parameters at a frequency (Hz, >= 0): values[k] is element (k mod 2, k div 2) of the
// 2x2 matrix (S11, S21, S12, S22), against the kit's reference impedance ("z0").
//   - with a table: interpolated linearly in real and imaginary parts between the two neighbouring points;
//     outside the table the end point holds. A 3-row table is a one-port (S11 = S22 = the table, S21 =
//     S12 = 0), a table of 9 or more rows gives all four.
//   - open / short: a capacitance C0 + C1 f + C2 f^2 + C3 f^3 (1e-15 F, 1e-27 F/Hz, ...) or an inductance
//     L0 + ... (1e-12 H, 1e-24 H/Hz, ...) behind the offset line; load: the reference impedance behind the
//     offset; arbitrary one-port (and type 0): the record's reflection behind the offset. One-ports give
//     S11 = S22 = the reflection, S21 = S12 = 0.
//   - thru: the offset line as a two-port.
//   Offset line (delay d, loss L, impedance Z0 of the record; f in Hz, w = 2 pi f):
//     a = L d / (2 Z0) sqrt(f / 1e9), gamma*l = a + j (w d + a), Zc = Z0 + (1 - j) L / (2 w) sqrt(f / 1e9)
//     (Zc = Z0 at f = 0). When connector 1 of the standard is a "waveguide" with a width, the phase term
//     w d becomes w d sqrt(1 - (fc/f)^2), fc = c / (2 width), and below cut-off the line attenuates.
EBK_API int EbkGetInterpolatedDataValue(EbkHandle hStandard, double frequency, std::complex<double>* values);
// The same at count frequencies (Hz) with one look-up of the standard: values[i] receives exactly what
// EbkGetInterpolatedDataValue gives at frequencies[i]. Null pointers are refused when count is not 0 (count
// 0 checks the handle only). On an error the result is that of the first failing point, whose values and
// those after it are left as they were. The library is locked for the whole call: callers with very long
// lists evaluate them in parts.
EBK_API int EbkGetInterpolatedDataValues(EbkHandle hStandard, const double* frequencies, unsigned count,
                                         std::complex<double> (*values)[4]);
// gamma*l of the standard's offset line at a frequency (Hz), exactly as EbkGetInterpolatedDataValue models the
// line (in a waveguide: its dispersion, and its attenuation below cut-off). EBK_ERROR_INVALID_ARGUMENT for a
// frequency negative or not a number, EBK_ERROR_BAD_STANDARD when the record's line gives no model.
EBK_API int EbkGetOffsetPropagation(EbkHandle hStandard, double frequency, std::complex<double>* gammaL);

}  // extern "C"
