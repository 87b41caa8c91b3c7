#pragma once
#include "Assert.h"

// Contract report naming the unit the way the log readers know it ("Calibration", "CalLibrary", ...);
// evaluates to the condition, and the caller goes on as far as it is safe.
#define CAL_ASSERT(cond, source, cls, method) \
    ((cond) ? true : (AssertFunction(__DATE__, source, cls, method, #cond, __LINE__), false))
#define CAL_ASSERT_TEXT(cond, text, source, cls, method) \
    ((cond) ? true : (AssertFunction(__DATE__, source, cls, method, text, __LINE__), false))
