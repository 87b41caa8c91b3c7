/*
 * Holds the shared helpers of the kit editor. They build the six-slot layout of a calibration and
 * find, replace or remove standard handles in every class list. They report library errors and
 * read and write a library object's named texts as UTF-8 cut to record length. They also count
 * connector usage, produce display texts, route document opening through a handler that can be
 * replaced, and renormalise Touchstone tables. Library calls go through CheckKit, GetParameterA
 * and SetParameterA, so a failure either returns its code or shows a box and abandons the command.
 */
#include "CommonLibETX.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <complex>

#include "Catalogue.h"
#include "MessageBox.h"
#include "TextHelpers.h"
#include "Touchstone.h"
#include "XmlHelpers.h"

std::string CutRecordText(const std::string& text)
{
    // Counts characters, not bytes, so a multibyte UTF-8 character is never split.
    return Utf8Left(text, kMaxRecordText);
}

void CCalibration::ResetSlots()
{
    classes.assign(kClassSlotCount, CCalClass{});
    for (int i = 0; i < kClassSlotCount; ++i) {
        classes[i].state = osNew;
        // Slots 0 to 3 are reflection, slot 4 (kIsolationSlot) is isolation and slot 5 is
        // transmission, each in state osNew.
        classes[i].type = i < kIsolationSlot ? "reflection" : i == kIsolationSlot ? "isolation" : "transmission";
    }
}

int KitModel::FindStandard(std::int32_t handle) const
{
    // A linear search that returns the first standard holding the handle.
    for (size_t i = 0; i < standards.size(); ++i)
        if (standards[i].handle == handle)
            return static_cast<int>(i);
    return -1;
}

void KitModel::ReplaceInClasses(std::int32_t from, std::int32_t to)
{
    for (CCalibration& c : calibrations)
        for (CCalClass& k : c.classes) {
            // A target of 0 removes every occurrence of the handle. Any other target replaces it
            // in place, which keeps the class order.
            if (to == 0)
                std::erase(k.standards, from);
            else
                std::replace(k.standards.begin(), k.standards.end(), from, to);
        }
}

void KitModel::RemoveFromClasses(std::int32_t handle)
{
    ReplaceInClasses(handle, 0);
}

void KitModel::Clear()
{
    standards.clear();
    connectors.clear();
    calibrations.clear();
    pending = {};
    connectorTypeCatalogue.clear();
}

std::string Tr(const char* text)
{
    return TrSarvena(text);
}

std::string KitErrorText(int code)
{
    // The buffer is zero-filled, so the text is empty if the call writes nothing.
    wchar_t buffer[100] = {};
    EbkGetErrorDescription(code, buffer, 100);
    return WideToUtf8(buffer);
}

void CheckKit(int code)
{
    if (code == 0)
        return;
    // The box is shown here, before the throw, so callers that catch EKitCommandAbandoned need not
    // report the error again.
    platform::MessageBox(KitErrorText(code), Tr("Ошибка"), platform::MB_OK | platform::MB_ICONERROR);
    throw EKitCommandAbandoned(code);
}

int GetParameterA(EbkHandle h, const char* name, std::string& value)
{
    wchar_t buffer[256] = {};
    int result = EbkGetParameter(h, Utf8ToWide(std::string(name)).c_str(), buffer, 256);
    if (result == 0)
        value = CutRecordText(WideToUtf8(buffer));
    return result;
}

int SetParameterA(EbkHandle h, const char* name, const std::string& value)
{
    // A null or empty name is refused without calling the library.
    if (!name || !*name)
        return EBK_ERROR_INVALID_ARGUMENT;
    return EbkSetParameter(h, Utf8ToWide(std::string(name)).c_str(), Utf8ToWide(CutRecordText(value)).c_str());
}

void CountConnectorUsage(KitModel& model)
{
    // Usage is recomputed from scratch on every call.
    for (CEConnector& c : model.connectors)
        c.usage = 0;
    const int n = static_cast<int>(model.connectors.size());
    // Counts only an index inside the list that points to a connector not deleted. An index stored
    // as -1 or beyond the list adds nothing.
    auto counts = [&](int k) { return k >= 0 && k < n && model.connectors[k].state != osDeleted; };
    for (const CEStandard& s : model.standards) {
        const int c1 = s.record.connector1, c2 = s.record.connector2;
        if (counts(c1))
            ++model.connectors[c1].usage;
        // Only a thru counts its second connector. A thru with both ends on the same connector
        // adds 1 to it, not 2.
        if (IsThru(s) && counts(c2) && c2 != c1)
            ++model.connectors[c2].usage;
    }
}

