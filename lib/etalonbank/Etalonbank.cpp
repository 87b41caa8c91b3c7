// The Ebk* functions: argument checks, the one lock, and no exception past the C boundary.
#include "Etalonbank.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>

#include <libintl.h>

#include "KitFile.h"
#include "KitStore.h"
#include "Log.h"
#include "StandardModel.h"
#include "TextConvert.h"
#include "XmlHelpers.h"

namespace {

// Every exception from body becomes an error code: bad_alloc gives EBK_ERROR_OUT_OF_MEMORY and
// anything else EBK_ERROR_INTERNAL, so with noexcept nothing unwinds into a C caller.
template <class F>
int Guarded(F&& body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return EBK_ERROR_OUT_OF_MEMORY;
    } catch (...) {
        return EBK_ERROR_INTERNAL;
    }
}

// Every call below reaches the one shared CKitStore through this and locks it with CSafeLock
// before touching its maps.
CKitStore& Store()
{
    return CKitStore::Instance();
}

// fn on the object found, with the store when it takes one.
template <class F, class... Entry>
int CallWith(F& fn, CKitStore& s, Entry&... entries)
{
    // The choice is made at compile time: a lambda taking only the entries is called without the
    // store, so each caller writes (SKitEntry&) or (CKitStore&, SKitEntry&) as it needs.
    if constexpr (std::is_invocable_v<F&, Entry&...>)
        return fn(entries...);
    else
        return fn(s, entries...);
}

// The shape of a call on one object: under the lock the object is found by its handle (a handle of nothing
// or of another kind of object is the result), then fn(object) or fn(store, object) gives the result.
template <class Entry, class F>
int WithEntry(int (CKitStore::*find)(EbkHandle, Entry*&), EbkHandle h, F&& fn) noexcept
{
    // The lock is held from the lookup until fn returns, so the entry reference fn works on cannot
    // be removed by another thread meanwhile.
    return Guarded([&]() -> int {
        CKitStore& s = Store();
        CSafeLock lock(s);
        Entry* entry;
        // Any nonzero code from the find function is passed back unchanged and fn never runs.
        if (int rc = (s.*find)(h, entry)) return rc;
        return CallWith(fn, s, *entry);
    });
}

// The same with two objects, looked up in order.
template <class EntryA, class EntryB, class F>
int WithEntries(int (CKitStore::*findA)(EbkHandle, EntryA*&), EbkHandle ha,
                int (CKitStore::*findB)(EbkHandle, EntryB*&), EbkHandle hb, F&& fn) noexcept
{
    return Guarded([&]() -> int {
        CKitStore& s = Store();
        CSafeLock lock(s);
        EntryA* a;
        EntryB* b;
        // The first failing lookup decides the result: when both handles are bad, the code is the
        // one for ha.
        if (int rc = (s.*findA)(ha, a)) return rc;
        if (int rc = (s.*findB)(hb, b)) return rc;
        return CallWith(fn, s, *a, *b);
    });
}

template <class F>
int WithKit(EbkHandle h, F&& fn) noexcept
{
    // Each of these helpers only picks the store's find function for one kind of object.
    return WithEntry(&CKitStore::FindKit, h, fn);
}
template <class F>
int WithConnector(EbkHandle h, F&& fn) noexcept
{
    return WithEntry(&CKitStore::FindConnector, h, fn);
}
template <class F>
int WithStandard(EbkHandle h, F&& fn) noexcept
{
    return WithEntry(&CKitStore::FindStandard, h, fn);
}
template <class F>
int WithCalibration(EbkHandle h, F&& fn) noexcept
{
    return WithEntry(&CKitStore::FindCalibration, h, fn);
}
template <class F>
int WithClass(EbkHandle h, F&& fn) noexcept
{
    return WithEntry(&CKitStore::FindClass, h, fn);
}

// A new object at the end of its parent's list: the room is made before the handle is issued, so that
// nothing fails after it; make(h) creates the object's entry.
template <class Make>
int AddObject(CKitStore& s, std::vector<EbkHandle>& list, EbkHandle* out, Make&& make)
{
    // Checked before anything changes, so a store with no handles left keeps list and maps as they
    // were.
    if (!s.HandlesLeft(1)) return EBK_ERROR_HANDLES_EXHAUSTED;
    // With room reserved before the handle is issued, the push_back below needs no allocation; a
    // bad_alloc here leaves nothing changed.
    list.reserve(list.size() + 1);
    EbkHandle h = s.NewHandle();
    // make must create the entry under h before h enters the parent's list, so the list never
    // names a missing entry.
    make(h);
    list.push_back(h);
    *out = h;
    return EBK_OK;
}

// Texts given by callers: well-formed, at most EBK_MAX_TEXT_LENGTH characters.
int TakeText(const wchar_t* value, std::string& out)
{
    // A text that does not convert is an invalid argument; a null value that converts is not
    // measured, thanks to the value check below.
    if (!WideToUtf8(value, out)) return EBK_ERROR_INVALID_ARGUMENT;
    // The limit counts wide characters, not UTF-8 bytes: a text of exactly EBK_MAX_TEXT_LENGTH
    // characters passes and one more fails, however many bytes its letters take.
    if (value && std::wcslen(value) > static_cast<size_t>(EBK_MAX_TEXT_LENGTH)) return EBK_ERROR_TEXT_TOO_LONG;
    return EBK_OK;
}

int GiveText(const std::string& text, wchar_t* buffer, int bufferSize)
{
    std::wstring wide;
    if (!Utf8ToWide(text, wide)) return EBK_ERROR_INTERNAL;  // stored texts are checked on the way in
    // The result of CopyToBuffer is returned as is, so buffer-size errors come from it.
    return CopyToBuffer(wide, buffer, bufferSize);
}

// Built-in lists; the ID of an entry is its index.
struct SList {
    // The EBK_LIST_* value that FindList matches against.
    int id;
    // Untranslated UTF-8 literals; an entry's position in this vector is both its index and its
    // ID.
    std::vector<const char*> entries;
};

