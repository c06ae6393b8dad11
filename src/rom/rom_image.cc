#include "rom/rom_image.h"

#include <algorithm>
#include <utility>

namespace quandrel::rom {
namespace {

const platform::file_calls& calls() { return *platform::active_file_calls; }

constexpr unsigned char space = 0x20;
constexpr unsigned char low_byte_mask = 0xFF;

std::int64_t title_field_end(const rom_image& image) {
    return std::int64_t{image.header_base()} + title_offset +
           static_cast<std::int64_t>(title_field_size);
}

// True when the eight bytes at `offset` are the game's first ROM bytes;
// nothing when they could not be read.
std::optional<bool> signature_at(const rom_image& image, std::int64_t offset) {
    std::array<int, reset_signature.size()> found{};
    if (!read_bytes(image, offset, found)) return std::nullopt;
    // A missing byte reads as end_of_file, whose low bits (0xFF) match no
    // signature byte, so a file that ends too soon holds no signature.
    return std::equal(found.begin(), found.end(), reset_signature.begin(),
                      [](int byte, unsigned char expected) {
                          return (static_cast<unsigned>(byte) & low_byte_mask) == expected;
                      });
}

// Writes the field at `offset`; how many of its bytes were written.
std::size_t write_block(platform::file_handle file, std::int64_t offset, const title_field& bytes) {
    return write_fully(file, offset, bytes.data(), bytes.size());
}

std::int64_t title_field_start(const rom_image& image) {
    return std::int64_t{image.header_base()} + title_offset;
}

// Undoes a write of which `changed` bytes reached the file, as far as the
// system lets it: the field as it was, synced. A put-back cut short is
// synced too: what it did put back is then durable, and a write cut short
// at a limit never changed the bytes past it. True when every byte the
// write changed holds its old value again.
bool put_back(platform::file_handle file, std::int64_t offset, const title_field& previous,
              std::size_t changed) {
    const std::size_t restored = write_block(file, offset, previous);
    calls().sync(file);
    return restored >= changed;
}

}  // namespace

std::size_t write_fully(platform::file_handle file, std::int64_t offset, const unsigned char* bytes,
                        std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const std::int64_t put = calls().write_at(file, offset + static_cast<std::int64_t>(done),
                                                  bytes + done, size - done);
        if (put <= 0) break;
        done += static_cast<std::size_t>(put);
    }
    return done;
}

std::optional<std::size_t> read_fully(platform::file_handle file, std::int64_t offset,
                                      unsigned char* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const std::int64_t got = calls().read_at(file, offset + static_cast<std::int64_t>(done),
                                                 buffer + done, size - done);
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

rom_image::rom_image(rom_image&& other) noexcept
    : file_(other.file_),
      open_(std::exchange(other.open_, false)),
      data_start_(other.data_start_),
      header_base_(other.header_base_),
      has_copier_header_(other.has_copier_header_),
      replaced_title_(std::exchange(other.replaced_title_, std::nullopt)) {}

rom_image::~rom_image() { close_rom_image(*this); }

resolved_file::resolved_file(resolved_file&& other) noexcept
    : path_(other.path_), file_(other.file_), open_(std::exchange(other.open_, false)) {}

resolved_file::~resolved_file() {
    if (open_) calls().release(file_);
}

std::optional<resolved_file> resolve_name(const char* path) {
    platform::file_handle file{};
    if (!calls().resolve(path, &file)) return std::nullopt;
    return resolved_file(path, file);
}

platform::identity_match stream_is_file(const resolved_file& file, platform::file_handle stream) {
    return calls().same_file(file.file(), stream);
}

std::optional<rom_image> open_rom_image(const char* path) {
    const std::optional<resolved_file> file = resolve_name(path);
    if (!file) return std::nullopt;
    return open_rom_image(*file);
}

std::optional<rom_image> open_rom_image(const resolved_file& resolved, image_access access) {
    platform::file_handle file{};
    const auto open =
        access == image_access::read_write ? calls().open_exclusive : calls().open_shared;
    if (!open(resolved.path(), resolved.file(), &file)) return std::nullopt;
    rom_image image(file);
    // Unread, the header would be placed by a guess: nothing is opened.
    const std::optional<bool> copier_header = detect_copier_header(image);
    if (!copier_header) return std::nullopt;
    image.has_copier_header_ = *copier_header;
    image.data_start_ = image.has_copier_header_ ? copier_header_size : 0;
    image.header_base_ = image.data_start_ + internal_header_offset;
    return image;
}

bool name_absent(const char* path) { return calls().look_up(path) == platform::name_state::free; }

name_lookup look_up_name(const char* path) {
    const platform::name_state state = calls().look_up(path);
    return {.state = state,
            .error = state == platform::name_state::unknown ? calls().last_error()
                                                            : platform::file_error::other};
}

bool names_no_regular_file(const char* path) { return calls().not_regular_file(path); }

std::optional<bool> detect_copier_header(const rom_image& image) {
    return signature_at(image, copier_header_size);
}

game_check check_game(const rom_image& image) {
    // A recognised copier header is the signature itself.
    if (image.has_copier_header()) return game_check::game;
    const std::optional<bool> signed_data = signature_at(image, image.data_start());
    if (!signed_data) return game_check::unreadable;
    return *signed_data ? game_check::game : game_check::other_file;
}

bool read_bytes(const rom_image& image, std::int64_t offset, std::span<int> bytes) {
    std::array<unsigned char, most_read_bytes> buffer{};
    const std::size_t want = std::min(bytes.size(), buffer.size());
    const std::optional<std::size_t> have = read_fully(image.file(), offset, buffer.data(), want);
    if (!have) return false;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = i < *have ? buffer[i] : end_of_file;
    }
    return true;
}

