// The byte sum with wasm's SIMD, for the web page: the two pairwise
// widening adds take 16 bytes to four 32-bit sums in two instructions,
// about twice the portable form's speed there.
#include <wasm_simd128.h>

#include <algorithm>

#include "rom/byte_sum.h"

namespace quandrel::rom {

std::uint64_t byte_sum(const unsigned char* bytes, std::size_t size) {
    constexpr std::size_t vector_size = 16;
    // Each 32-bit lane gains at most 4 * 255 a vector: this many vectors
    // before it could overflow, with room to spare.
    constexpr std::size_t vectors_per_fold = 1 << 20;
    std::uint64_t total = 0;
    std::size_t at = 0;
    while (size - at >= vector_size) {
        const std::size_t vectors = std::min((size - at) / vector_size, vectors_per_fold);
        v128_t lanes = wasm_i32x4_splat(0);
        for (std::size_t vector = 0; vector < vectors; ++vector, at += vector_size) {
            const v128_t pairs = wasm_u16x8_extadd_pairwise_u8x16(wasm_v128_load(bytes + at));
            lanes = wasm_i32x4_add(lanes, wasm_u32x4_extadd_pairwise_u16x8(pairs));
        }
        total += std::uint64_t{wasm_u32x4_extract_lane(lanes, 0)} +
                 wasm_u32x4_extract_lane(lanes, 1) + wasm_u32x4_extract_lane(lanes, 2) +
                 wasm_u32x4_extract_lane(lanes, 3);
    }
    for (; at < size; ++at) total += bytes[at];
    return total;
}

}  // namespace quandrel::rom
