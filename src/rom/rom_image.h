// An open LoROM cartridge image and its internal header's title field.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "rom/platform_file.h"

namespace quandrel::rom {

// A copier (backup unit) header sits in front of the ROM data when present.
inline constexpr std::int32_t copier_header_size = 512;
// Where the LoROM internal header starts within the ROM data.
inline constexpr std::int32_t internal_header_offset = 0x7FC0;

// Internal header fields, as offsets from `header_base`.
inline constexpr std::int32_t title_offset = 0;
inline constexpr std::int32_t destination_code_offset = 25;
inline constexpr std::int32_t checksum_complement_offset = 28;
inline constexpr std::int32_t checksum_offset = 30;

inline constexpr std::size_t title_field_size = 21;
// Bytes of the field that carry text; the last byte is always a space.
inline constexpr std::size_t title_text_size = 20;

// The first eight bytes of the game's ROM data: finding them at file offset
// 512 is what tells a copier header is present.
inline constexpr std::array<unsigned char, 8> reset_signature{0x78, 0x9C, 0x00, 0x42,
                                                              0x9C, 0x0C, 0x42, 0x9C};

// The value a read past the end of the file stands for.
inline constexpr int end_of_file = -1;

using title_field = std::array<unsigned char, title_field_size>;

// The game's own title, which the level editor insists on.
inline constexpr title_field original_title{'S', 'U', 'P', 'E', 'R', ' ', 'M', 'A', 'R', 'I', 'O',
                                            'W', 'O', 'R', 'L', 'D', ' ', ' ', ' ', ' ', ' '};

enum class write_result {
    written,     // the field is in the file and synced to the device
    too_short,   // the file ends before the field does; nothing was written
    unreadable,  // the field as it was could not be read; nothing was written
    failed,      // the write or the sync failed; the old bytes were put back
    // The write or the sync failed, and so did putting the old bytes back:
    // the file may hold the new title, or part of it.
    failed_not_undone,
};

// What an image is opened for.
enum class image_access {
    read_write,  // a title may be written: the file is locked against every other program
    read_only,   // only read: other readers may hold it too, no writer
};

enum class close_result {
    closed,  // the file was let go cleanly
    failed,  // the close failed; a title this run wrote was put back
    // The close failed and putting the old title back failed too: the file
    // may hold the new title.
    failed_not_undone,
};

// A name resolved, once, to the regular file it names, which is open for
// nothing but asking what it is: another program may hold it. What is
// checked of it, and then opened, is that very file, whatever the name
// names by then. Released when this object goes away.
class resolved_file {
public:
    resolved_file(resolved_file&& other) noexcept;
    resolved_file& operator=(resolved_file&& other) = delete;
    resolved_file(const resolved_file&) = delete;
    resolved_file& operator=(const resolved_file&) = delete;
    ~resolved_file();

    [[nodiscard]] platform::file_handle file() const { return file_; }
    // The name it was resolved from (UTF-8), as the caller keeps it.
    [[nodiscard]] const char* path() const { return path_; }

private:
    friend std::optional<resolved_file> resolve_name(const char* path);
    resolved_file(const char* path, platform::file_handle file) : path_(path), file_(file) {}

    const char* path_;
    platform::file_handle file_;
    bool open_ = true;
};

// Resolves `path` (UTF-8; it must outlive the result) to the regular file
// it names. Nothing when it names none, or it cannot be looked at.
std::optional<resolved_file> resolve_name(const char* path);

// Whether the standard stream `stream` is the file `file` names, compared
// by what both handles are on, never by a name.
platform::identity_match stream_is_file(const resolved_file& file, platform::file_handle stream);

// The one open image of a run. Owns the file: it is locked against other
// writers while open and closed at the latest when this object goes away.
class rom_image {
public:
    rom_image(rom_image&& other) noexcept;
    // An open image is never replaced by another: each has its own end.
    rom_image& operator=(rom_image&& other) = delete;
    rom_image(const rom_image&) = delete;
    rom_image& operator=(const rom_image&) = delete;
    ~rom_image();

    // Where the ROM data begins: 512 with a copier header, else 0.
    [[nodiscard]] std::int32_t data_start() const { return data_start_; }
    // Where the internal header begins: data_start() + 0x7FC0.
    [[nodiscard]] std::int32_t header_base() const { return header_base_; }
    [[nodiscard]] bool has_copier_header() const { return has_copier_header_; }

