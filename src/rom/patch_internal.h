// What the patch readers share: their entry points, each format's in a
// file of its own, and the reading of bytes and numbers that never reads
// past what it was given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "rom/patch.h"

namespace quandrel::rom::patch_detail {

// BPS and UPS end with three little-endian CRC32s: the source's, the
// target's and the patch's own (of every byte before it).
inline constexpr std::size_t crc_size = 4;
inline constexpr std::size_t crc_trailer_size = 3 * crc_size;

inline constexpr std::string_view ips_magic = "PATCH";
inline constexpr std::string_view bps_magic = "BPS1";
inline constexpr std::string_view ups_magic = "UPS1";

// Bytes read from the front, up to `end`.
struct byte_reader {
    std::span<const unsigned char> bytes;
    std::size_t at = 0;
    std::size_t end = 0;

    [[nodiscard]] std::size_t left() const { return end - at; }
    // The next `size` bytes, or false when fewer are left.
    bool take(std::size_t size, std::span<const unsigned char>& taken);
    // A big-endian number of `size` bytes (at most 4).
    bool big_endian(std::size_t size, std::uint32_t& value);
    // A variable-length number: 7 bits a byte, lowest first, the high bit
    // ending it, each further byte counting one more than the bits say.
    // `number_too_large` past any size there can be.
    patch_error number(std::uint64_t& value);
};

// Where the CRCs stand, and whether the patch's own one holds.
struct crc_trailer {
    std::uint32_t source = 0;
    std::uint32_t target = 0;
    bool patch_crc_holds = false;
};
crc_trailer read_crc_trailer(std::span<const unsigned char> patch);

// The error a BPS or UPS patch is refused with: the one its structure
// shows when its own CRC32 holds. When that is wrong too, a patch whose
// records ran out before the CRC32s (those stand in the last 12 bytes of
// whatever is left) was cut short; any other damage is the CRC32's to say.
patch_error damage_of(patch_error structure, bool patch_crc_holds);

// What a BPS or UPS patch of `magic_size` bytes of magic says of itself,
// once its structure was read (`structure`, the sizes it names and its
// count of actions or runs): refused as `damage_of` says, or its facts with
// the CRC32s of its trailer.
struct sized_patch {
    patch_kind kind = patch_kind::bps;
    std::size_t magic_size = 0;
    patch_error structure = patch_error::none;
    std::uint64_t source_size = 0;
    std::uint64_t target_size = 0;
    std::int64_t count = 0;
};
patch_read read_sized_patch(std::span<const unsigned char> patch, const sized_patch& read);

patch_read read_ips(std::span<const unsigned char> patch, ips_record_visitor* visitor);
patch_error apply_ips(std::span<const unsigned char> patch, const patch_info& info,
                      std::span<const unsigned char> source, patch_target& target);
target_size_found ips_target_size(const patch_info& info, std::int64_t source_size);

patch_read read_bps(std::span<const unsigned char> patch);
patch_error apply_bps(std::span<const unsigned char> patch, const patch_info& info,
                      std::span<const unsigned char> source, patch_target& target);

patch_read read_ups(std::span<const unsigned char> patch);
patch_error apply_ups(std::span<const unsigned char> patch, const patch_info& info,
                      std::span<const unsigned char> source, patch_target& target);

// Checks a BPS or UPS source against what the patch names.
patch_error check_source(const patch_info& info, std::span<const unsigned char> source);
// Checks what a BPS or UPS patch made against the CRC32 it names.
patch_error check_target(const patch_info& info, const patch_target& target);

// Makes `target` `size` bytes: the source's, then zeros past its end, for
// the formats that change a copy of the source (IPS, UPS).
void start_from_source(std::span<const unsigned char> source, std::size_t size,
                       patch_target& target);

}  // namespace quandrel::rom::patch_detail
