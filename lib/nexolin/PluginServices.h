#pragma once
// Small framework services of the plug-ins: tag substitution in setting texts, descriptions of named
// options, and contract reports that carry the bytes of the data concerned.
#include <cstddef>
#include <string>

#include "NexolinTypes.h"

// The text with every "%name%" replaced by the name (dock and window names that follow their module); the text
// as written when the replacements would make it more than kMaxTagGrowth bytes longer.
constexpr std::size_t kMaxTagGrowth = std::size_t(64) << 10;
NEXOLIN_API std::string SubstituteTags(const std::string& text, const std::string& name);

// The text a user sees for a named option; registered by the plug-in that offers the option.
NEXOLIN_API void RegisterOptionDescription(const std::string& option, const std::string& description);
// The registered description, else the name itself (a leading "!" is kept as written).
NEXOLIN_API std::string GetOptionDescription(const std::string& option);

// A contract report (as PAssertFunction) with the first bytes of the data in hexadecimal.
NEXOLIN_API void AssertFunctionData(const char* date, const char* file, const char* className, const char* method,
                                    const char* expression, int line, const void* data, std::size_t length);