    [[nodiscard]] platform::file_handle file() const { return file_; }

private:
    friend std::optional<rom_image> open_rom_image(const resolved_file& resolved,
                                                   image_access access);
    friend close_result close_rom_image(rom_image& image);
    friend write_result write_title(rom_image& image, const title_field& title);

    explicit rom_image(platform::file_handle file) : file_(file) {}

    platform::file_handle file_;
    bool open_ = true;
    std::int32_t data_start_ = 0;
    std::int32_t header_base_ = internal_header_offset;
    bool has_copier_header_ = false;
    // The title field as it was before this run wrote it, kept until the
    // close has succeeded so that a failed close can still put it back.
    std::optional<title_field> replaced_title_;
};

// Opens the existing regular file that `resolved` is, writable for
// `read_write`, if no other process holds it so that `access` is refused,
// and places its internal header. Returns nothing, with nothing left open,
// when the file cannot be opened so, or when the bytes that place the
// header cannot be read (a read that fails is never taken for the end of
// the file).
std::optional<rom_image> open_rom_image(const resolved_file& resolved,
                                        image_access access = image_access::read_write);

// The same for the file `path` (UTF-8) names, resolved once.
std::optional<rom_image> open_rom_image(const char* path);

// True only when the system says that nothing named `path` (UTF-8) exists;
// false when something does, or when the name cannot be looked at.
bool name_absent(const char* path);

// What `path` (UTF-8) names, with why it could not be looked at.
struct name_lookup {
    platform::name_state state = platform::name_state::unknown;
    platform::file_error error = platform::file_error::other;  // when `unknown`
};
name_lookup look_up_name(const char* path);

// True only when `path` (UTF-8) names something that is there and is no
// regular file (a directory, a FIFO, a socket, a device). Opens nothing.
bool names_no_regular_file(const char* path);

// True when the game's first ROM bytes stand at file offset 512; nothing
// when they could not be read.
std::optional<bool> detect_copier_header(const rom_image& image);

// What the file is, by its ROM data's first bytes.
enum class game_check {
    game,        // the ROM data begins with the game's first eight bytes
    other_file,  // it does not: another game, a patch, any other file
    unreadable,  // they could not be read
};

// Whether the ROM data, from `data_start`, begins with the game's first
// eight bytes: the file is an image of the game.
game_check check_game(const rom_image& image);

// Reads `size` bytes at absolute `offset`, asking again after a short read,
// until the end of the file. How many were read, or nothing when a read
// failed: a failure is never taken for the end of the file.
std::optional<std::size_t> read_fully(platform::file_handle file, std::int64_t offset,
                                      unsigned char* buffer, std::size_t size);

// Writes `size` bytes at absolute `offset`, going on after a short write,
// until they are all written or a write fails or writes nothing. How many
// were written.
std::size_t write_fully(platform::file_handle file, std::int64_t offset, const unsigned char* bytes,
                        std::size_t size);

// The most bytes `read_bytes` reads at once: more than any header field.
inline constexpr std::size_t most_read_bytes = 32;

// Fills `bytes` from absolute file offset `offset`; each byte past the end
// of the file is `end_of_file`. Reads at most `most_read_bytes`; any further
// ones are `end_of_file` too. False when a read failed: then the bytes
// stand for nothing.
[[nodiscard]] bool read_bytes(const rom_image& image, std::int64_t offset, std::span<int> bytes);

// The title field for `text`: its first 20 bytes, padded with spaces, and a
// closing space. Counts bytes, not characters.
title_field title_from_text(std::string_view text);

// The bytes a write of `title` puts in the file: a zero stands for a space,
// and the last byte is a space whatever the field holds there.
title_field title_as_written(const title_field& title);

// True when the file is long enough to hold the whole title field, so that a
// write replaces bytes and never lengthens the file; nothing when its length
// could not be asked for.
std::optional<bool> holds_title_field(const rom_image& image);

// Writes the 21-byte title field at `header_base` in one block, a zero byte
// as a space and the last byte as a space, then syncs the file. No other
// byte changes; the checksum is left as it stands. The field as it was is
// read first, so that a failed write can be undone; if it cannot be read,
// nothing is written.
write_result write_title(rom_image& image, const title_field& title);

// Closes the image; `closed` when the system reported no failure. If a
// title was written and the close fails, the old title field is written
// back, so a failed close leaves the file as it was, unless that put-back
// fails too. Safe to call on an image that is already closed (`closed`).
close_result close_rom_image(rom_image& image);

}  // namespace quandrel::rom
