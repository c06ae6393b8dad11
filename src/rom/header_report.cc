/*
 * Turns an open image into the size, checksum words and region name of the report. The size needs
 * only the file's length, while the words and the region go through `read_bytes` into int arrays,
 * which can carry the -1 of a missing byte. No state is kept between calls.
 */
#include "rom/header_report.h"

#include <array>

namespace quandrel::rom {
namespace {

// The destination code is the index, so the order of the entries matters.
constexpr std::array<std::string_view, 14> region_table{
    "Japan [NTSC]",
    "North America [NTSC]",
    "Asia/Australia/Europe/Oceania [PAL]",
    "Sweden [PAL]",
    "Finland [PAL]",
    "Denmark [PAL]",
    "France [PAL]",
    "Netherlands [PAL]",
    "Spain [PAL]",
    "Austria/Germany/Switzerland [PAL]",
    "Italy [PAL]",
    "China/Hong Kong [PAL]",
    "Indonesia [PAL]",
    "Korea [PAL]",
};
constexpr std::string_view unknown_region = "Unknown [???]";

constexpr int bits_per_byte = 8;
constexpr unsigned low_byte_mask = 0xFF;

}  // namespace

std::optional<std::int64_t> rom_size_mbits(const rom_image& image) {
    const std::int64_t length = platform::active_file_calls->size(image.file());
    if (length < 0) return std::nullopt;
    // The division drops the remainder: 524,288 bytes give 4.
    return (length - image.data_start()) / bytes_per_megabit;
}

std::optional<std::int32_t> read_header_word(const rom_image& image, header_word word) {
    const std::int32_t offset =
        word == header_word::complement ? checksum_complement_offset : checksum_offset;
    std::array<int, 2> bytes{};
    if (!read_bytes(image, std::int64_t{image.header_base()} + offset, bytes)) return std::nullopt;
    const int low = bytes[0];
    const int high = bytes[1];
    // Multiplying also suits a `high` of -1: two missing bytes give -256 - 1 = -257.
    return high * (1 << bits_per_byte) + low;
}

std::optional<std::string_view> region_name(const rom_image& image) {
    std::array<int, 1> code{};
    if (!read_bytes(image, std::int64_t{image.header_base()} + destination_code_offset, code)) {
        return std::nullopt;
    }
    // A missing byte's -1 becomes 255 here, beyond the last index, 13.
    const unsigned index = static_cast<unsigned>(code[0]) & low_byte_mask;
    return index < region_table.size() ? region_table[index] : unknown_region;
}

}  // namespace quandrel::rom
