#pragma once
// Device command codes and parameter IDs, with their names for scheme settings.
#include <string>

#include "NexolinTypes.h"

enum EDevCommandCode : int {
    MI_STATE = 0,  // state query
    MI_RESET = 1,  // stop
    MI_SET = 3,    // set parameter
    MI_GET = 4,    // get parameter
    MI_RUN = 6,
    MI_WRITE = 7,  // a write whose answers are matched like those of MI_SET
};

enum EDevParameterID : int {
    P_FREQUENCY = 0,
    P_FREQUENCY_LIST2 = 2,
    P_MODE = 3,
    P_EXT_REF_GEN = 17,
    P_RF_OUT_LIST = 26,
    P_RRS_FREQUENCY = 56,
    P_IF = 115,
    // IDs from here up are answered by the plug-ins themselves (218 to 220 are forwarded to the device).
    P_PLUGIN_FIRST = 215,
};

// Device statuses with a meaning of their own.
enum : int {
    DEV_STATUS_OK = 0,
    DEV_STATUS_CORRECTED = 1,
    DEV_STATUS_REQUEST = -32768,         // a frequency answer sent back as a new request
    DEV_STATUS_OUT_OF_RANGE = -32767,    // 0x8001: refused by the device plug-in: nothing of it fits the device
    DEV_STATUS_UNSUPPORTED = -32766,     // 0x8002
    DEV_STATUS_NOT_SUPPORTED = -32765,   // 0x8003: not supported by the device
    DEV_STATUS_GOOD_DATA = -32740,       // still good data
    DEV_STATUS_SWEEP_END = 20505,        // ends the sweep without a message
    DEV_STATUS_SWEEP_ABORT = 20506,      // aborts it without a message
};

// The code of a command name ("MI_SET") or of a decimal number ("3"); -1 when unknown.
NEXOLIN_API int GetCommandID(const char* name);
// The ID of a parameter name ("P_FREQUENCY") or of a decimal number ("79"); -1 when unknown.
NEXOLIN_API int GetParameterID(const char* name);
inline int GetCommandID(const std::string& name)
{
    return GetCommandID(name.c_str());
}
inline int GetParameterID(const std::string& name)
{
    return GetParameterID(name.c_str());
}
// The name of a code or ID; "" when it has none.
NEXOLIN_API const char* GetCommandName(int code);
NEXOLIN_API const char* GetParameterName(int id);