const std::vector<SList>& Lists()
{
    // Built once on first use and never changed afterwards, so the SList pointers FindList hands
    // out stay valid for the life of the library.
    static const std::vector<SList> lists = {
        {EBK_LIST_GENDERS, {"female", "male", "nogender"}},
        {EBK_LIST_CONNECTOR_TYPES,
         {"3,5/SMA", "2,92/K", "2,4", "1,85", "N", "7/3,04", "7/16", "APC-7", "TNC", "BNC", "SMB", "SMC", "MCX",
          "4,3-10"}},
        {EBK_LIST_MEDIA, {"coaxial", "wafer", "waveguide"}},
        {EBK_LIST_FAMILIES, {"SOLT", "Response", "TRL"}},
        {EBK_LIST_CLASS_TYPES, {"reflection", "isolation", "transmission", "line"}},
    };
    return lists;
}

const SList* FindList(int id)
{
    // A plain scan over the lists; an unknown id yields nullptr, which each caller turns into
    // EBK_ERROR_INVALID_ARGUMENT.
    for (const SList& l : Lists())
        if (l.id == id) return &l;
    return nullptr;
}

const char* ErrorText(int code)
{
    // Each text is the untranslated key later looked up in the "Sarvena" gettext domain, so
    // editing one means translations no longer match it.
    switch (code) {
    case EBK_OK: return "Операция выполнена успешно";
    case EBK_ERROR_INVALID_HANDLE: return "Неверный дескриптор объекта калибровочного набора";
    case EBK_ERROR_WRONG_HANDLE_TYPE: return "Дескриптор указывает на объект другого вида";
    case EBK_ERROR_INVALID_ARGUMENT: return "Неверный аргумент";
    case EBK_ERROR_INDEX_OUT_OF_RANGE: return "Индекс вне допустимого диапазона";
    case EBK_ERROR_UNKNOWN_PARAMETER: return "Неизвестный параметр";
    case EBK_ERROR_BUFFER_TOO_SMALL: return "Текст не помещается в буфер";
    case EBK_ERROR_TEXT_TOO_LONG: return "Текст длиннее 255 символов";
    case EBK_ERROR_FILE_OPEN: return "Не удалось открыть файл калибровочного набора";
    case EBK_ERROR_FILE_READ: return "Ошибка чтения файла калибровочного набора";
    case EBK_ERROR_BAD_FILE: return "Файл не является файлом калибровочного набора или повреждён";
    case EBK_ERROR_UNSUPPORTED_VERSION: return "Файл калибровочного набора создан более новой версией программы";
    case EBK_ERROR_FILE_WRITE: return "Ошибка записи файла калибровочного набора";
    case EBK_ERROR_NO_FILE_NAME: return "Не задано имя файла калибровочного набора";
    case EBK_ERROR_NOT_IN_KIT: return "Объект принадлежит другому набору";
    case EBK_ERROR_ALREADY_IN_CLASS: return "Мера уже входит в класс";
    case EBK_ERROR_NOT_IN_CLASS: return "Мера не входит в класс";
    case EBK_ERROR_TABLE_TOO_LARGE: return "Слишком большая таблица данных меры";
    case EBK_ERROR_BAD_TABLE: return "Неверная таблица данных меры";
    case EBK_ERROR_BAD_STANDARD: return "Параметры меры не позволяют рассчитать её характеристики";
    case EBK_ERROR_HANDLES_EXHAUSTED: return "Исчерпаны дескрипторы объектов калибровочных наборов";
    case EBK_ERROR_OUT_OF_MEMORY: return "Недостаточно памяти";
    case EBK_ERROR_INTERNAL: return "Внутренняя ошибка библиотеки калибровочных наборов";
    case EBK_ERROR_KIT_TOO_LARGE:
        return "Набор не записан: файл был бы больше, чем программа может открыть (предел входных данных)";
    case EBK_ERROR_CANCELLED: return "Открытие набора отменено";
    case EBK_ERROR_FILE_TOO_LARGE:
        return "Файл больше 64 МиБ: такие файлы калибровочных наборов программа не открывает";
    // Codes with no case give nullptr; EbkGetErrorDescription then reports them as unknown
    // together with the number.
    default: return nullptr;
    }
}

// Standard-connector renumbering after connector `index` of a kit is gone.
std::int32_t ShiftConnector(std::int32_t c, std::int32_t index)
{
    // After connector 2 is removed, a standard naming 2 gets -1 (none), 3 becomes 2 and 1 stays 1;
    // -1 stays -1 because it is below any index.
    if (c == index) return -1;
    return c > index ? c - 1 : c;
}

