#pragma once
// The one QApplication of a widget test program, made on first use (include from one source file only).
#include <QApplication>

// Fontconfig keeps a cache that it never frees; it is not ours to report.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

inline QApplication* TestApp()
{
    static int argc = 1;
    static char name[] = "widget_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}
