#pragma once

// Classes and functions that the host reaches in the Controller library; everything else stays hidden.
#if defined(__GNUC__)
#define CONTROLLER_API __attribute__((visibility("default")))
#else
#define CONTROLLER_API
#endif
