/*
 * Test library with a version block and one exported function returning 42.
 */
#include "VersionInfo.h"

SARVENA_VERSION_INFO("2.5.1.7", "Тестовый модуль");

extern "C" __attribute__((visibility("default"))) int TestModuleAnswer()
{
    return 42;
}
