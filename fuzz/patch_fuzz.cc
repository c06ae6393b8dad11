// Fuzz target for the patch readers: one input is a source and a patch,
// read, checked, fitted and applied in memory. Any read past what was given, any
// overflow, or a broken promise below aborts.
//
// Input layout:
//   2 bytes   the source's size, big-endian (its top bit: a BPS or UPS
//             patch's source CRC32 and own CRC32 are first made to hold)
//   that many the source (fewer, when the input ends first)
//   the rest  the patch
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "rom/image_check.h"
#include "rom/patch.h"
#include "rom/patch_fit.h"

namespace {

namespace rom = quandrel::rom;

constexpr std::size_t size_bytes = 2;
constexpr std::size_t crc_trailer = 12;
constexpr std::size_t crc_bytes = 4;
constexpr unsigned bits_per_byte = 8;

void put_little_endian_32(std::vector<unsigned char>& bytes, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < crc_bytes; ++i) {
        bytes[at + i] = static_cast<unsigned char>(value >> (bits_per_byte * i));
    }
}

// A BPS or UPS patch whose source CRC32 and own CRC32 are made to hold, so
// that the fuzzer reaches the application and not only the CRC32's check.
std::vector<unsigned char> with_crcs_that_hold(std::span<const unsigned char> patch,
                                               std::span<const unsigned char> source) {
    std::vector<unsigned char> fixed(patch.begin(), patch.end());
    const bool checked = fixed.size() >= 4 + crc_trailer && fixed[1] == 'P' && fixed[2] == 'S' &&
                         fixed[3] == '1' && (fixed[0] == 'B' || fixed[0] == 'U');
    if (!checked) return fixed;
    const std::size_t trailer = fixed.size() - crc_trailer;
    put_little_endian_32(fixed, trailer, rom::crc_of(source.data(), source.size()));
    put_little_endian_32(fixed, trailer + 2 * crc_bytes,
                         rom::crc_of(fixed.data(), fixed.size() - crc_bytes));
    return fixed;
}

[[noreturn]] void violated(const char* promise) {
    std::fprintf(stderr, "broken promise: %s\n", promise);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < size_bytes) return 0;
    const std::span<const unsigned char> input(data, size);
    const std::size_t wanted = (std::size_t{input[0] & 0x7FU} << 8) | input[1];
    const std::size_t source_size = std::min(wanted, size - size_bytes);
    const std::span<const unsigned char> source = input.subspan(size_bytes, source_size);
    const std::span<const unsigned char> as_given = input.subspan(size_bytes + source_size);
    // Half the inputs as they are, half with their CRC32s made to hold.
    const std::vector<unsigned char> fixed = with_crcs_that_hold(as_given, source);
    const std::span<const unsigned char> patch =
        (input[0] & 0x80) != 0 ? std::span<const unsigned char>(fixed) : as_given;

    const rom::patch_read read = rom::read_patch(patch);
    if (read.error != rom::patch_error::none) return 0;
    // The fit applies an IPS patch both ways, to the source as it is and
    // with a copier header taken off or put on.
    for (const bool copier_header : {false, true}) {
        const rom::patch_fit fit = rom::fit_patch(source, copier_header, patch, read.info);
        if (fit.way == rom::fit_way::no_copy && read.info.kind == rom::patch_kind::ips &&
            fit.error == rom::patch_error::none) {
            violated("an IPS patch that fits no copy says why");
        }
    }
    rom::patch_target target;
    const rom::patch_error error = rom::apply_patch(patch, read.info, source, target);
    if (error != rom::patch_error::none) return 0;
    const rom::target_size_found made =
        rom::patch_target_size(read.info, static_cast<std::int64_t>(source.size()));
    if (made.error != rom::patch_error::none ||
        made.size != static_cast<std::int64_t>(target.size())) {
        violated("the target is the size the patch says it makes");
    }
    if (static_cast<std::int64_t>(target.size()) > rom::most_patch_target_size) {
        violated("no target is larger than the bound");
    }
    return 0;
}
