#pragma once
// The one QApplication of a widget test program, made on first use (include from one source file only).
#include <QApplication>

// Fontconfig keeps a cache that it never frees, and D-Bus (which Qt's X platform opens for the real-window
// tests) a message buffer; neither is ours to report.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}

// Qt is not built for ThreadSanitizer: the allocations and copies its own threads (raster painting, the
// event queue) make under its own locks look like races. Our code's accesses are still checked.
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libQt6Core.so.6\ncalled_from_lib:libQt6Gui.so.6\ncalled_from_lib:libQt6Widgets.so.6\n";
}

inline QApplication* TestApp()
{
    static int argc = 1;
    static char name[] = "widget_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}
