// BPS: "BPS1", then variable-length numbers: the source's size, the
// target's size and the metadata's size, the metadata, then actions until
// the three CRC32s at the end. An action's number is (length - 1) << 2 with
// its kind in the low 2 bits: read from the source at the target's offset,
// read from the patch, copy from the source or copy from the target made
// so far, the copies at an offset relative to where the last one of their
// kind ended (the low bit of the number the sign, the rest its size).
#include <algorithm>
#include <cstring>

#include "rom/patch_internal.h"

namespace quandrel::rom::patch_detail {
namespace {

enum class action : unsigned { source_read = 0, target_read = 1, source_copy = 2, target_copy = 3 };
constexpr unsigned action_bits = 2;
constexpr std::uint64_t action_mask = 3;
constexpr std::uint64_t sign_bit = 1;

struct bps_header {
    patch_error error = patch_error::none;
    std::uint64_t source_size = 0;
    std::uint64_t target_size = 0;
    byte_reader actions{};
};

patch_error read_header(std::span<const unsigned char> patch, bps_header& header) {
    if (patch.size() < bps_magic.size() + crc_trailer_size) return patch_error::cut_short;
    header.actions = {
        .bytes = patch, .at = bps_magic.size(), .end = patch.size() - crc_trailer_size};
    byte_reader& reader = header.actions;
    std::uint64_t metadata_size = 0;
    for (std::uint64_t* number : {&header.source_size, &header.target_size, &metadata_size}) {
        if (const patch_error error = reader.number(*number); error != patch_error::none) {
            return error;
        }
    }
    if (header.target_size > static_cast<std::uint64_t>(most_patch_target_size)) {
        return patch_error::target_too_large;
    }
    if (metadata_size > reader.left()) return patch_error::cut_short;
    reader.at += static_cast<std::size_t>(metadata_size);
    return patch_error::none;
}

// Moves a copy's offset by a relative number; false when it would leave
// [0, limit].
bool move_offset(std::uint64_t& offset, std::uint64_t relative, std::uint64_t limit) {
    const std::uint64_t distance = relative >> 1;
    if ((relative & sign_bit) != 0) {
        if (distance > offset) return false;
        offset -= distance;
    } else {
        if (distance > limit - offset) return false;
        offset += distance;
    }
    return true;
}

// Copies `length` bytes of `target` from `from` to `to` (after it) as if a
// byte at a time: where the two overlap, the bytes between them repeat. In
// pieces that never overlap, each as long as all that lies between `from`
// and the end of what is made so far, so that a run of one repeated byte
// takes a few dozen copies, not one step a byte.
void copy_within(unsigned char* target, std::uint64_t from, std::uint64_t to,
                 std::uint64_t length) {
    while (length > 0) {
        const std::uint64_t piece = std::min(length, to - from);
        std::memcpy(target + to, target + from, static_cast<std::size_t>(piece));
        to += piece;
        length -= piece;
    }
}

// Runs every action, checked against the sizes the header names. With no
// `target`, only checks; with one, makes it from `source` too.
patch_error run_actions(bps_header& header, std::span<const unsigned char> source,
                        unsigned char* target, std::int64_t& actions) {
    byte_reader& reader = header.actions;
    const std::uint64_t source_size = header.source_size;
    const std::uint64_t target_size = header.target_size;
    std::uint64_t output = 0;
    std::uint64_t source_offset = 0;
    std::uint64_t target_offset = 0;
    while (reader.left() > 0) {
        std::uint64_t data = 0;
        if (const patch_error error = reader.number(data); error != patch_error::none) return error;
        const auto kind = static_cast<action>(data & action_mask);
        const std::uint64_t length = (data >> action_bits) + 1;
        if (length > target_size - output) return patch_error::writes_past_target;
        ++actions;
        switch (kind) {
            case action::source_read:
                if (output + length > source_size) return patch_error::reads_past_source;
                if (target != nullptr) {
                    std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(output), length,
                                target + output);
                }
                break;
            case action::target_read: {
                std::span<const unsigned char> bytes;
                if (!reader.take(static_cast<std::size_t>(length), bytes)) {
                    return patch_error::cut_short;
                }
                if (target != nullptr) std::copy(bytes.begin(), bytes.end(), target + output);
                break;
            }
            case action::source_copy: {
                std::uint64_t relative = 0;
                if (const patch_error error = reader.number(relative); error != patch_error::none) {
                    return error;
                }
                if (!move_offset(source_offset, relative, source_size) ||
                    length > source_size - source_offset) {
                    return patch_error::reads_past_source;
                }
                if (target != nullptr) {
                    std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(source_offset), length,
                                target + output);
                }
                source_offset += length;
                break;
            }
            case action::target_copy: {
                std::uint64_t relative = 0;
                if (const patch_error error = reader.number(relative); error != patch_error::none) {
                    return error;
                }
                // It may overlap what it makes, a byte at a time, but only
                // from bytes already made.
                if (!move_offset(target_offset, relative, target_size) || target_offset >= output) {
                    return patch_error::copies_unwritten;
                }
                if (target != nullptr) copy_within(target, target_offset, output, length);
                target_offset += length;
                break;
            }
        }
        output += length;
    }
    return output == target_size ? patch_error::none : patch_error::target_not_filled;
}

}  // namespace

patch_read read_bps(std::span<const unsigned char> patch) {
    bps_header header;
    patch_error error = read_header(patch, header);
    std::int64_t actions = 0;
    if (error == patch_error::none) error = run_actions(header, {}, nullptr, actions);
    return read_sized_patch(patch, {.kind = patch_kind::bps,
                                    .magic_size = bps_magic.size(),
                                    .structure = error,
                                    .source_size = header.source_size,
                                    .target_size = header.target_size,
                                    .count = actions});
}

patch_error apply_bps(std::span<const unsigned char> patch, const patch_info& info,
                      std::span<const unsigned char> source, patch_target& target) {
    if (const patch_error error = check_source(info, source); error != patch_error::none) {
        return error;
    }
    bps_header header;
    if (const patch_error error = read_header(patch, header); error != patch_error::none) {
        return error;
    }
    // Every byte is made by an action: the actions fill the target exactly.
    target.resize(static_cast<std::size_t>(header.target_size));
    std::int64_t actions = 0;
    if (const patch_error error = run_actions(header, source, target.data(), actions);
        error != patch_error::none) {
        return error;
    }
    return check_target(info, target);
}

}  // namespace quandrel::rom::patch_detail
