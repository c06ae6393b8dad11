// UPS: "UPS1", the input's and the output's sizes as variable-length
// numbers, then runs until the three CRC32s at the end: a number of bytes
// to skip, then bytes XORed into the output up to a zero byte, which ends
// the run and counts as one more byte passed. Bytes of the input past its
// end count as zero; the output is as long as its size says.
#include <algorithm>

#include "rom/patch_internal.h"

namespace quandrel::rom::patch_detail {
namespace {

struct ups_header {
    std::uint64_t input_size = 0;
    std::uint64_t output_size = 0;
    byte_reader runs{};
};

patch_error read_header(std::span<const unsigned char> patch, ups_header& header) {
    if (patch.size() < ups_magic.size() + crc_trailer_size) return patch_error::cut_short;
    header.runs = {.bytes = patch, .at = ups_magic.size(), .end = patch.size() - crc_trailer_size};
    for (std::uint64_t* number : {&header.input_size, &header.output_size}) {
        if (const patch_error error = header.runs.number(*number); error != patch_error::none) {
            return error;
        }
    }
    if (header.output_size > static_cast<std::uint64_t>(most_patch_target_size)) {
        return patch_error::target_too_large;
    }
    return patch_error::none;
}

// Runs every XOR run, checked against the output's size; with a `target`,
// XORs them into it too.
patch_error run_xors(ups_header& header, unsigned char* target, std::int64_t& runs) {
    byte_reader& reader = header.runs;
    const std::uint64_t output_size = header.output_size;
    std::uint64_t at = 0;
    while (reader.left() > 0) {
        std::uint64_t skip = 0;
        if (const patch_error error = reader.number(skip); error != patch_error::none) return error;
        if (skip > output_size - at) return patch_error::writes_past_target;
        at += skip;
        ++runs;
        for (;;) {
            if (reader.left() == 0) return patch_error::cut_short;
            const unsigned char byte = reader.bytes[reader.at++];
            if (byte == 0) break;
            if (at >= output_size) return patch_error::writes_past_target;
            if (target != nullptr) target[at] ^= byte;
            ++at;
        }
        // The zero that ends a run passes a byte too, which may be the
        // output's last.
        if (at < output_size) ++at;
    }
    return patch_error::none;
}

}  // namespace

patch_read read_ups(std::span<const unsigned char> patch) {
    ups_header header;
    patch_error error = read_header(patch, header);
    std::int64_t runs = 0;
    if (error == patch_error::none) error = run_xors(header, nullptr, runs);
    return read_sized_patch(patch, {.kind = patch_kind::ups,
                                    .magic_size = ups_magic.size(),
                                    .structure = error,
                                    .source_size = header.input_size,
                                    .target_size = header.output_size,
                                    .count = runs});
}

patch_error apply_ups(std::span<const unsigned char> patch, const patch_info& info,
                      std::span<const unsigned char> source, patch_target& target) {
    if (const patch_error error = check_source(info, source); error != patch_error::none) {
        return error;
    }
    ups_header header;
    if (const patch_error error = read_header(patch, header); error != patch_error::none) {
        return error;
    }
    start_from_source(source, static_cast<std::size_t>(header.output_size), target);
    std::int64_t runs = 0;
    if (const patch_error error = run_xors(header, target.data(), runs);
        error != patch_error::none) {
        return error;
    }
    return check_target(info, target);
}

}  // namespace quandrel::rom::patch_detail
