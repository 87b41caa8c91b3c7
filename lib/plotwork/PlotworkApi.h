#pragma once
// Symbols of the diagram library seen by the plug-in libraries (built with hidden visibility).
#define PLOTWORK_API __attribute__((visibility("default")))
