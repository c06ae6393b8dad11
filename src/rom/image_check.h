// The check of a whole image: which release it is, whether its header, size
// and name agree, and what kind of file it is when it is no image of the
// game. Reads only; nothing here writes or prints.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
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
    // The game's own internal header (its title, a checksum pair that adds
    // up) where the ROM data does not open with the game's first bytes: a
    // damaged image, which no title write takes.
    damaged_game_image,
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
    // The checksum computed from the ROM data by the rule emulators and ROM
    // tools apply (`rom_checksum`).
    std::uint16_t computed_checksum = 0;
};

// What a file of `size` bytes says of a copier header.
size_fit size_fit_of(std::int64_t size);

// Whether the file's size agrees with the copier header found: tools that
// judge the header by the size (the level editor, emulators, patchers)
// read a file whose size disagrees 512 bytes off.
bool size_agrees(const image_facts& facts);

// One pass over a file's bytes and the facts they give. The bytes may come
// in blocks in any order, as readers that each go through one stretch of
// the file hand them over; every byte must come once: a pass that missed a
// byte, or took one twice, gives no facts.
class image_pass {
public:
    // For a file of `size` bytes, with or without a copier header in front
    // of its ROM data.
    image_pass(std::int64_t size, bool copier_header);
    image_pass(image_pass&&) noexcept;
    image_pass& operator=(image_pass&&) noexcept;
    image_pass(const image_pass&) = delete;
    image_pass& operator=(const image_pass&) = delete;
    ~image_pass();

    // Takes the `size` bytes at `at` in the file.
    void take(std::int64_t at, const unsigned char* block, std::size_t size);

    // The facts; nothing when not every byte was taken exactly once, or
    // when the bytes do not place the copier header where the pass did.
    [[nodiscard]] std::optional<image_facts> finish() const;

private:
    struct state;
    std::unique_ptr<state> state_;
};

// Keeps `facts`, made by a pass over the bytes of the file whose state is
// `state` as the program took them in: a check of that file gives them,
// while its state is still `state` and its open places the copier header
// as the pass did, instead of reading the file again. Only for a file whose
// bytes the program itself holds and whose state is new with every write
// (a file held in memory): on a disk, a write may leave the times as they
// were.
void keep_facts(const platform::file_state& state, const image_facts& facts);

// Reads the whole of `image` once, in blocks of bounded size, and checks it:
// every fact comes from the bytes of that one pass. Nothing when a read
// failed, or the file was not what its size said or what the open found
// (it changed meanwhile): never a verdict on part of a file.
std::optional<image_facts> check_image(const rom_image& image);

// What came of a check that watched the file.
enum class check_status {
    checked,
    unreadable,  // a read failed, or the file's state could not be asked
    changed,     // the file's state before the pass is not its state after
};
struct watched_check {
    check_status status = check_status::unreadable;
    image_facts facts;  // for `checked`
};

// As `check_image`, between two states of the file (its identity, size and
// times), taken before the pass and after it: a file that another program
// wrote meanwhile, even without a lock, gets no facts. The facts kept for
// the file in the state before (`keep_facts`) stand for the pass. The
// states ask for timestamps: never for an image a title is then written
// into.
watched_check check_unchanged_image(const rom_image& image);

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

// The checksum of `data_size` bytes of ROM data by the rule emulators and
// ROM tools apply, fed the data in order. For a size that is a whole
// number of 32 KiB it is `mirror(0, size, 8 MiB)`'s sum, where
// `mirror(start, length, mask)` halves the mask until it is a bit of the
// length, sums the `mask` bytes from `start`, and, for a rest, adds
// `mirror(start + mask, rest, mask / 2)`'s sum doubled (with the length it
// covers, twice its own mask, or its length when nothing followed) until it
// covers the mask; it covers twice the mask. Any other size: the plain sum
// of every byte. Modulo 65536.
class rom_checksum {
public:
    explicit rom_checksum(std::int64_t data_size);

    // Adds `size` bytes at `data_offset` (within the data) to the sum.
    void add(std::int64_t data_offset, const unsigned char* bytes, std::size_t size);

    [[nodiscard]] std::uint16_t value() const;

private:
    // The mask the rule starts with.
    static constexpr std::int64_t largest_mirror_mask = std::int64_t{8} * 1024 * 1024;
    static constexpr std::size_t most_parts = 64;

    void add_part(std::int64_t end, std::uint64_t doublings);
    // Adds the parts of `length` bytes from `start` by the rule; returns the
    // length they cover.
    std::int64_t mirror(std::int64_t start, std::int64_t length, std::int64_t mask);

    // The parts the rule splits the data into, in order: each one's end,
    // how often its sum counts (while the parts are made: how often it is
    // doubled), and its sum.
    std::array<std::int64_t, most_parts> part_end_{};
    std::array<std::uint64_t, most_parts> weight_{};
    std::array<std::uint64_t, most_parts> sum_{};
    std::size_t parts_ = 0;
};

// The CRC32 (zlib's) of `size` bytes, going on from `crc`, the CRC32 of
// what came before them.
std::uint32_t crc_of(const unsigned char* bytes, std::size_t size, std::uint32_t crc = 0);

// The CRC32 of A followed by B, from A's and B's CRCs and B's length, in
// steps of at most `step` bytes (zlib's length type holds 2 GiB on some
// systems).
std::uint32_t crc_after(std::uint32_t first, std::uint32_t second, std::int64_t second_size,
                        std::int64_t step);
std::uint32_t crc_after(std::uint32_t first, std::uint32_t second, std::int64_t second_size);

// The release whose ROM data has CRC32 `data_crc32`, or, with
// `as_released_crc32` (the data's CRC32 with the original title in its
// field), the release it is but for its title.
struct release_found {
    release_match match = release_match::unknown;
    const known_release* release = nullptr;
};
release_found find_release(std::int64_t data_size, std::uint32_t data_crc32,
                           std::optional<std::uint32_t> as_released_crc32);

// Where the extension of `path`'s last name (after the last of the
// system's folder separators) starts (its dot), or the end of `path` when
// that name has none; a name that only starts with a dot has none.
std::size_t extension_start(std::string_view path);

// `path` with its last name's extension made the one that tells tools
// `copier_header` (".smc", or ".sfc"); an extension is added where there is
// none.
std::string name_for_header(std::string_view path, bool copier_header);

}  // namespace quandrel::rom
