// Linked into every test program: moves the per-user folders under the build tree and selects the headless
// Qt platform before any test runs, unless the caller already set them.
#include <cstdlib>

namespace {
struct TestEnvironment {
    TestEnvironment()
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        setenv("SARVENA_ROOT", SARVENA_TEST_ROOT, 0);
        setenv("SARVENA_PLUGIN_DIR", SARVENA_TEST_PLUGIN_DIR, 0);
    }
} g_testEnvironment;
}  // namespace
