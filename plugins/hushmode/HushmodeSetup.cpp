// Makes an installation's default password of the hidden-frequency mode: ten random decimal digits, kept
// only as their Argon2id string in the installation settings, and printed once for the installer to hand
// to the user.
#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <FileUtil.h>

#include "HushStore.h"

int main(int argc, char** argv)
{
    if (argc > 2 || (argc == 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")))) {
        std::printf("usage: hushmode_setup [FILE]\n"
                    "Writes a new default password of the hidden-frequency mode (ten random digits) as an Argon2id\n"
                    "string to FILE (default: <program folder>/Hushmode.ini) and prints the digits once.\n"
                    "Exit codes: 0 written, 1 failed, 2 bad arguments.\n");
        return argc > 2 ? 2 : 0;
    }
    if (sodium_init() < 0) {
        std::fprintf(stderr, "hushmode_setup: libsodium cannot start\n");
        return 1;
    }
    const std::string file = argc == 2 ? argv[1] : hushmode::CHushStore::DefaultInstallationFile();
    std::string digits(10, '0');
    for (char& c : digits) c = static_cast<char>('0' + randombytes_uniform(10));
    std::string clear = digits;
    const hushmode::SHashCost cost = hushmode::DefaultCost();
    const std::string hash = hushmode::HashPassword(clear, cost);
    if (hash.empty()) {
        hushmode::Wipe(digits);
        std::fprintf(stderr, "hushmode_setup: the password could not be hashed\n");
        return 1;
    }
    const std::string text = "; The installation's settings of the hidden-frequency mode.\n[Hushmode]\n"
                             "default_password=" + hash + "\nhash_ops=" + std::to_string(cost.ops) +
                             "\nhash_memory=" + std::to_string(cost.memory) + "\n";
    std::string error;
    // A hash, no secret in the clear: readable by every user of the installation.
    if (!platform::WriteFileAtomic(file, text, &error, 0644)) {
        hushmode::Wipe(digits);
        std::fprintf(stderr, "hushmode_setup: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s\n", digits.c_str());
    hushmode::Wipe(digits);
    return 0;
}
