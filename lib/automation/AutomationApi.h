#pragma once
// Plug-ins are built with hidden visibility; the classes they derive from, and the exceptions they throw
// across the library border, must keep one type identity in every library.
#define SV_AUTOMATION_API __attribute__((visibility("default")))
