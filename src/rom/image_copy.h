// A copy of an image into a new file, with the copier header its name
// calls for: whole under its name or not there at all, never over another
// file. Reads the image only; prints nothing.
#pragma once

#include <cstdint>

#include "rom/rom_image.h"

namespace quandrel::rom {

// The copier header that the common headered dumps of the game carry: the
// ROM data's size in 8 KiB units in its first two bytes (little-endian),
// every other byte zero.
inline constexpr std::int64_t copier_header_unit = std::int64_t{8} * 1024;

enum class copy_result {
    written,     // the copy is whole under its name, synced
    name_taken,  // something has that name: nothing was made
    unreadable,  // a read of the image failed, or it changed meanwhile: nothing was made
    failed,      // the copy could not be made whole (a write, the sync, the read back, the
                 // naming): nothing was left
};

struct copy_outcome {
    copy_result result = copy_result::failed;
    bool copier_header = false;  // whether the copy has one
    std::int64_t size = 0;       // the copy's size in bytes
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
// image's, and only then given its name, never replacing anything.
copy_outcome copy_image(const rom_image& image, const char* path);

}  // namespace quandrel::rom
