// The byte sum in portable C++.
#include "rom/byte_sum.h"

#include <algorithm>
#include <cstring>

namespace quandrel::rom {

// Eight bytes at a time: a word's bytes are added in four 16-bit lanes,
// which hold the sums of 128 words (128 * 2 * 255 < 2^16) before they are
// added up. Several times a byte-by-byte loop's speed; the compiler takes
// it 16 bytes at a time where it has SIMD.
std::uint64_t byte_sum(const unsigned char* bytes, std::size_t size) {
    constexpr unsigned bits_per_byte = 8;
    constexpr std::uint64_t even_bytes = 0x00FF00FF00FF00FF;
    constexpr std::uint64_t even_lanes = 0x0000FFFF0000FFFF;
    constexpr std::uint64_t low_half = 0x00000000FFFFFFFF;
    constexpr std::size_t word_size = sizeof(std::uint64_t);
    constexpr std::size_t words_per_fold = 128;
    std::uint64_t total = 0;
    std::size_t at = 0;
    while (size - at >= word_size) {
        const std::size_t words = std::min((size - at) / word_size, words_per_fold);
        std::uint64_t lanes = 0;
        for (std::size_t word = 0; word < words; ++word, at += word_size) {
            std::uint64_t value = 0;
            std::memcpy(&value, bytes + at, word_size);
            lanes += (value & even_bytes) + ((value >> bits_per_byte) & even_bytes);
        }
        lanes = (lanes & even_lanes) + ((lanes >> (2 * bits_per_byte)) & even_lanes);
        total += (lanes & low_half) + (lanes >> (4 * bits_per_byte));
    }
    for (; at < size; ++at) total += bytes[at];
    return total;
}

}  // namespace quandrel::rom
