#pragma once
#include <string>

// Contract reports: the build date, the source file (name without folder and extension), the class and
// method, the failed expression and the line go to the event log; the caller then goes on as far as it is safe.
void AssertFunction(const char* date, const char* file, const char* className, const char* method,
                    const char* expression, int line);
// As AssertFunction, with the module's name or a message added.
void PAssertFunction(const char* date, const char* file, const char* className, const char* method,
                     const char* expression, int line, const char* moduleOrMessage);

// The file name without folder and extension.
std::string SourceStem(const char* path);

// The words every contract report starts with ("Нарушено условие [date] file: Class::method: expression,
// строка N (module)"); tests that look for reports in a log look for these.
inline constexpr char kContractReportHead[] = "Нарушено условие";

// Number of contract reports made so far (tests look at it).
unsigned long AssertReportCount();

// SV_ASSERT(cond, "Class", "Method"): evaluates to cond; reports when it is false.
#define SV_ASSERT(cond, cls, method)                                                                  \
    ((cond) ? true                                                                                    \
            : (AssertFunction(__DATE__, SourceStem(__FILE__).c_str(), cls, method, #cond, __LINE__), \
               false))
#define SV_PASSERT(cond, cls, method, msg)                                                                 \
    ((cond) ? true                                                                                         \
            : (PAssertFunction(__DATE__, SourceStem(__FILE__).c_str(), cls, method, #cond, __LINE__, msg), \
               false))
