// Writes a small synthetic cartridge image to try the tool on: a copier
// header, the game's first eight bytes, and an internal header with a custom
// title. It holds no game data.
//
// Usage: make_sample_image PATH [--replace]
// An existing file is left alone unless --replace is given.
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "rom/rom_image.h"

namespace {

constexpr std::size_t sample_rom_size = std::size_t{512} * 1024;  // 4 Mbits of ROM data
constexpr std::array<unsigned char, 21> sample_title{'M', 'Y', ' ', 'F', 'I', 'R', 'S',
                                                     'T', ' ', 'H', 'A', 'C', 'K', ' ',
                                                     ' ', ' ', ' ', ' ', ' ', ' ', ' '};
constexpr unsigned char north_america = 1;
constexpr unsigned checksum = 0x5A3C;
constexpr unsigned byte_bits = 8;
constexpr unsigned byte_mask = 0xFF;

}  // namespace

int main(int argc, char** argv) {
    namespace rom = quandrel::rom;
    const bool replace = argc == 3 && std::strcmp(argv[2], "--replace") == 0;
    if (argc != 2 && !replace) {
        std::fputs("usage: make_sample_image PATH [--replace]\n", stderr);
        return 2;
    }
    std::vector<unsigned char> image(rom::copier_header_size + sample_rom_size);
    std::copy(rom::reset_signature.begin(), rom::reset_signature.end(),
              image.begin() + rom::copier_header_size);
    const std::size_t base = rom::copier_header_size + rom::internal_header_offset;
    std::copy(sample_title.begin(), sample_title.end(), image.begin() + base);
    image[base + rom::destination_code_offset] = north_america;
    const unsigned complement = ~checksum & 0xFFFF;
    image[base + rom::checksum_complement_offset] = complement & byte_mask;
    image[base + rom::checksum_complement_offset + 1] = complement >> byte_bits;
    image[base + rom::checksum_offset] = checksum & byte_mask;
    image[base + rom::checksum_offset + 1] = checksum >> byte_bits;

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
