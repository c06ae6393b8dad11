// The check of a whole image: which release it is, whether its header, size
// and name agree, and what kind of file it is when it is no image of the
// game. Reads only; nothing here writes or prints.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "rom/rom_image.h"

namespace quandrel::rom {

// A release of the game, as public dump lists know it: the CRC32 of its ROM
// data (after any copier header), which is `release_rom_size` bytes long.
struct known_release {
    std::string_view name;
    std::uint32_t crc32;
};

inline constexpr std::int64_t release_rom_size = 524288;

// What the checksum and its complement add up to in a header that holds.
inline constexpr std::uint32_t checksum_pair_sum = 0xFFFF;

inline constexpr std::array<known_release, 4> known_releases{{
    {"Super Mario World (USA)", 0xB19ED489},
    {"Super Mario World (Japan)", 0x0EC0DDAC},
    {"Super Mario World (Europe)", 0x3C41070F},
    {"Super Mario World (Europe) (Rev 1)", 0xB47F5F20},
}};

// What a file is, by its first bytes (or its internal header).
enum class file_kind {
    game_image,         // an image of the game
    ips_patch,          // "PATCH"
    bps_patch,          // "BPS1"
    ups_patch,          // "UPS1"
    vcdiff_patch,       // xdelta's VCDIFF: D6 C3 C4
    zip_archive,        // PK 03 04
    seven_zip_archive,  // 7z BC AF 27 1C
    rar_archive,        // Rar! 1A 07
    gzip_archive,       // 1F 8B
    other_game_image,   // a LoROM or HiROM internal header whose checksum pair adds up
    unknown,
};

// What a file's size says of a copier header: an image is a multiple of
// 1024 bytes, and a copier header adds 512.
enum class size_fit {
    with_copier_header,
    without_copier_header,
    neither,
};

// Which release the ROM data is.
enum class release_match {
    known,               // it is the release, byte for byte
    clean_except_title,  // it is the release but for its title field
    unknown,             // a hack, or a modified image
};

// Everything the check found.
struct image_facts {
    std::int64_t file_size = 0;
    bool copier_header = false;  // recognised by the game's first bytes, as for the title writes
    size_fit fit = size_fit::neither;
    file_kind kind = file_kind::unknown;
    title_field other_title{};     // the title in another game's header
    std::uint32_t data_crc32 = 0;  // the ROM data, after any copier header
    std::uint32_t file_crc32 = 0;  // the whole file
    release_match release = release_match::unknown;
    const known_release* release_found = nullptr;  // for `known` and `clean_except_title`
    // The header's fields; nothing when the file ends before them.
    std::optional<title_field> title;
    std::optional<std::uint16_t> stored_checksum;
    std::optional<std::uint16_t> stored_complement;
    // The checksum computed from the ROM data by the console's rule.
    std::uint16_t computed_checksum = 0;
};

// Reads the whole of `image` once, in blocks of bounded size, and checks it.
// Nothing when a read failed (or the file changed its length meanwhile):
// never a verdict on part of a file.
std::optional<image_facts> check_image(const rom_image& image);

// What a file's first bytes and internal headers tell of it.
struct kind_found {
    file_kind kind = file_kind::unknown;
    title_field other_title{};  // the title in another game's header
};

// The kind of `image` from its first bytes and its internal headers alone,
// with a few small reads: for a file the title writes refuse. Nothing when a
// read failed.
std::optional<kind_found> find_kind(const rom_image& image);

// Whether tools that judge by the name alone (the assembler asar among
// them) read `path` as having a copier header: its name ends in ".smc", in
// any case.
bool name_says_copier_header(std::string_view path);

// `path` with its last name's extension made the one that tells tools
// `copier_header` (".smc", or ".sfc"); an extension is added where there is
// none.
std::string name_for_header(std::string_view path, bool copier_header);

}  // namespace quandrel::rom
