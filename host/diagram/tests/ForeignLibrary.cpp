// A library that is not one of the program's: its constructor leaves a mark file (named by
// SARVENA_FOREIGN_MARK), so a test sees whether anything loaded it.
#include <cstdio>
#include <cstdlib>

__attribute__((constructor)) static void LeaveMark()
{
    if (const char* mark = std::getenv("SARVENA_FOREIGN_MARK"))
        if (std::FILE* f = std::fopen(mark, "w")) std::fclose(f);
}
