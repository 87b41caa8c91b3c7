/*
 * Turns texts into numbers, and packets and status codes into readable texts, translated through
 * TrSarvena. Num prints a double with up to 15 significant digits, which Values and the packet
 * texts use for every number they show. GetPacketText tests the packet's dynamic type from the
 * more specific classes down, and recurses into matrix columns and structure elements, so a nested
 * packet prints inside its parent. The error texts are passed to Tr as written, so they are the
 * catalogue's keys; a code with no entry gets a generic text that carries the number, which
 * NamesStatusCode looks for afterwards.
 */
#include "SvTexts.h"

#include <Catalogue.h>
#include <FormatArgs.h>
#include <MessageBox.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "BasePacket.h"
#include "DevCommand.h"
#include "DeviceIDs.h"
#include "Packets.h"

namespace {
constexpr int kMaxTextValues = 64;  // values shown of a long vector

std::string Num(double v)
{
    char buf[64];
    // With 15 significant digits, 0.1 prints as "0.1" and not with the binary tail of a 17-digit
    // form; 64 bytes hold any double in this format.
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
    return std::string(buf, r.ptr);
}

std::string Values(const CDoubleVector& v)
{
    std::string s;
    const int n = v.Size();
    // At most kMaxTextValues values are printed: a vector of 100 gives its first 64, then "; ...".
    for (int i = 0; i < n && i < kMaxTextValues; ++i) {
        if (i) s += "; ";
        s += Num(v.Values()[static_cast<size_t>(i)]);
    }
    if (n > kMaxTextValues) s += "; ...";
    return s;
}

std::string Tr(const char* text)
{
    return TrSarvena(text);
}
}  // namespace

// The text is trimmed, then ',' becomes '.', so " 1,5 " reads as 1.5; a text that is only blanks
// gives NaN before any parsing.
double StrToDouble(const std::string& text)
{
    size_t b = text.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return std::numeric_limits<double>::quiet_NaN();
    size_t e = text.find_last_not_of(" \t\r\n");
    std::string s = text.substr(b, e - b + 1);
    for (char& c : s)
        if (c == ',') c = '.';
    // std::from_chars takes no leading '+', so it is removed here; "+2" reads as 2.
    if (s[0] == '+') s.erase(0, 1);
    double v = 0.0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec == std::errc::result_out_of_range) {
        // Beyond the double range: an infinity of the right sign rather than "not a number".
        return s[0] == '-' ? -HUGE_VAL : HUGE_VAL;
    }
    // Text left after the number makes the whole text invalid: "12abc" gives NaN, not 12.
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::numeric_limits<double>::quiet_NaN();
    return v;
}

// Only NaN is replaced by the fallback; the infinities of an out-of-range text pass through.
double StrToDouble(const std::string& text, double fallback)
{
    double v = StrToDouble(text);
    return std::isnan(v) ? fallback : v;
}

std::string ReplaceString(const std::string& text, const std::string& what, const std::string& with)
{
    // An empty `what` returns the text as it is and never reaches ReplaceAll.
    if (what.empty()) return text;
    return ReplaceAll(text, what.c_str(), with.c_str());
}

std::string GetPacketText(const CBasePacket* packet)
{
    if (!packet) return "NULL";
    // dynamic_cast reads the object's type information, so a packet that fails the allocation
    // check is reported before any cast.
    if (!CAllocationChecker::Allocated(packet)) return Tr("Пакет повреждён или уничтожен");
    if (auto* p = dynamic_cast<const CStringPacket*>(packet)) return p->GetString();
    if (auto* p = dynamic_cast<const CDoublePacket*>(packet)) return Num(p->Value());
    // Values(*p) takes a CDoubleVector, so a part is one as well; it is tested first so that its
    // full size and offset reach the text.
    if (auto* p = dynamic_cast<const CDoubleVectorPart*>(packet))
        return "CDoubleVectorPart(" + std::to_string(p->Size()) + ", " + std::to_string(p->FullSize()) + ", " +
               std::to_string(p->Offset()) + "): " + Values(*p);
    if (auto* p = dynamic_cast<const CDoubleVector*>(packet))
        return "CDoubleVector(" + std::to_string(p->Size()) + "): " + Values(*p);
    if (auto* p = dynamic_cast<const CDoubleMatrix*>(packet)) {
        std::string s = "CDoubleMatrix(" + std::to_string(p->Cols()) + " x " + std::to_string(p->Rows()) + ")";
        // Each column prints through GetPacketText in brackets: two columns give " [..] [..]"
        // after the header.
        for (int c = 0; c < p->Cols(); ++c) s += " [" + GetPacketText(p->GetColumn(c)) + "]";
        return s;
    }
    if (auto* p = dynamic_cast<const CStructure*>(packet)) {
        std::string s = "CStructure(" + std::to_string(p->Count()) + ") {";
        for (int i = 0; i < p->Count(); ++i) s += (i ? ", " : "") + GetPacketText(p->GetElement(i));
        return s + "}";
    }
    if (auto* p = dynamic_cast<const CDevParameter*>(packet)) {
        std::string s = "CDevParameter(" + std::to_string(p->ParameterID()) + ") command " +
                        std::to_string(p->Command()) + ", status " + std::to_string(p->Status()) + ", FlagA " +
                        std::to_string(p->Head()->FlagA) + ":";
        const int n = p->ValuesCount();
        // The first value follows the colon after a space and the rest are joined by "; ", e.g.
        // "FlagA 0: 1; 2"; long lists are cut as in Values.
        for (int i = 0; i < n && i < kMaxTextValues; ++i) s += (i ? "; " : " ") + Num(p->Value(i));
        if (n > kMaxTextValues) s += "; ...";
        if (p->CheckStructure() != 0) s += " (" + Tr("неверная структура") + ")";
        return s;
    }
    if (auto* p = dynamic_cast<const CDevCommand*>(packet))
        return "CDevCommand command " + std::to_string(p->Command()) + ", status " + std::to_string(p->Status()) +
               ", run word " + std::to_string(p->Head()->RunWord) + ", body " + std::to_string(p->BodyLength()) +
               " bytes";
    if (auto* p = dynamic_cast<const CDataBlock*>(packet)) return "CDataBlock(" + std::to_string(p->Size()) + ")";
    // Any other packet is named only by its class.
    return packet->GetMetaClass().ClassName();
}

