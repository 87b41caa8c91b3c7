#pragma once
// Text helpers of the framework: numbers from texts, replacement, the text form of packets, error texts
// and error boxes.
#include <string>

#include "NexolinTypes.h"

class CBasePacket;
class CDevCommand;

// A number from a text, whatever the locale: blanks around it are ignored, '.' or ',' is the decimal
// separator, a leading '+' is allowed. NaN when the text is not a number.
NEXOLIN_API double StrToDouble(const std::string& text);
// As above, with `fallback` instead of NaN.
NEXOLIN_API double StrToDouble(const std::string& text, double fallback);

// Every occurrence of `what` replaced by `with` (an empty `what` changes nothing).
NEXOLIN_API std::string ReplaceString(const std::string& text, const std::string& what, const std::string& with);

// A one-line text form of any packet for logs and displays; long vectors are cut with "...".
NEXOLIN_API std::string GetPacketText(const CBasePacket* packet);

// The text of a framework or controller result code (0, -1, -2, -3, -6, -7, -8, -9, -10, -12), translated.
NEXOLIN_API std::string GetErrorDescription(int code);
// The text of a device status, translated.
NEXOLIN_API std::string GetErrorString(int status);
// The text of an answer's status for the user: GetErrorString of it, or the device plug-in's reason when the
// answer carries one (DEV_REFUSAL_*), translated.
NEXOLIN_API std::string GetAnswerErrorString(const CDevCommand& answer);
// Whether a status text names the status's code itself ("Ошибка прибора (код -5)"): a line that adds the
// code says it only when the text does not.
NEXOLIN_API bool NamesStatusCode(const std::string& text, int status);

// An error box (caption "Ошибка", error icon, OK) through the platform's message-box service; the format
// is translated first, then "%0" and "%1" are filled.
NEXOLIN_API void ShowErrorMessage(const char* format, const char* a0 = nullptr, const char* a1 = nullptr);
