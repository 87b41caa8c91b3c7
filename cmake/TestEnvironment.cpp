// Linked into every test program: moves the per-user folders under the build tree and selects the headless
// Qt platform before any test runs, unless the caller already set them; Qt's own settings always go there.
#include <cstdlib>

namespace {
struct TestEnvironment {
    TestEnvironment()
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        setenv("SARVENA_ROOT", SARVENA_TEST_ROOT, 0);
        setenv("SARVENA_PLUGIN_DIR", SARVENA_TEST_PLUGIN_DIR, 0);
        // Qt keeps settings of its own (the file dialogs' last folder) under the user's configuration folder:
        // a test never reads the user's, whatever they hold, nor leaves its own there.
        setenv("XDG_CONFIG_HOME", SARVENA_TEST_ROOT "/qt-config", 1);
    }
} g_testEnvironment;
}  // namespace
