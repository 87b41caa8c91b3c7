/*
 * Converts device command codes and parameter IDs to and from their names through two fixed
 * tables. A name not found in its table is read as a plain decimal number instead. A code with no
 * table entry gets an empty name. Parameters missing from kParameters, such as P_IF_GAINS, can be
 * given only by number.
 */
#include "DeviceIDs.h"

#include <charconv>
#include <cstring>

namespace {
struct SName {
    const char* name;
    int code;
};

const SName kCommands[] = {
    {"MI_STATE", MI_STATE}, {"MI_RESET", MI_RESET}, {"MI_SET", MI_SET},
    {"MI_GET", MI_GET},     {"MI_RUN", MI_RUN},     {"MI_WRITE", MI_WRITE},
};

const SName kParameters[] = {
    {"P_FREQUENCY", P_FREQUENCY},         {"P_FREQUENCY_LIST2", P_FREQUENCY_LIST2}, {"P_MODE", P_MODE},
    {"P_EXT_REF_GEN", P_EXT_REF_GEN},     {"P_RF_OUT_LIST", P_RF_OUT_LIST},         {"P_RRS_FREQUENCY", P_RRS_FREQUENCY},
    {"P_IF", P_IF},
};

// A plain decimal number in 0..65535 (the width of the head and ID fields).
int Number(const char* text)
{
    size_t n = std::strlen(text);
    if (n == 0) return -1;
    int v = -1;
    auto r = std::from_chars(text, text + n, v);
    // The whole text must be digits within range: "79" gives 79, while "79 ", "+3" and "70000"
    // give -1, and "-1" parses but fails the sign check.
    if (r.ec != std::errc() || r.ptr != text + n || v < 0 || v > 65535) return -1;
    return v;
}

template <size_t N>
int Find(const SName (&table)[N], const char* name)
{
    if (!name) return -1;
    for (const auto& e : table)
        if (std::strcmp(e.name, name) == 0) return e.code;
    // The first exact, case-sensitive match wins; otherwise "57" still gives 57 but "P_IF_GAINS"
    // gives -1.
    return Number(name);
}

template <size_t N>
const char* NameOf(const SName (&table)[N], int code)
{
    for (const auto& e : table)
        if (e.code == code) return e.name;
    // GetParameterName(57) returns "" here, since 57 has no table entry.
    return "";
}
}  // namespace

int GetCommandID(const char* name)
{
    return Find(kCommands, name);
}

int GetParameterID(const char* name)
{
    return Find(kParameters, name);
}

const char* GetCommandName(int code)
{
    return NameOf(kCommands, code);
}

const char* GetParameterName(int id)
{
    return NameOf(kParameters, id);
}
