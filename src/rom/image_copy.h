// A copy of an image into a new file, with the copier header its name
// calls for: whole under its name or not there at all, never over another
// file. Reads the image only; prints nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "rom/rom_image.h"

namespace quandrel::rom {

// The copier header that the common headered dumps of the game carry: the
// ROM data's size in 8 KiB units in its first two bytes (little-endian),
// every other byte zero.
inline constexpr std::int64_t copier_header_unit = std::int64_t{8} * 1024;

// The most ROM data the common copier header can give the size of: its
// size word counts 8 KiB units in 16 bits.
inline constexpr std::int64_t copier_header_largest_data = copier_header_unit * 0xFFFF;

enum class copy_result {
    written,              // the copy is whole under its name, synced
    name_taken,           // something has that name: nothing was made
    name_unknown,         // the name could not be looked at (`error` says why): nothing was made
    too_large,            // a copier header could not hold the data's size: nothing was made
    unreadable,           // a read of the image failed: nothing was made
    changed,              // the image changed while it was read: nothing was made
    not_own_file,         // after the naming, the name held a file this run did not write: it,
                          // and the copy, were left as they are
    hidden_name_not_own,  // the copy's hidden name came to hold another program's file: it
                          // was left as it is, and nothing was made
    failed,               // the copy could not be made whole (`error` says why): nothing was left
};

// Whether the copy's name is durable, once it was given.
enum class name_durability {
    synced,       // its folder was synced
    not_synced,   // its folder could not be opened for a sync, or its file system refuses one
    sync_failed,  // its folder's sync reported an error
};

struct copy_outcome {
    copy_result result = copy_result::failed;
    platform::file_error error = platform::file_error::other;  // for `name_unknown` and `failed`
    name_durability durability = name_durability::synced;      // for `written`
    bool copier_header = false;                                // whether the copy has one
    std::int64_t size = 0;                                     // the copy's size in bytes
    std::uint32_t data_crc32 = 0;
    std::uint32_t file_crc32 = 0;
};

// Whether a copy named `path` gets a copier header: its name (as the system
// opens it) ends in ".smc", in any case.
bool copy_has_copier_header(const char* path);

// Writes the ROM data of `image` into a new file named `path` (UTF-8): with
// a copier header when the name ends in ".smc" (the image's own when it has
// one, so that the copy is the image byte for byte; else the common one),
// without one otherwise. The copy is made under no name, in blocks of
// bounded size, synced, read back and its ROM data's CRC32 compared with the
// image's, and only then given its name, never replacing anything. The
// image is of one state throughout, or nothing is made: the same file, size
// and times after the pass as before it, and its ROM data still the game's.
copy_outcome copy_image(const rom_image& image, const char* path);

// Writes `copier_header` (empty, or its 512 bytes) and then `rom_data` into
// a new file named `path` (UTF-8) exactly as `copy_image` writes a copy:
// under no name, synced, read back, its ROM data's CRC32 compared, and only
// then named, never replacing anything. For a file made in memory (a
// patched image). `rom_data_crc32`, when given, is the data's CRC32 as the
// caller already verified it (a patch's target): it is not taken again,
// and the file read back must agree with it.
copy_outcome write_new_file(const char* path, std::span<const unsigned char> copier_header,
                            std::span<const unsigned char> rom_data,
                            std::optional<std::uint32_t> rom_data_crc32 = std::nullopt);

}  // namespace quandrel::rom
