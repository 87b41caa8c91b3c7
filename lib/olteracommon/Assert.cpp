/*
 * Formats contract reports into one log line and counts them. Both report functions pass their
 * fields through Report, which turns a null field into empty text, so a report is always made.
 * PAssertFunction adds a non-empty module or message in parentheses. Every report raises a
 * process-wide atomic count before it goes to LogEvent.
 */
#include "Assert.h"

#include <atomic>

#include "Log.h"

namespace {
// Atomic, as reports may come from any thread.
std::atomic<unsigned long> g_reports{0};

std::string Report(const char* date, const char* file, const char* className, const char* method,
                   const char* expression, int line)
{
    std::string s = std::string(kContractReportHead) + " [";
    s += date ? date : "";
    s += "] ";
    s += file ? file : "";
    s += ": ";
    s += className ? className : "";
    s += "::";
    s += method ? method : "";
    s += ": ";
    s += expression ? expression : "";
    s += ", строка " + std::to_string(line);
    return s;
}
}  // namespace

std::string SourceStem(const char* path)
{
    std::string p = path ? path : "";
    auto slash = p.find_last_of("/\\");
    if (slash != std::string::npos) p = p.substr(slash + 1);
    auto dot = p.find_last_of('.');
    // dot > 0 keeps a name that starts with a dot whole: "src/Main.cpp" gives "Main", ".profile"
    // stays as it is.
    if (dot != std::string::npos && dot > 0) p = p.substr(0, dot);
    return p;
}

void AssertFunction(const char* date, const char* file, const char* className, const char* method,
                    const char* expression, int line)
{
    ++g_reports;
    LogEvent(Report(date, file, className, method, expression, line));
}

void PAssertFunction(const char* date, const char* file, const char* className, const char* method,
                     const char* expression, int line, const char* moduleOrMessage)
{
    ++g_reports;
    std::string s = Report(date, file, className, method, expression, line);
    if (moduleOrMessage && *moduleOrMessage) {
        s += " (";
        s += moduleOrMessage;
        s += ")";
    }
    LogEvent(s);
}

unsigned long AssertReportCount()
{
    return g_reports.load();
}