title_field title_as_written(const title_field& title) {
    title_field bytes{};
    std::transform(title.begin(), title.end(), bytes.begin(),
                   [](unsigned char byte) { return byte == 0 ? space : byte; });
    bytes[title_text_size] = space;
    return bytes;
}

title_field title_from_text(std::string_view text) {
    title_field title{};
    title.fill(space);
    std::copy_n(text.begin(), std::min(text.size(), title_text_size), title.begin());
    return title;
}

std::optional<bool> holds_title_field(const rom_image& image) {
    const std::int64_t length = calls().size(image.file());
    if (length < 0) return std::nullopt;
    return length >= title_field_end(image);
}

write_result write_title(rom_image& image, const title_field& title) {
    const std::optional<bool> long_enough = holds_title_field(image);
    if (!long_enough) return write_result::unreadable;
    if (!*long_enough) return write_result::too_short;
    const std::int64_t offset = title_field_start(image);

    // Keep the bytes being replaced, so that a failed write can be undone
    // instead of leaving a half-written title behind.
    title_field previous{};
    const std::optional<std::size_t> kept =
        read_fully(image.file(), offset, previous.data(), previous.size());
    if (!kept) return write_result::unreadable;
    // The file shrank since its length was asked for.
    if (*kept != previous.size()) return write_result::too_short;

    const std::size_t changed = write_block(image.file(), offset, title_as_written(title));
    if (changed == title_field_size && calls().sync(image.file())) {
        // An earlier write of this run already holds the field as it was.
        if (!image.replaced_title_) image.replaced_title_ = previous;
        return write_result::written;
    }
    return put_back(image.file(), offset, previous, changed) ? write_result::failed
                                                             : write_result::failed_not_undone;
}

close_result close_rom_image(rom_image& image) {
    if (!image.open_) return close_result::closed;
    image.open_ = false;
    if (!image.replaced_title_) {
        return calls().close(image.file_) ? close_result::closed : close_result::failed;
    }

    // The file was written: close through a second handle, which keeps the
    // file (and its lock) open should the close of the first one fail.
    const title_field previous = *std::exchange(image.replaced_title_, std::nullopt);
    platform::file_handle spare{};
    if (!calls().duplicate(image.file_, &spare)) {
        // Without a spare handle nothing could be put back after a failed
        // close, so the write is undone first.
        const bool undone =
            put_back(image.file_, title_field_start(image), previous, title_field_size);
        calls().close(image.file_);
        return undone ? close_result::failed : close_result::failed_not_undone;
    }
    if (calls().close(image.file_)) {
        calls().close(spare);
        return close_result::closed;
    }
    const bool undone = put_back(spare, title_field_start(image), previous, title_field_size);
    calls().close(spare);
    return undone ? close_result::failed : close_result::failed_not_undone;
}

}  // namespace quandrel::rom
