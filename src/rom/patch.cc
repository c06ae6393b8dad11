/*
 * Tells a patch's format from its opening bytes, hands it to that format's reader or applier, and
 * holds the steps the formats share. Reading comes first: the patch_info it returns selects the
 * applier and, for BPS, carries the sizes and CRC32s compared before and after the target is made.
 * A BPS reader runs its actions, then passes the outcome to read_sized_patch, which weighs it
 * against the CRC trailer. A byte_reader keeps its position between calls, so fields must be taken
 * in the order they are stored.
 */
#include "rom/patch.h"

#include <algorithm>

#include "rom/image_check.h"
#include "rom/patch_internal.h"

namespace quandrel::rom {
namespace patch_detail {
namespace {

constexpr unsigned bits_per_byte = 8;
constexpr unsigned number_bits = 7;
constexpr unsigned char number_last_byte = 0x80;
constexpr unsigned char number_byte_bits = 0x7F;
// No size or offset in a patch comes near this; a number above it is
// damage, and stays far from overflowing 64 bits while it is read.
constexpr std::uint64_t largest_number = std::uint64_t{1} << 53;

}  // namespace

// A refused take moves nothing and leaves `taken` as it was. The span points into the patch's own
// bytes, so it lives only as long as they do.
bool byte_reader::take(std::size_t size, std::span<const unsigned char>& taken) {
    if (size > left()) return false;
    taken = bytes.subspan(at, size);
    at += size;
    return true;
}

// The first byte ends up highest: 01 02 03 gives 0x010203. More than four bytes would push the
// first ones out of the value.
bool byte_reader::big_endian(std::size_t size, std::uint32_t& value) {
    std::span<const unsigned char> taken;
    if (!take(size, taken)) return false;
    value = 0;
    for (const unsigned char byte : taken) value = (value << bits_per_byte) | byte;
    return true;
}

patch_error byte_reader::number(std::uint64_t& value) {
    std::uint64_t data = 0;
    // A multiplier, not a count of bits: 1, then 128, then 16384.
    std::uint64_t shift = 1;
    for (;;) {
        if (at >= end) return patch_error::cut_short;
        const unsigned char byte = bytes[at++];
        data += (byte & number_byte_bits) * shift;
        if ((byte & number_last_byte) != 0) break;
        shift <<= number_bits;
        // Each continued byte adds the new place value as well, so longer forms start where
        // shorter ones stop: FF is 127, and 00 80 is 0 + 128 + 0 = 128.
        data += shift;
        // Checked before the next multiplication: with `shift` at most 2^53, adding 127 times it
        // still fits in 64 bits.
        if (shift > largest_number || data > largest_number) return patch_error::number_too_large;
    }
    // The last byte leaves the loop before the check there, so its share is checked here.
    if (data > largest_number) return patch_error::number_too_large;
    value = data;
    return patch_error::none;
}

// The patch must hold at least crc_trailer_size bytes, or the subtraction wraps. The patch's own
// CRC32 covers everything before itself, the other two CRC32s included.
crc_trailer read_crc_trailer(std::span<const unsigned char> patch) {
    const std::size_t start = patch.size() - crc_trailer_size;
    const std::uint32_t own = little_endian_32(patch, start + 2 * crc_size);
    return {.source = little_endian_32(patch, start),
            .target = little_endian_32(patch, start + crc_size),
            .patch_crc_holds = crc_of(patch.data(), patch.size() - crc_size) == own};
}

// A file cut short has its trailer read from the wrong bytes, so its CRC32 fails too; the two
// errors that suggest missing bytes are then reported as cut_short. Any other structural error may
// just be a result of changed bytes, so the CRC32 is blamed.
patch_error damage_of(patch_error structure, bool patch_crc_holds) {
    if (patch_crc_holds) return structure;
    if (structure == patch_error::cut_short || structure == patch_error::target_not_filled) {
        return patch_error::cut_short;
    }
    return patch_error::patch_crc_wrong;
}

patch_read read_sized_patch(std::span<const unsigned char> patch, const sized_patch& read) {
    if (patch.size() < read.magic_size + crc_trailer_size) return {.error = read.structure};
    const crc_trailer crcs = read_crc_trailer(patch);
    const patch_error error = damage_of(read.structure, crcs.patch_crc_holds);
    if (error != patch_error::none) return {.error = error};
    patch_info info;
    info.kind = read.kind;
    info.source_size = static_cast<std::int64_t>(read.source_size);
    info.source_crc32 = crcs.source;
    info.target_size = static_cast<std::int64_t>(read.target_size);
    info.target_crc32 = crcs.target;
    info.record_count = read.count;
    return {.info = info};
}

patch_error check_source(const patch_info& info, std::span<const unsigned char> source) {
    // The size is compared first, which spares a CRC32 pass over a source of the wrong length. An
    // absent size or CRC32 counts as a mismatch.
    if (!info.source_size || static_cast<std::int64_t>(source.size()) != *info.source_size) {
        return patch_error::source_size_wrong;
    }
    if (!info.source_crc32 || crc_of(source.data(), source.size()) != *info.source_crc32) {
        return patch_error::source_crc_wrong;
    }
    return patch_error::none;
}

patch_error check_target(const patch_info& info, const patch_target& target) {
    if (!info.target_crc32 || crc_of(target.data(), target.size()) != *info.target_crc32) {
        return patch_error::target_crc_wrong;
    }
    return patch_error::none;
}

void start_from_source(std::span<const unsigned char> source, std::size_t size,
                       patch_target& target) {
    target.resize(size);
    const std::size_t kept = std::min(source.size(), size);
    std::copy_n(source.begin(), kept, target.begin());
    // The resize leaves new bytes unset, so the tail has to be zeroed here: a source of 4 bytes
    // and a size of 6 give 4 copied bytes and 2 zeros.
    std::fill(target.begin() + static_cast<std::ptrdiff_t>(kept), target.end(), 0);
}

}  // namespace patch_detail

// Goes from the last byte down, so 78 56 34 12 gives 0x12345678.
std::uint32_t little_endian_32(std::span<const unsigned char> bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = patch_detail::crc_size; i-- > 0;) {
        value = (value << patch_detail::bits_per_byte) | bytes[at + i];
    }
    return value;
}