std::string GenderName(int gender)
{
    switch (gender) {
    case CONNECTOR_FEMALE: return Tr("Розетка");
    case CONNECTOR_MALE: return Tr("Вилка");
    case CONNECTOR_SEXLESS: return Tr("Униполярный");
    default: return {};
    }
}

std::string GenderShortName(int gender)
{
    switch (gender) {
    case CONNECTOR_FEMALE: return Tr("(розетка)");
    case CONNECTOR_MALE: return Tr("(вилка)");
    case CONNECTOR_SEXLESS: return Tr("(универс.)");
    default: return {};
    }
}

std::string ConnectorDisplayName(const KitModel& model, int index)
{
    // An index outside the list, or one pointing to a deleted connector, shows "Нет".
    if (index < 0 || index >= static_cast<int>(model.connectors.size()) ||
        model.connectors[index].state == osDeleted)
        return Tr("Нет");
    const CEConnector& c = model.connectors[index];
    return c.type + " " + GenderShortName(c.record.gender);
}

std::string MediaDisplayName(const std::string& text)
{
    std::string media = text;  // in any letter case, as the library reads it
    std::transform(media.begin(), media.end(), media.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (media == "coaxial")
        return Tr("Коаксиал");
    if (media == "wafer")
        return Tr("Пластина");
    if (media == "waveguide")
        return Tr("Волновод");
    return {};
}

std::string StandardTypeName(int type)
{
    static const char* const names[] = {"Отсутствует", "ХХ", "КЗ", "Согласованная нагрузка",
                                        "Проход/линия/перемычка", "Произвольная однопортовая"};
    // Indexes 0 to 5 map onto the six names; anything else gives an empty text.
    return type >= 0 && type <= 5 ? Tr(names[type]) : std::string();
}

std::string DefaultStandardName(int typeItem)
{
    static const char* const names[] = {"ХХ", "КЗ", "Согласованная", "Переход", "Рассогласованная"};
    return typeItem >= 0 && typeItem <= 4 ? Tr(names[typeItem]) : std::string();
}

namespace {
OpenDocumentHandler& Handler()
{
    // A function-local static, so it starts empty and OpenDocument returns false until a handler
    // is set.
    static OpenDocumentHandler handler;
    return handler;
}
}  // namespace

void SetOpenDocumentHandler(OpenDocumentHandler handler)
{
    Handler() = std::move(handler);
}

bool OpenDocument(const std::string& target)
{
    return Handler() ? Handler()(target) : false;
}

double KitImpedance(EbkHandle kit)
{
    std::string text;
    double z0 = 50;
    // Falls back to 50 when the parameter is missing, is not a number, is not finite, or is zero
    // or negative. For example, "75" gives 75, while "-5" gives 50.
    if (GetParameterA(kit, "z0", text) != 0 || !TextToDouble(text, z0) || !std::isfinite(z0) || z0 <= 0)
        return 50;
    return z0;
}

void RenormaliseTable(SVCore::CDoubleTable& table, const std::vector<double>& from, double to, int reflection)
{
    using cd = std::complex<double>;
    double g[2] = {0, 0};
    for (std::size_t p = 0; p < 2 && p < from.size(); ++p)
        if (std::isfinite(from[p]) && from[p] > 0) g[p] = (to - from[p]) / (to + from[p]);
    if (table.Cols() == 3 || reflection > 0) {
        // A 3-column one-port table uses column 1. With `reflection` set, that column is used, and
        // column 7 (S22) uses port 2's g.
        const int c = reflection > 0 ? reflection : 1;
        const double gp = g[c == 7 ? 1 : 0];
        // Nothing to do when the impedances match, or when the table has no imaginary column after
        // c.
        if (gp == 0 || std::size_t(c + 1) >= table.Cols()) return;
        for (std::size_t r = 0; r < table.Rows(); ++r) {
            double* row = table.Row(r);
            // The one-port form S' = (S - g) / (1 - g S). For example, with g = -0.2 a matched
            // load S = 0 becomes 0.2.
            const cd s = (cd(row[c], row[c + 1]) - gp) / (1.0 - gp * cd(row[c], row[c + 1]));
            row[c] = s.real();
            row[c + 1] = s.imag();
        }
        return;
    }
    // A two-port row needs frequency plus four complex S-parameters, 9 columns in all. Narrower
    // tables are left as they are.
    if (table.Cols() < 9) return;
    for (std::size_t r = 0; r < table.Rows(); ++r)
        SVCore::RenormaliseTwoPortRow(table.Row(r), g[0], g[1]);
}