int ObjectIndex(const std::vector<EbkHandle>& list, EbkHandle h)
{
    // The position of the first occurrence of h, or -1 when the list lacks it.
    auto it = std::find(list.begin(), list.end(), h);
    return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

int GetNth(const std::vector<EbkHandle>& list, int index, EbkHandle* out)
{
    // The null check comes first, so a null out with a bad index reports an invalid argument, not
    // a range error.
    if (!out) return EBK_ERROR_INVALID_ARGUMENT;
    // The cast follows the negative test, so a negative index cannot wrap to a huge size_t and
    // pass.
    if (index < 0 || static_cast<size_t>(index) >= list.size()) return EBK_ERROR_INDEX_OUT_OF_RANGE;
    *out = list[index];
    return EBK_OK;
}

// Adds a class of the given standards to a calibration (nothing when the list is empty).
void GenerateClass(CKitStore& store, EbkHandle hKit, SCalibrationEntry& cal, EbkHandle hCal, const char* type,
                   const char* label, const std::vector<EbkHandle>& members)
{
    // An empty list makes no class and uses no handle, which keeps the count the caller reserved
    // an upper bound.
    if (members.empty()) return;
    // No HandlesLeft test here: the caller checks room for all the handles it may need before the
    // first call.
    EbkHandle h = store.NewHandle();
    SClassEntry& c = store.classes[h];
    c.kit = hKit;
    c.calibration = hCal;
    c.type = type;
    // The label is translated when the class is made, so the stored text keeps the language in
    // effect at that moment.
    c.label = dgettext("Sarvena", label);
    c.standards = members;
    // Membership is kept on both sides: each member standard records the class; at() throws for a
    // handle missing from the store, which Guarded reports as an internal error.
    for (EbkHandle m : members) store.standards.at(m).classes.push_back(h);
    cal.classes.push_back(h);
}

// What a standard's model is made of besides the standard: its kit's reference impedance and its first
// connector (null when it names none of the kit's). Under the lock.
const SConnectorData* ModelConnector(CKitStore& s, const SStandardEntry& st, double& z0)
{
    // The kit comes from the standard's own kit handle, so the impedance and connectors used are
    // the kit that holds the standard.
    const SKitEntry& kit = s.kits.at(st.kit);
    const SConnectorData* connector = nullptr;
    std::int32_t c1 = st.data.record.connector1;
    // connector1 is an index into the kit's connector list, not a handle; -1 or any index past the
    // list end leaves connector null.
    if (c1 >= 0 && static_cast<size_t>(c1) < kit.connectors.size())
        connector = &s.connectors.at(kit.connectors[c1]).data;
    z0 = kit.z0;
    return connector;
}

// The stored text that key names on the object (nullptr when the object has no text of that name); kit is
// the kit when h is one. EBK_ERROR_INVALID_HANDLE when h names no object. Under the lock.
int FindText(CKitStore& s, EbkHandle h, const std::string& key, std::string*& text, SKitEntry*& kit)
{
    // Both outputs are reset first, so on EBK_OK a null text means the object exists but has no
    // text of that name.
    text = nullptr;
    kit = nullptr;
    // h is tried as each kind of object in turn; a known object with an unknown key still gives
    // EBK_OK with text null.
    if (auto it = s.kits.find(h); it != s.kits.end()) {
        kit = &it->second;
        // Keys are compared without case, so "Label" and "LABEL" both reach the label.
        if (EqualNoCase(key, "label")) text = &kit->label;
        else if (EqualNoCase(key, "description")) text = &kit->description;
        else if (EqualNoCase(key, "sn")) text = &kit->sn;
    } else if (auto it = s.connectors.find(h); it != s.connectors.end()) {
        if (EqualNoCase(key, "type")) text = &it->second.data.type;
        else if (EqualNoCase(key, "media")) text = &it->second.data.media;
    } else if (auto it = s.standards.find(h); it != s.standards.end()) {
        if (EqualNoCase(key, "label")) text = &it->second.data.label;
        else if (EqualNoCase(key, "sn")) text = &it->second.data.sn;
    } else if (auto it = s.calibrations.find(h); it != s.calibrations.end()) {
        if (EqualNoCase(key, "label")) text = &it->second.label;
        else if (EqualNoCase(key, "family")) text = &it->second.family;
    } else if (auto it = s.classes.find(h); it != s.classes.end()) {
        if (EqualNoCase(key, "label")) text = &it->second.label;
        else if (EqualNoCase(key, "type")) text = &it->second.type;
    } else {
        // Reached only when no map holds h.
        return EBK_ERROR_INVALID_HANDLE;
    }
    return EBK_OK;
}

// The reason of the calling thread's last failed file operation (EbkGetLastFileError).
thread_local std::string t_lastFileError;

}  // namespace

