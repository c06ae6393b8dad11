// Writes a small synthetic cartridge image to try the tool on: a copier
// header, the game's first eight bytes, and an internal header with a custom
// title, made as the tests make theirs. It holds no game data.
//
// Usage: make_sample_image PATH [--replace]
// An existing file is left alone unless --replace is given. A PATH that
// starts with "-" is taken for an option, which is no file to make: name
// such a file ./-NAME.
#include <cstdio>
#include <cstring>

#include "testing/test_image.h"

namespace {

constexpr std::size_t sample_rom_size = 512 * quandrel::testing::kib;  // 4 Mbits of ROM data

}  // namespace

int main(int argc, char** argv) {
    constexpr const char* usage = "usage: make_sample_image PATH [--replace]\n";
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(usage, stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    const bool replace = argc == 3 && std::strcmp(argv[2], "--replace") == 0;
    if ((argc != 2 && !replace) || argv[1][0] == '-') {
        std::fputs(usage, stderr);
        return 2;
    }
    const quandrel::testing::bytes image = quandrel::testing::make_image(
        {.rom_size = sample_rom_size, .copier_header = true, .title = "MY FIRST HACK        "});

    std::FILE* out = std::fopen(argv[1], replace ? "wb" : "wbx");
    if (out == nullptr) {
        std::fprintf(stderr, "make_sample_image: cannot create %s (does it exist?)\n", argv[1]);
        return 1;
    }
    const bool written = std::fwrite(image.data(), 1, image.size(), out) == image.size();
    if (std::fclose(out) != 0 || !written) {
        std::fprintf(stderr, "make_sample_image: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
