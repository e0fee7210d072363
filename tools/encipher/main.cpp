// cb5-encipher KEY PLAINTEXT: prints the enciphered value for Callbook5Support.ini.
#include "Encipher.h"

#include <cstdio>
#include <exception>

// Exits with 0 after printing the value, 1 when EncipherValue throws and 2 on a wrong argument
// count; errors go to stderr, so stdout carries nothing but the value.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: cb5-encipher KEY PLAINTEXT\n"
                             "  KEY: 40 hexadecimal digits (the [FTP] Key setting)\n");
        return 2;
    }
    try {
        std::printf("%s\n", cb5tools::EncipherValue(argv[2], argv[1]).c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cb5-encipher: %s\n", e.what());
        return 1;
    }
    return 0;
}