extern "C" {

int EbkCreateKit(EbkHandle* phKit, const wchar_t* path)
{
    // A null cancel pointer is passed on as is.
    return EbkCreateKitCancellable(phKit, path, nullptr);
}

int EbkCreateKitCancellable(EbkHandle* phKit, const wchar_t* path, int* cancel)
{
    // Cleared before any check, so even an early argument failure leaves no message from an
    // earlier call.
    t_lastFileError.clear();
    return Guarded([&]() -> int {
        if (!phKit) return EBK_ERROR_INVALID_ARGUMENT;
        *phKit = 0;
        std::string file;
        if (!WideToUtf8(path, file)) return EBK_ERROR_INVALID_ARGUMENT;
        SKitData data;
        std::string detail;
        // An empty path skips reading: the kit is made from a default-constructed SKitData and
        // gets no path.
        if (!file.empty()) {
            // The file is read before the lock is taken, so a slow read does not hold up calls
            // from other threads.
            int rc = ReadKitFile(file, data, detail, &t_lastFileError, cancel);
            if (rc != EBK_OK) {
                // A cancelled read is returned without a log line; every other failure logs its
                // detail.
                if (rc != EBK_ERROR_CANCELLED) LogEvent("Etalonbank: kit file \"" + file + "\" not opened: " + detail);
                return rc;
            }
            // A successful read can still leave notes in detail; they are logged here and kept on
            // the kit below.
            if (!detail.empty()) LogEvent("Etalonbank: kit file \"" + file + "\": " + detail);
        }
        CSafeLock lock(Store());
        const int rc = Store().AddKit(data, file, *phKit);
        // Notes are stored only for a kit read from a file and only when AddKit succeeded; on
        // failure no kit exists to hold them.
        if (rc == EBK_OK && !file.empty()) Store().kits.at(*phKit).readNotes = detail;
        return rc;
    });
}

int EbkGetKitReadNotes(EbkHandle hKit, wchar_t* buffer, int bufferSize)
{
    // The kit's notes as wide text; a kit made without a file has none, which copies out as an
    // empty text.
    return WithKit(hKit, [&](CKitStore&, SKitEntry& kit) {
        std::wstring wide;
        if (!Utf8ToWide(kit.readNotes, wide)) return static_cast<int>(EBK_ERROR_INTERNAL);
        return CopyToBuffer(wide, buffer, bufferSize);
    });
}

int EbkGetLastFileError(wchar_t* buffer, int bufferSize)
{
    // Reads only this thread's message and takes no lock, since the value is thread_local.
    return Guarded([&]() -> int {
        std::wstring wide;
        if (!Utf8ToWide(t_lastFileError, wide)) return static_cast<int>(EBK_ERROR_INTERNAL);
        return CopyToBuffer(wide, buffer, bufferSize);
    });
}

int EbkSaveKitToFile(EbkHandle hKit, const wchar_t* path)
{
    t_lastFileError.clear();
    return Guarded([&]() -> int {
        std::string file;
        if (!WideToUtf8(path, file)) return EBK_ERROR_INVALID_ARGUMENT;
        SKitData data;
        {
            CSafeLock lock(Store());
            SKitEntry* kit;
            if (int rc = Store().FindKit(hKit, kit)) return rc;
            // An empty path means the kit's own path; a kit never given one yields
            // EBK_ERROR_NO_FILE_NAME.
            if (file.empty()) file = kit->path;
            if (file.empty()) return EBK_ERROR_NO_FILE_NAME;
            // The snapshot is taken under the lock, so the write below works on a copy that stays
            // consistent while other threads use the store.
            data = Store().Snapshot(*kit);
        }
        // The file is written without the lock; the kit is looked up again for its new name.
        std::string detail;
        // Changes made to the kit after the snapshot are not in this file.
        int rc = WriteKitFile(file, data, detail);
        if (rc != EBK_OK) {
            LogEvent("Etalonbank: kit file \"" + file + "\" not written: " + detail);
            // Only a failed write sets the last file error; bad arguments or a bad handle leave it
            // empty.
            t_lastFileError = detail;
            return rc;
        }
        CSafeLock lock(Store());
        SKitEntry* kit;
        // The kit may have been unloaded while the file was written; the file then stays written
        // and the call still returns EBK_OK.
        if (Store().FindKit(hKit, kit) == EBK_OK) kit->path = file;
        return EBK_OK;
    });
}

int EbkUnloadKit(EbkHandle hKit)
{
    // The handle was already checked by WithKit; removing the kit is left to the store's
    // RemoveKit.
    return WithKit(hKit, [&](CKitStore& s, SKitEntry&) {
        s.RemoveKit(hKit);
        return EBK_OK;
    });
}

int EbkGetErrorDescription(int code, wchar_t* buffer, int bufferSize)
{
    return Guarded([&]() -> int {
        // Unlike the other text getters, a short buffer is no error here: the text is cut to fit.
        if (!buffer || bufferSize <= 0) return EBK_ERROR_INVALID_ARGUMENT;
        const char* text = ErrorText(code);
        // A known code gives its translated text; an unknown one such as 999 gives the translated
        // unknown-error text followed by " (999)".
        std::string message = text ? dgettext("Sarvena", text)
                                   : std::string(dgettext("Sarvena", "Неизвестная ошибка")) + " (" +
                                         std::to_string(code) + ")";
        std::wstring wide;
        if (!Utf8ToWide(message, wide)) wide = L"?";  // a broken translation must not fail the caller
        CopyToBuffer(wide, buffer, bufferSize);  // cut to the buffer: the description stays usable
        return EBK_OK;
    });
}

int EbkGetParameter(EbkHandle h, const wchar_t* name, wchar_t* buffer, int bufferSize)
{
    return Guarded([&]() -> int {
        std::string key;
        // A null name, a null buffer or a name that does not convert all yield an invalid argument
        // before the lock is taken.
        if (!name || !buffer || bufferSize <= 0 || !WideToUtf8(name, key)) return EBK_ERROR_INVALID_ARGUMENT;
        CSafeLock lock(Store());
        std::string* text;
        SKitEntry* kit;
        if (int rc = FindText(Store(), h, key, text, kit)) return rc;
        std::string number;
        // z0 is not a stored text: for a kit, when no text matched, it is formatted into a local
        // string that lives until GiveText returns.
        if (!text && kit && EqualNoCase(key, "z0")) text = &(number = DoubleToText(kit->z0));
        if (!text) return EBK_ERROR_UNKNOWN_PARAMETER;
        return GiveText(*text, buffer, bufferSize);
    });
}

int EbkSetParameter(EbkHandle h, const wchar_t* name, const wchar_t* value)
{
    return Guarded([&]() -> int {
        std::string key, text;
        if (!name || !WideToUtf8(name, key)) return EBK_ERROR_INVALID_ARGUMENT;
        // The value is checked before the lock, so a malformed or overlong text never reaches the
        // store.
        if (int rc = TakeText(value, text)) return rc;
        CSafeLock lock(Store());
        std::string* target;
        SKitEntry* kit;
        if (int rc = FindText(Store(), h, key, target, kit)) return rc;
        // z0 is parsed, not stored as text: an empty value resets it to 50 and marks it unset;
        // otherwise "75" sets 75 while "0", "-5" or an infinite value are refused.
        if (!target && kit && EqualNoCase(key, "z0")) {
            if (text.empty()) {
                kit->z0 = 50.0;
                kit->z0Set = false;
                return EBK_OK;
            }
            double z0 = 0;
            if (!TextToDouble(text, z0) || !std::isfinite(z0) || z0 <= 0) return EBK_ERROR_INVALID_ARGUMENT;
            kit->z0 = z0;
            kit->z0Set = true;
            return EBK_OK;
        }
        if (!target) return EBK_ERROR_UNKNOWN_PARAMETER;
        *target = std::move(text);
        return EBK_OK;
    });
}

int EbkGetStringCount(int list)
{
    return Guarded([&]() -> int {
        const SList* l = FindList(list);
        // An unknown list returns EBK_ERROR_INVALID_ARGUMENT in place of a count.
        return l ? static_cast<int>(l->entries.size()) : EBK_ERROR_INVALID_ARGUMENT;
    });
}

int EbkGetStringByIndex(int list, int index, wchar_t* buffer, int bufferSize)
{
    return Guarded([&]() -> int {
        const SList* l = FindList(list);
        if (!l || !buffer || bufferSize <= 0) return EBK_ERROR_INVALID_ARGUMENT;
        if (index < 0 || static_cast<size_t>(index) >= l->entries.size())
            return EBK_ERROR_INDEX_OUT_OF_RANGE;
        // Entries are returned untranslated, exactly as listed in Lists.
        return GiveText(l->entries[index], buffer, bufferSize);
    });
}

int EbkGetStringByID(int list, int id, wchar_t* buffer, int bufferSize)
{
    // In these lists an ID equals its index, so lookup by ID is lookup by index.
    return EbkGetStringByIndex(list, id, buffer, bufferSize);
}

int EbkGetConnectorCount(EbkHandle hKit)
{
    // A bad handle returns its error code in place of the count.
    return WithKit(hKit, [](SKitEntry& kit) { return static_cast<int>(kit.connectors.size()); });
}

int EbkGetStandardCount(EbkHandle hKit)
{
    return WithKit(hKit, [](SKitEntry& kit) { return static_cast<int>(kit.standards.size()); });
}

int EbkGetCalibrationCount(EbkHandle hKit)
{
    return WithKit(hKit, [](SKitEntry& kit) { return static_cast<int>(kit.calibrations.size()); });
}

int EbkGetConnector(EbkHandle hKit, int index, EbkHandle* phConnector)
{
    // The same GetNth rules apply: null out is an invalid argument, an index outside the list a
    // range error.
    return WithKit(hKit, [&](SKitEntry& kit) { return GetNth(kit.connectors, index, phConnector); });
}

int EbkGetStandard(EbkHandle hKit, int index, EbkHandle* phStandard)
{
    return WithKit(hKit, [&](SKitEntry& kit) { return GetNth(kit.standards, index, phStandard); });
}

int EbkGetCalibration(EbkHandle hKit, int index, EbkHandle* phCalibration)
{
    return WithKit(hKit, [&](SKitEntry& kit) { return GetNth(kit.calibrations, index, phCalibration); });
}

int EbkAddConnector(EbkHandle hKit, EbkHandle* phConnector)
{
    // The null out pointer is rejected before the lock, so no lookup is done for it.
    if (!phConnector) return EBK_ERROR_INVALID_ARGUMENT;
    return WithKit(hKit, [&](CKitStore& s, SKitEntry& kit) {
        return AddObject(s, kit.connectors, phConnector, [&](EbkHandle h) {
            // A new connector gets the default record and two empty texts, and belongs to hKit.
            s.connectors[h] = SConnectorEntry{hKit, SConnectorData{DefaultConnectorRecord(), {}, {}}};
        });
    });
}

int EbkAddStandard(EbkHandle hKit, EbkHandle* phStandard)
{
    if (!phStandard) return EBK_ERROR_INVALID_ARGUMENT;
    return WithKit(hKit, [&](CKitStore& s, SKitEntry& kit) {
        return AddObject(s, kit.standards, phStandard, [&](EbkHandle h) {
            SStandardEntry& e = s.standards[h];
            e.kit = hKit;
            // A new standard belongs to hKit, gets the default record and starts in no class.
            e.data.record = DefaultStandardRecord();
        });
    });
}

int EbkAddCalibration(EbkHandle hKit, EbkHandle* phCalibration)
{
    if (!phCalibration) return EBK_ERROR_INVALID_ARGUMENT;
    return WithKit(hKit, [&](CKitStore& s, SKitEntry& kit) {
        return AddObject(s, kit.calibrations, phCalibration, [&](EbkHandle h) {
            SCalibrationEntry& e = s.calibrations[h];
            e.kit = hKit;
            // A new calibration starts with family "SOLT" and no classes.
            e.family = "SOLT";
        });
    });
}

int EbkDeleteConnector(EbkHandle hKit, EbkHandle hConnector)
{
    return WithEntries(&CKitStore::FindKit, hKit, &CKitStore::FindConnector, hConnector,
                       [&](CKitStore& s, SKitEntry& kit, SConnectorEntry& connector) -> int {
                           // The index is needed both for the erase and for renumbering the
                           // standards' connector indices below.
                           int index = ObjectIndex(kit.connectors, hConnector);
                           // A connector of another kit, or one missing from this kit's list, is
                           // refused with nothing changed.
                           if (connector.kit != hKit || index < 0) return EBK_ERROR_NOT_IN_KIT;
                           kit.connectors.erase(kit.connectors.begin() + index);
                           s.connectors.erase(hConnector);
                           // Standards keep naming the connectors they named before.
                           for (EbkHandle hs : kit.standards) {
                               StandardRecord& r = s.standards.at(hs).data.record;
                               // Both connector indices of every standard in the kit are
                               // renumbered with ShiftConnector, so one naming the removed
                               // connector gets -1.
                               r.connector1 = ShiftConnector(r.connector1, index);
                               r.connector2 = ShiftConnector(r.connector2, index);
                           }
                           return EBK_OK;
                       });
}

int EbkDeleteStandard(EbkHandle hKit, EbkHandle hStandard)
{
    return WithEntries(&CKitStore::FindKit, hKit, &CKitStore::FindStandard, hStandard,
                       [&](CKitStore& s, SKitEntry& kit, SStandardEntry& standard) -> int {
                           int index = ObjectIndex(kit.standards, hStandard);
                           if (standard.kit != hKit || index < 0) return EBK_ERROR_NOT_IN_KIT;
                           kit.standards.erase(kit.standards.begin() + index);
                           // Only the classes that name it (those still there) lose it.
                           for (EbkHandle hClass : standard.classes)
                               if (auto c = s.classes.find(hClass); c != s.classes.end())
                                   std::erase(c->second.standards, hStandard);
                           // The entry is erased last because the loop above reads its classes
                           // list.
                           s.standards.erase(hStandard);
                           return EBK_OK;
                       });
}

int EbkDeleteCalibration(EbkHandle hKit, EbkHandle hCalibration)
{
    return WithEntries(&CKitStore::FindKit, hKit, &CKitStore::FindCalibration, hCalibration,
                       [&](CKitStore& s, SKitEntry& kit, SCalibrationEntry& cal) -> int {
                           int index = ObjectIndex(kit.calibrations, hCalibration);
                           if (cal.kit != hKit || index < 0) return EBK_ERROR_NOT_IN_KIT;
                           kit.calibrations.erase(kit.calibrations.begin() + index);
                           // The calibration leaves the kit's list first, and the store's
                           // RemoveCalibration then deletes the entry itself.
                           s.RemoveCalibration(hCalibration);
                           return EBK_OK;
                       });
}

int EbkMoveStandard(EbkHandle hKit, EbkHandle hStandard, int index)
{
    return WithEntries(&CKitStore::FindKit, hKit, &CKitStore::FindStandard, hStandard,
                       [&](SKitEntry& kit, SStandardEntry& standard) -> int {
                           int from = ObjectIndex(kit.standards, hStandard);
                           // A standard of another kit, or one missing from this kit's list, is
                           // refused before the index is checked.
                           if (standard.kit != hKit || from < 0) return EBK_ERROR_NOT_IN_KIT;
                           auto& list = kit.standards;
                           if (index < 0 || static_cast<size_t>(index) >= list.size())
                               return EBK_ERROR_INDEX_OUT_OF_RANGE;
                           // With [A,B,C,D], moving B from 1 to 3 rotates [1,4) left giving
                           // [A,C,D,B]; moving D from 3 to 1 rotates [1,4) right giving [A,D,B,C];
                           // from equal to index changes nothing.
                           if (from < index)
                               std::rotate(list.begin() + from, list.begin() + from + 1, list.begin() + index + 1);
                           else
                               std::rotate(list.begin() + index, list.begin() + from, list.begin() + from + 1);
                           return EBK_OK;
                       });
}

int EbkCopyObjectToKit(EbkHandle hObject, EbkHandle hTargetKit, EbkHandle* phCopy)
{
    if (!phCopy) return EBK_ERROR_INVALID_ARGUMENT;
    return WithKit(hTargetKit, [&](CKitStore& s, SKitEntry& target) -> int {
        // hObject may be an object of any kind: a handle naming nothing gives
        // EBK_ERROR_INVALID_HANDLE, while a kit, calibration or class gives
        // EBK_ERROR_WRONG_HANDLE_TYPE below.
        if (!s.Exists(hObject)) return EBK_ERROR_INVALID_HANDLE;
        if (!s.HandlesLeft(1)) return EBK_ERROR_HANDLES_EXHAUSTED;
        if (auto it = s.connectors.find(hObject); it != s.connectors.end()) {
            // The data is copied out before the new entry goes into the same map; the copy belongs
            // to the target kit and joins the end of its list.
            SConnectorData copy = it->second.data;
            return AddObject(s, target.connectors, phCopy, [&](EbkHandle h) {
                s.connectors[h] = SConnectorEntry{hTargetKit, std::move(copy)};
            });
        }
        if (auto it = s.standards.find(hObject); it != s.standards.end()) {
            SStandardData copy = it->second.data;
            return AddObject(s, target.standards, phCopy, [&](EbkHandle h) {
                // The copied standard starts in no class, even when the original belonged to some.
                s.standards[h] = SStandardEntry{hTargetKit, std::move(copy), {}};
            });
        }
        return EBK_ERROR_WRONG_HANDLE_TYPE;
    });
}

int EbkGenerateCalibrations(EbkHandle hKit, int mode)
{
    // The mode is checked before any lookup, so a bad mode is reported even for a bad handle.
    if (mode < CALMODE_GUIDED || mode > CALMODE_ECAL) return EBK_ERROR_INVALID_ARGUMENT;
    return WithKit(hKit, [&](CKitStore& s, SKitEntry& kit) -> int {
        // A kit that already has any calibration is left as it is and EBK_OK is returned, so a
        // second call adds nothing.
        if (!kit.calibrations.empty()) return EBK_OK;

        std::vector<EbkHandle> opens, shorts, loads, arbitrary, thrus;
        for (EbkHandle h : kit.standards) {
            // Every type other than open, short, load and thru counts as an arbitrary one-port
            // standard.
            switch (s.standards.at(h).data.record.type) {
            case STANDARD_OPEN: opens.push_back(h); break;
            case STANDARD_SHORT: shorts.push_back(h); break;
            case STANDARD_LOAD: loads.push_back(h); break;
            case STANDARD_THRU: thrus.push_back(h); break;
            default: arbitrary.push_back(h); break;
            }
        }
        // Arbitrary standards count only toward SOLT and thrus only toward Response: a kit of
        // thrus alone gets only a Response calibration.
        bool anyReflection = !opens.empty() || !shorts.empty() || !loads.empty() || !arbitrary.empty();
        bool anyResponse = !opens.empty() || !shorts.empty() || !loads.empty() || !thrus.empty();
        // Room for the most this call can make: two calibrations, six SOLT classes and four
        // Response classes, checked up front so nothing fails halfway.
        if (!s.HandlesLeft(2 + 6 + 4)) return EBK_ERROR_HANDLES_EXHAUSTED;
        // Reserving both slots now means the push_backs below need no allocation after handles are
        // issued.
        kit.calibrations.reserve(2);

        if (anyReflection) {
            EbkHandle hCal = s.NewHandle();
            SCalibrationEntry& cal = s.calibrations[hCal];
            cal.kit = hKit;
            cal.family = "SOLT";
            GenerateClass(s, hKit, cal, hCal, "reflection", "ХХ", opens);
            GenerateClass(s, hKit, cal, hCal, "reflection", "КЗ", shorts);
            GenerateClass(s, hKit, cal, hCal, "reflection", "Согласованная нагрузка", loads);
            GenerateClass(s, hKit, cal, hCal, "reflection", "Произвольная однопортовая", arbitrary);
            // The calibrator measures no isolation.
            if (mode != CALMODE_ECAL) GenerateClass(s, hKit, cal, hCal, "isolation", "Изоляция", loads);
            // The transmission class sits in the SOLT calibration too, made only when the kit has
            // thrus.
            GenerateClass(s, hKit, cal, hCal, "transmission", "Проход", thrus);
            kit.calibrations.push_back(hCal);
        }
        if (anyResponse) {
            EbkHandle hCal = s.NewHandle();
            SCalibrationEntry& cal = s.calibrations[hCal];
            cal.kit = hKit;
            cal.family = "Response";
            GenerateClass(s, hKit, cal, hCal, "reflection", "ХХ", opens);
            GenerateClass(s, hKit, cal, hCal, "reflection", "КЗ", shorts);
            GenerateClass(s, hKit, cal, hCal, "reflection", "Согласованная нагрузка", loads);
            GenerateClass(s, hKit, cal, hCal, "transmission", "Проход", thrus);
            kit.calibrations.push_back(hCal);
        }
        return EBK_OK;
    });
}

int EbkGetConnectorParams(EbkHandle hConnector, ConnectorRecord* record)
{
    if (!record) return EBK_ERROR_INVALID_ARGUMENT;
    return WithConnector(hConnector, [&](SConnectorEntry& c) {
        // The whole record is copied byte for byte in both directions.
        std::memcpy(record, &c.data.record, sizeof(ConnectorRecord));
        return EBK_OK;
    });
}

int EbkSetConnectorParams(EbkHandle hConnector, const ConnectorRecord* record)
{
    if (!record) return EBK_ERROR_INVALID_ARGUMENT;
    return WithConnector(hConnector, [&](SConnectorEntry& c) {
        // The record is stored as given, with no check of its fields.
        std::memcpy(&c.data.record, record, sizeof(ConnectorRecord));
        return EBK_OK;
    });
}

int EbkGetStandardParams(EbkHandle hStandard, StandardRecord* record)
{
    if (!record) return EBK_ERROR_INVALID_ARGUMENT;
    return WithStandard(hStandard, [&](SStandardEntry& st) {
        std::memcpy(record, &st.data.record, sizeof(StandardRecord));
        return EBK_OK;
    });
}

int EbkSetStandardParams(EbkHandle hStandard, const StandardRecord* record)
{
    if (!record) return EBK_ERROR_INVALID_ARGUMENT;
    return WithStandard(hStandard, [&](SStandardEntry& st) {
        // Connector indices in the record are not checked here; ModelConnector treats an
        // out-of-range connector1 as no connector.
        std::memcpy(&st.data.record, record, sizeof(StandardRecord));
        return EBK_OK;
    });
}

int EbkGetDataSize(EbkHandle hStandard, int* rows, int* columns)
{
    if (!rows || !columns) return EBK_ERROR_INVALID_ARGUMENT;
    return WithStandard(hStandard, [&](SStandardEntry& st) {
        *rows = st.data.table.rows;
        *columns = st.data.table.columns;
        return EBK_OK;
    });
}

int EbkSetDataSize(EbkHandle hStandard, int rows, int columns)
{
    // Size checks come before the lock; the product is taken in long long, so 100000 by 100000
    // cannot overflow int and slip under the cell limit.
    if (rows < 0 || columns < 0) return EBK_ERROR_INVALID_ARGUMENT;
    if (rows > EBK_MAX_TABLE_ROWS || columns > EBK_MAX_TABLE_COLUMNS ||
        static_cast<long long>(rows) * columns > EBK_MAX_TABLE_CELLS)
        return EBK_ERROR_TABLE_TOO_LARGE;
    return WithStandard(hStandard, [&](SStandardEntry& st) {
        STable& t = st.data.table;
        // A zero in either size empties the table entirely: 0 by 5 is stored as 0 by 0.
        if (rows == 0 || columns == 0) rows = columns = 0;
        // An unchanged size keeps the cells and the frequency order as they are.
        if (rows == t.rows && columns == t.columns) return EBK_OK;
        std::vector<double> cells(static_cast<size_t>(rows) * columns, 0.0);
        // Only the overlap is kept: growing 2x3 to 4x2 keeps the top-left 2x2 block and every new
        // cell is 0.
        for (int r = 0; r < std::min(rows, t.rows); ++r)
            for (int c = 0; c < std::min(columns, t.columns); ++c)
                cells[static_cast<size_t>(r) * columns + c] = t.At(r, c);
        t.cells = std::move(cells);
        t.rows = rows;
        t.columns = columns;
        // Any resize resets frequencyOrder to -1, as EbkSetDataValue does when it changes row 0.
        t.frequencyOrder = -1;
        return EBK_OK;
    });
}

int EbkGetDataValue(EbkHandle hStandard, int row, int column, double* value)
{
    if (!value) return EBK_ERROR_INVALID_ARGUMENT;
    return WithStandard(hStandard, [&](SStandardEntry& st) -> int {
        const STable& t = st.data.table;
        // Both indices are checked against the current size; an empty table refuses every
        // position.
        if (row < 0 || row >= t.rows || column < 0 || column >= t.columns)
            return EBK_ERROR_INDEX_OUT_OF_RANGE;
        *value = t.At(row, column);
        return EBK_OK;
    });
}

int EbkSetDataValue(EbkHandle hStandard, int row, int column, double value)
{
    return WithStandard(hStandard, [&](SStandardEntry& st) -> int {
        STable& t = st.data.table;
        if (row < 0 || row >= t.rows || column < 0 || column >= t.columns)
            return EBK_ERROR_INDEX_OUT_OF_RANGE;
        t.cells[static_cast<size_t>(row) * t.columns + column] = value;
        // Only edits in row 0 reset frequencyOrder; other rows leave it as it was.
        if (row == 0) t.frequencyOrder = -1;
        return EBK_OK;
    });
}

int EbkGetClassCount(EbkHandle hCalibration)
{
    // A bad handle returns its error code in place of the count.
    return WithCalibration(hCalibration, [](SCalibrationEntry& cal) { return static_cast<int>(cal.classes.size()); });
}

int EbkGetClass(EbkHandle hCalibration, int index, EbkHandle* phClass)
{
    return WithCalibration(hCalibration, [&](SCalibrationEntry& cal) { return GetNth(cal.classes, index, phClass); });
}

int EbkAddClass(EbkHandle hCalibration, EbkHandle* phClass)
{
    if (!phClass) return EBK_ERROR_INVALID_ARGUMENT;
    return WithCalibration(hCalibration, [&](CKitStore& s, SCalibrationEntry& cal) {
        return AddObject(s, cal.classes, phClass, [&](EbkHandle h) {
            SClassEntry& c = s.classes[h];
            // A new class takes its kit from the calibration, starts as type "reflection" and
            // holds no standards.
            c.kit = cal.kit;
            c.calibration = hCalibration;
            c.type = "reflection";
        });
    });
}

int EbkDeleteClass(EbkHandle hCalibration, EbkHandle hClass)
{
    return WithEntries(&CKitStore::FindCalibration, hCalibration, &CKitStore::FindClass, hClass,
                       [&](CKitStore& s, SCalibrationEntry& cal, SClassEntry& c) -> int {
                           int index = ObjectIndex(cal.classes, hClass);
                           // A class of another calibration is refused with EBK_ERROR_NOT_IN_KIT,
                           // the same code as for a foreign kit.
                           if (c.calibration != hCalibration || index < 0) return EBK_ERROR_NOT_IN_KIT;
                           cal.classes.erase(cal.classes.begin() + index);
                           s.RemoveClass(hClass);
                           return EBK_OK;
                       });
}

int EbkGetClassStandardCount(EbkHandle hClass)
{
    return WithClass(hClass, [](SClassEntry& c) { return static_cast<int>(c.standards.size()); });
}

int EbkGetClassStandard(EbkHandle hClass, int index, EbkHandle* phStandard)
{
    return WithClass(hClass, [&](SClassEntry& c) { return GetNth(c.standards, index, phStandard); });
}

int EbkAddClassStandard(EbkHandle hClass, EbkHandle hStandard, int position)
{
    return WithEntries(&CKitStore::FindClass, hClass, &CKitStore::FindStandard, hStandard,
                       [&](SClassEntry& c, SStandardEntry& st) -> int {
                           // Only a standard of the class's own kit can join it.
                           if (st.kit != c.kit) return EBK_ERROR_NOT_IN_KIT;
                           // Membership is judged from the standard's list of classes, so a
                           // standard cannot join the same class twice.
                           if (ObjectIndex(st.classes, hClass) >= 0) return EBK_ERROR_ALREADY_IN_CLASS;
                           // -1 appends; other positions run from 0 to size inclusive: with three
                           // members, 3 appends and 4 is out of range.
                           if (position == -1) position = static_cast<int>(c.standards.size());
                           if (position < 0 || static_cast<size_t>(position) > c.standards.size())
                               return EBK_ERROR_INDEX_OUT_OF_RANGE;
                           c.standards.insert(c.standards.begin() + position, hStandard);
                           // Both sides are updated together, which EbkRemoveClassStandard relies
                           // on.
                           st.classes.push_back(hClass);
                           return EBK_OK;
                       });
}

int EbkRemoveClassStandard(EbkHandle hClass, EbkHandle hStandard)
{
    return WithEntries(&CKitStore::FindClass, hClass, &CKitStore::FindStandard, hStandard,
                       [&](SClassEntry& c, SStandardEntry& st) -> int {
                           // The standard's list of classes decides membership; the class's list
                           // is searched only after that.
                           const int own = ObjectIndex(st.classes, hClass);
                           if (own < 0) return EBK_ERROR_NOT_IN_CLASS;
                           // From the end: emptying a class from its end takes one step per member.
                           const auto at = std::find(c.standards.rbegin(), c.standards.rend(), hStandard);
                           // A standard that names the class while the class lacks it is reported
                           // as an internal error, with nothing changed.
                           if (at == c.standards.rend()) return EBK_ERROR_INTERNAL;
                           // std::next(at).base() turns the reverse iterator into a forward one at
                           // the same element.
                           c.standards.erase(std::next(at).base());
                           st.classes.erase(st.classes.begin() + own);
                           return EBK_OK;
                       });
}

int EbkGetInterpolatedDataValue(EbkHandle hStandard, double frequency, std::complex<double>* values)
{
    if (!values) return EBK_ERROR_INVALID_ARGUMENT;
    // The model takes the kit's reference impedance and the standard's first connector, looked up
    // under the same lock.
    return WithStandard(hStandard, [&](CKitStore& s, SStandardEntry& st) {
        double z0;
        const SConnectorData* connector = ModelConnector(s, st, z0);
        return StandardSParameters(st.data, z0, connector, frequency, values);
    });
}

int EbkGetInterpolatedDataValues(EbkHandle hStandard, const double* frequencies, unsigned count,
                                 std::complex<double> (*values)[4])
{
    // A count of 0 accepts null arrays; otherwise each frequency fills one row of four complex
    // values.
    if (count > 0 && (!frequencies || !values)) return EBK_ERROR_INVALID_ARGUMENT;
    return WithStandard(hStandard, [&](CKitStore& s, SStandardEntry& st) -> int {
        double z0;
        const SConnectorData* connector = ModelConnector(s, st, z0);
        // One model is built for the whole batch of frequencies.
        return CStandardModel(st.data, z0, connector).Evaluate(frequencies, count, values);
    });
}

int EbkGetOffsetPropagation(EbkHandle hStandard, double frequency, std::complex<double>* gammaL)
{
    if (!gammaL) return EBK_ERROR_INVALID_ARGUMENT;
    return WithStandard(hStandard, [&](CKitStore& s, SStandardEntry& st) -> int {
        double z0;
        const SConnectorData* connector = ModelConnector(s, st, z0);
        // The propagation result is written straight into *gammaL, and the model's return code is
        // the call's result.
        return CStandardModel(st.data, z0, connector).Propagation(frequency, *gammaL);
    });
}

}  // extern "C"
