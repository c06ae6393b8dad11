// The facts of the information report, read from the internal header.
// Nothing here writes, verifies or corrects anything.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "rom/rom_image.h"

namespace quandrel::rom {

// A megabit here is 10^6 bits, as the report has always counted it.
inline constexpr std::int64_t bytes_per_megabit = 125000;

// Each reader returns nothing when the file could not be read (its length
// could not be asked for, or a read failed): a failure is never reported as
// a value.

// The bytes from `data_start` to the end of the file, in whole megabits.
// Counted in 64 bits: a sparse file can be larger than 2^31 megabits.
std::optional<std::int64_t> rom_size_mbits(const rom_image& image);

// The two words of the internal header that guard the ROM data.
enum class header_word {
    complement,  // at `header_base` + 28
    checksum,    // at `header_base` + 30
};

// The little-endian `word`. A byte past the end of the file counts as -1, so
// a missing low byte adds -1 and a missing high byte -256.
std::optional<std::int32_t> read_header_word(const rom_image& image, header_word word);

// The region that the destination code at `header_base` + 25 names, or
// "Unknown [???]" for codes without one (and a byte past the end).
std::optional<std::string_view> region_name(const rom_image& image);

}  // namespace quandrel::rom