std::string GetErrorDescription(int code)
{
    const char* text = nullptr;
    switch (code) {
    case SVA_OK: text = "Нет ошибки"; break;
    case SVA_ERROR: text = "Ошибка выполнения операции"; break;
    case SVA_ERROR_QUEUE_FULL: text = "Очередь пакетов выхода переполнена"; break;
    case SVA_ERROR_NO_LINK: text = "Выход не подключен"; break;
    case SVA_ERROR_MODULE_NOT_FOUND: text = "Модуль не найден"; break;
    case SVA_ERROR_INPUT_NOT_FOUND: text = "Вход не найден"; break;
    case SVA_ERROR_OUTPUT_NOT_FOUND: text = "Выход не найден"; break;
    case SVA_ERROR_NO_COMMON_CLASS: text = "Выход и вход не имеют общего класса пакетов или принадлежат одному модулю"; break;
    case SVA_ERROR_UNKNOWN_CLASS: text = "Неизвестный класс модуля"; break;
    case SVA_ERROR_DUPLICATE_NAME: text = "Модуль с таким именем уже существует"; break;
    // The format is translated with "%0" still in it, then the code is filled in: -4 gives the
    // translation of "Неизвестная ошибка (код %0)" with -4 in place of "%0".
    default: return FormatArgs(Tr("Неизвестная ошибка (код %0)"), std::to_string(code).c_str());
    }
    return Tr(text);
}

std::string GetErrorString(int status)
{
    const char* text = nullptr;
    switch (status) {
    case DEV_STATUS_OK: text = "Нет ошибки"; break;
    case DEV_STATUS_CORRECTED: text = "Значение скорректировано прибором"; break;
    case DEV_STATUS_REQUEST: text = "Запрос к прибору"; break;
    case DEV_STATUS_OUT_OF_RANGE: text = "Значение вне диапазона прибора"; break;
    case DEV_STATUS_UNSUPPORTED: text = "Команда не поддерживается"; break;
    case DEV_STATUS_NOT_SUPPORTED: text = "Функция не поддерживается прибором"; break;
    case DEV_STATUS_GOOD_DATA: text = "Данные получены с предупреждением"; break;
    case DEV_STATUS_SWEEP_END: text = "Развёртка завершена"; break;
    case DEV_STATUS_SWEEP_ABORT: text = "Развёртка прервана"; break;
    default: break;
    }
    if (text) return Tr(text);
    // A status with no text of its own is an error when negative or above 20000 and a message
    // otherwise: -5 gives "Ошибка прибора (код -5)", 150 gives "Сообщение прибора (код 150)".
    if (status < 0 || status > 20000)
        return FormatArgs(Tr("Ошибка прибора (код %0)"), std::to_string(status).c_str());
    return FormatArgs(Tr("Сообщение прибора (код %0)"), std::to_string(status).c_str());
}

bool NamesStatusCode(const std::string& text, int status)
{
    // The same translated "код %0" fragment that the fallbacks above use is filled with the status
    // and searched for in the text.
    return text.find(FormatArgs(Tr("код %0"), std::to_string(status).c_str())) != std::string::npos;
}

std::string GetAnswerErrorString(const CDevCommand& answer)
{
    const int status = answer.Status();
    // Only an out-of-range answer can carry a refusal reason, in Word10 of its head; a Word10 with
    // no text here falls back to the plain status text.
    if (status != DEV_STATUS_OUT_OF_RANGE) return GetErrorString(status);
    const char* text = nullptr;
    switch (answer.Head()->Word10) {
    case DEV_REFUSAL_START_IS_STOP: text = "Развёртка отклонена: её начало равно концу"; break;
    case DEV_REFUSAL_BEYOND_RANGE: text = "Развёртка отклонена: обе её границы вне диапазона прибора"; break;
    case DEV_REFUSAL_ONE_POINT_IN_RANGE:
        text = "Развёртка отклонена: в диапазон прибора попадает лишь одна её частота";
        break;
    case DEV_REFUSAL_NOT_A_NUMBER:
        text = "Развёртка отклонена: её начало, число точек, шаг или конец не число или слишком велико";
        break;
    default: return GetErrorString(status);
    }
    return Tr(text);
}

void ShowErrorMessage(const char* format, const char* a0, const char* a1)
{
    // A null format is treated as an empty text; the format is translated before a0 and a1 are
    // filled in.
    std::string text = FormatArgs(Tr(format ? format : ""), a0, a1);
    platform::MessageBox(text, Tr("Ошибка"), platform::MB_OK | platform::MB_ICONERROR);
}
