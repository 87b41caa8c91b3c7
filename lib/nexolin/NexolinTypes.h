#pragma once

// Result codes of the framework and of the scheme controller.
enum : int {
    SVA_OK = 0,
    SVA_ERROR = -1,
    SVA_ERROR_QUEUE_FULL = -2,  // the output's queue is full; try again later
    SVA_ERROR_NO_LINK = -3,     // the output has no wire; the packet counts as sent
    SVA_ERROR_MODULE_NOT_FOUND = -6,
    SVA_ERROR_INPUT_NOT_FOUND = -7,
    SVA_ERROR_OUTPUT_NOT_FOUND = -8,
    SVA_ERROR_NO_COMMON_CLASS = -9,  // also a wire from a module to itself
    SVA_ERROR_UNKNOWN_CLASS = -10,
    SVA_ERROR_DUPLICATE_NAME = -12,
};

enum ELinkPointType : int { LP_DEFAULT = 1 };

#if defined(__GNUC__)
#define NEXOLIN_API __attribute__((visibility("default")))
#else
#define NEXOLIN_API
#endif