namespace {

bool opens_with(std::span<const unsigned char> bytes, std::string_view magic) {
    // The size test must come first, as std::equal reads as many bytes as the magic has.
    return bytes.size() >= magic.size() &&
           std::equal(magic.begin(), magic.end(), bytes.begin(),
                      [](char m, unsigned char b) { return static_cast<unsigned char>(m) == b; });
}

// A file that ends inside a magic was cut short, not something else.
bool ends_inside_a_magic(std::span<const unsigned char> bytes) {
    for (const std::string_view magic :
         {patch_detail::ips_magic, patch_detail::bps_magic, patch_detail::ups_magic}) {
        if (bytes.size() < magic.size() &&
            opens_with(std::span(bytes), magic.substr(0, bytes.size()))) {
            return true;
        }
    }
    return false;
}

}  // namespace

patch_read read_patch(std::span<const unsigned char> patch, ips_record_visitor* visitor) {
    if (opens_with(patch, patch_detail::ips_magic)) return patch_detail::read_ips(patch, visitor);
    if (opens_with(patch, patch_detail::bps_magic)) return patch_detail::read_bps(patch);
    if (opens_with(patch, patch_detail::ups_magic)) return patch_detail::read_ups(patch);
    // Empty input would match a magic's empty prefix, so it is excluded here and reported as
    // not_a_patch.
    if (!patch.empty() && ends_inside_a_magic(patch)) return {.error = patch_error::cut_short};
    return {.error = patch_error::not_a_patch};
}

target_size_found patch_target_size(const patch_info& info, std::int64_t source_size) {
    if (info.kind == patch_kind::ips) return patch_detail::ips_target_size(info, source_size);
    return {.size = info.target_size.value_or(0)};
}

patch_error apply_patch(std::span<const unsigned char> patch, const patch_info& info,
                        std::span<const unsigned char> source, patch_target& target) {
    switch (info.kind) {
        case patch_kind::ips:
            return patch_detail::apply_ips(patch, info, source, target);
        case patch_kind::bps:
            return patch_detail::apply_bps(patch, info, source, target);
        case patch_kind::ups:
            return patch_detail::apply_ups(patch, info, source, target);
    }
    // Reached only if `kind` holds a value outside the enumerators.
    return patch_error::not_a_patch;
}

}  // namespace quandrel::rom
