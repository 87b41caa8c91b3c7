#pragma once
#include <exception>
#include <string>

#include "Assert.h"

// A contract check whose report names the expression with the given text, so that reports read the same
// whatever the code around them looks like. Evaluates to the condition.
#define SV_CONTRACT(cond, text, cls, method)                                                           \
    ((cond) ? true                                                                                     \
            : (AssertFunction(__DATE__, SourceStem(__FILE__).c_str(), cls, method, text, __LINE__), \
               false))

// The message of a caught exception, for error boxes; empty for an exception without one.
inline std::string ExceptionText(std::exception_ptr e)
{
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ex.what() ? ex.what() : "";
    } catch (...) {
        return {};
    }
}
