// Synthetic cartridge images for the tests, made on the fly: no game data
// is ever stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "rom/rom_image.h"

namespace quandrel::testing {

using bytes = std::vector<unsigned char>;

inline constexpr std::size_t kib = 1024;

// What an image is made with unless its plan says otherwise.
inline constexpr std::size_t default_rom_size = 256 * kib;
inline constexpr std::uint16_t default_checksum = 0x5A3C;
inline constexpr std::uint16_t default_complement = 0xA5C3;

struct image_plan {
    std::size_t rom_size = default_rom_size;  // bytes of ROM data, after any copier header
    bool copier_header = false;
    bool game_signature = true;  // the game's first eight bytes open the ROM data
    std::string_view title = "MY CUSTOM HACK TITLE ";
    int destination_code = 1;
    std::uint16_t checksum = default_checksum;
    std::uint16_t complement = default_complement;
};

// An image as `plan` describes it. Every other byte follows a pattern, so a
// stray write anywhere shows in a comparison.
bytes make_image(const image_plan& plan);

// `image` with `text` (bytes as they stand) placed at `offset`.
bytes with_bytes_at(bytes image, std::size_t offset, std::string_view text);

// The checksum of `image` from `from` to its end as emulators and ROM tools
// compute it, spelled out step by step: a model of its own, for the
// program's to be checked against.
std::uint16_t console_checksum_of(const bytes& image, std::size_t from = 0);

// `image` with bytes from `from` on changed here and there, so that the
// sum of no stretch of it cancels out modulo 65536, as the repeating
// pattern's sums do: a checksum that leaves out or misweighs a part shows.
bytes with_uneven_sums(bytes image, std::size_t from);

// The CRC32 of `image` from `from` to its end, as zlib computes it.
std::uint32_t crc32_of(const bytes& image, std::size_t from = 0);

// `value` as the program shows a CRC32: eight upper-case hexadecimal digits.
std::string hex8(std::uint32_t value);

// Sets the four bytes at `at` so that the CRC32 of `image` from `from` to
// its end is `wanted`: a stand-in for a release's ROM data, whose bytes no
// test may hold.
void forge_crc32(bytes& image, std::size_t from, std::size_t at, std::uint32_t wanted);

// Where the internal header of an image made from `plan` starts.
std::size_t header_base_of(const image_plan& plan);

// A new name for this process's scratch file or folder in `base`: on POSIX
// systems `base`/quandrel-tests-UID/PID-N`suffix`, and what processes that
// are gone left in that folder (a test killed halfway) is removed first,
// once a process; on Windows `base`/quandrel-test-RANDOM`suffix`.
std::filesystem::path scratch_name(const std::filesystem::path& base, std::string_view suffix = "");

// A fresh directory, readable by every user, removed with all it holds.
class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;

    [[nodiscard]] const std::string& path() const { return path_; }
    [[nodiscard]] std::string file(std::string_view name) const;

private:
    std::string path_;
};

// `text`, UTF-8 on every system, as a path.
std::filesystem::path utf8_path(std::string_view text);

// The lock another program takes on a file it writes (POSIX).
enum class lock_kind {
    whole_file,   // flock
    records,      // a classic fcntl write lock over the file, as lockf takes
    first_byte,   // a classic fcntl write lock on the file's first byte alone
    title_field,  // a classic fcntl write lock on a headerless image's title alone
    description,  // an open-file-description fcntl write lock
};

// Holds `path` as another program writing it would, until destroyed: with
// a lock of `kind` on POSIX, open for writing on Windows.
class file_holder {
public:
    explicit file_holder(const std::string& path, lock_kind kind = lock_kind::whole_file);
    ~file_holder();
    file_holder(const file_holder&) = delete;
    file_holder& operator=(const file_holder&) = delete;

    [[nodiscard]] bool holds() const { return held_; }

private:
    std::intptr_t handle_ = -1;
    bool held_ = false;
};

// A fresh, empty stream for reading and writing, gone when closed. Unlike
// `std::tmpfile` on Windows, whose names can clash between processes that
// run side by side, its name is this process's own.
std::FILE* scratch_stream();

// Everything `stream` holds, from its start, once what it buffers is out.
std::string contents(std::FILE* stream);

void write_file(const std::string& path, const bytes& content);

// What a test puts at a path before the tool runs, for every end-to-end
// table alike.
enum class placed {
    file,             // `content`
    nothing,          // no file at all
    directory,        // an empty directory
    fifo,             // a FIFO nobody reads (POSIX)
    read_only,        // `content`, that every user may read and none may write
    others_writable,  // `content`, that every user may write (POSIX)
};

// Puts `what` at `path`; throws when the system refuses.
void place(const std::string& path, placed what, const bytes& content = {});
bytes read_file(const std::string& path);

}  // namespace quandrel::testing
