#include "rom/image_copy.h"

#include <algorithm>
#include <array>

#include "rom/image_check.h"

namespace quandrel::rom {
namespace {

const platform::file_calls& calls() { return *platform::active_file_calls; }

// Blocks of this size go from the image to the copy: memory stays bounded
// whatever the size.
constexpr std::int64_t copy_block_size = std::int64_t{64} * 1024;
using block_buffer = std::array<unsigned char, static_cast<std::size_t>(copy_block_size)>;
constexpr unsigned bits_per_byte = 8;
constexpr unsigned byte_mask = 0xFF;

// The CRC32 of `size` bytes of `file` from `from`; nothing when a read
// failed or the file ended first.
std::optional<std::uint32_t> crc_of_file(platform::file_handle file, std::int64_t from,
                                         std::int64_t size, block_buffer& block) {
    std::uint32_t crc = 0;
    for (std::int64_t at = from; at < from + size;) {
        const auto want =
            static_cast<std::size_t>(std::min<std::int64_t>(from + size - at, copy_block_size));
        const std::optional<std::size_t> got = read_fully(file, at, block.data(), want);
        if (!got || *got != want) return std::nullopt;
        crc = crc_of(block.data(), want, crc);
        at += static_cast<std::int64_t>(want);
    }
    return crc;
}

// A new file being made, as every copy is: under no name, written in
// order, synced, read back and only then named, never replacing anything;
// removed unless it was given its name.
class new_file {
public:
    new_file() = default;
    new_file(const new_file&) = delete;
    new_file& operator=(const new_file&) = delete;
    ~new_file() {
        if (made_ && !named_) calls().discard(file_);
    }

    // Looks at the name and makes the file; the failure's outcome when that
    // could not be done.
    std::optional<copy_outcome> make(const char* path) {
        // Asked first for a plain answer; the naming never replaces
        // whatever comes to have the name meanwhile.
        const name_lookup name = look_up_name(path);
        if (name.state == platform::name_state::taken) {
            return copy_outcome{.result = copy_result::name_taken};
        }
        if (name.state == platform::name_state::unknown) {
            return copy_outcome{.result = copy_result::name_unknown, .error = name.error};
        }
        if (!calls().create_unnamed(path, &file_)) return failure(copy_result::failed);
        made_ = true;
        return std::nullopt;
    }

    // The ROM data's CRC32, known before it is written: appending it takes
    // none.
    void know_data_crc(std::uint32_t crc) {
        data_crc_ = crc;
        data_crc_known_ = true;
    }

    // Appends `size` bytes: the copier header's, or the ROM data's (each
    // CRC'd apart). False when the write failed.
    bool append(const unsigned char* bytes, std::size_t size, bool rom_data) {
        if (write_fully(file_, written_, bytes, size) != size) return false;
        if (!rom_data) {
            head_crc_ = crc_of(bytes, size, head_crc_);
            head_size_ += static_cast<std::int64_t>(size);
        } else if (!data_crc_known_) {
            data_crc_ = crc_of(bytes, size, data_crc_);
        }
        written_ += static_cast<std::int64_t>(size);
        return true;
    }

    // Syncs it, reads it back and names it `path`: the outcome.
    copy_outcome finish(const char* path, block_buffer& block) {
        if (!calls().sync(file_)) return failure(copy_result::failed);
        // What the device holds now is what was meant: its size and its
        // CRC32.
        if (calls().size(file_) != written_) return {.result = copy_result::failed};
        // The whole file, the header written apart included.
        const std::uint32_t file_crc =
            head_size_ > 0 ? crc_after(head_crc_, data_crc_, written_ - head_size_) : data_crc_;
        platform::file_handle reading = 0;
        if (!calls().reopen_created(file_, &reading)) return {.result = copy_result::failed};
        const std::optional<std::uint32_t> read_back = crc_of_file(reading, 0, written_, block);
        static_cast<void>(calls().close(reading));
        if (!read_back || *read_back != file_crc) return {.result = copy_result::failed};

        copy_outcome outcome{.result = copy_result::written};
        switch (calls().publish(file_, path)) {
            case platform::publish_result::published:
                break;
            case platform::publish_result::published_unsynced:
                outcome.durability = name_durability::not_synced;
                break;
            case platform::publish_result::published_sync_failed:
                outcome.durability = name_durability::sync_failed;
                break;
            case platform::publish_result::name_taken:
                return {.result = copy_result::name_taken};
            case platform::publish_result::not_own_file:
                return {.result = copy_result::not_own_file};
            case platform::publish_result::hidden_name_not_own:
                return {.result = copy_result::hidden_name_not_own};
            case platform::publish_result::failed:
                return failure(copy_result::failed);
        }
        named_ = true;
        // Synced and named: a failed close loses nothing of it.
        static_cast<void>(calls().close(file_));
        outcome.copier_header = head_size_ > 0;
        outcome.size = written_;
        outcome.data_crc32 = data_crc_;
        outcome.file_crc32 = file_crc;
        return outcome;
    }

private:
    static copy_outcome failure(copy_result result) {
        return {.result = result, .error = calls().last_error()};
    }

    platform::file_handle file_ = 0;
    bool made_ = false;
    bool named_ = false;
    std::int64_t written_ = 0;
    std::int64_t head_size_ = 0;
    std::uint32_t head_crc_ = 0;
    std::uint32_t data_crc_ = 0;
    bool data_crc_known_ = false;
};

// Whether `block`, read from file offset `at`, shows the game's first ROM
// bytes at `data_start`; nothing when it does not hold them.
std::optional<bool> shows_signature(const unsigned char* block, std::int64_t at, std::size_t size,
                                    std::int64_t data_start) {
    const auto length = static_cast<std::int64_t>(reset_signature.size());
    if (data_start < at || data_start + length > at + static_cast<std::int64_t>(size)) {
        return std::nullopt;
    }
    return std::equal(reset_signature.begin(), reset_signature.end(), block + (data_start - at));
}

// The copier header the common headered dumps carry for `data_size` bytes
// of ROM data.
std::array<unsigned char, copier_header_size> common_copier_header(std::int64_t data_size) {
    std::array<unsigned char, copier_header_size> header{};
    const std::int64_t units = data_size / copier_header_unit;
    header[0] = static_cast<unsigned char>(units & byte_mask);
    header[1] = static_cast<unsigned char>((units >> bits_per_byte) & byte_mask);
    return header;
}

}  // namespace

bool copy_has_copier_header(const char* path) {
    return name_says_copier_header(platform::name_as_opened(path));
}

copy_outcome copy_image(const rom_image& image, const char* path) {
    const bool copier_header = copy_has_copier_header(path);
    // The image as it stands before the pass; the same after it, or it
    // changed meanwhile (locks are advisory: a writer may ignore them).
    platform::file_state before;
    if (!calls().state(image.file(), &before)) return {.result = copy_result::unreadable};
    const std::int64_t size = before.size;

    const std::int64_t data_start = image.data_start();
    const std::int64_t data_size = size - data_start;
    // The image's own header goes along when the copy keeps one.
    const std::int64_t read_from = copier_header ? 0 : data_start;
    const bool header_added = copier_header && !image.has_copier_header();
    if (header_added && data_size > copier_header_largest_data) {
        return {.result = copy_result::too_large};
    }

    new_file copy;
    if (std::optional<copy_outcome> refused = copy.make(path)) return *refused;
    if (header_added) {
        const auto header = common_copier_header(data_size);
        if (!copy.append(header.data(), header.size(), false)) {
            return {.result = copy_result::failed, .error = calls().last_error()};
        }
    }
    block_buffer block{};
    // The game's first bytes are looked at again as they are copied: a
    // writer that ignores the lock may have put other bytes there.
    bool game_seen = false;
    for (std::int64_t at = read_from; at < size;) {
        const auto want =
            static_cast<std::size_t>(std::min<std::int64_t>(size - at, copy_block_size));
        const std::optional<std::size_t> got = read_fully(image.file(), at, block.data(), want);
        if (!got) return {.result = copy_result::unreadable};
        // It ends before the size it had when the pass began: it shrank.
        if (*got != want) return {.result = copy_result::changed};
        if (const std::optional<bool> game = shows_signature(block.data(), at, want, data_start)) {
            if (!*game) return {.result = copy_result::changed};
            game_seen = true;
        }
        // A header read along is not part of the ROM data.
        const auto head = static_cast<std::size_t>(std::min<std::int64_t>(
            std::max<std::int64_t>(data_start - at, 0), static_cast<std::int64_t>(want)));
        if ((head > 0 && !copy.append(block.data(), head, false)) ||
            !copy.append(block.data() + head, want - head, true)) {
            return {.result = copy_result::failed, .error = calls().last_error()};
        }
        at += static_cast<std::int64_t>(want);
    }
    if (!game_seen) return {.result = copy_result::changed};
    // An image that holds more than its size said, or whose state moved,
    // changed meanwhile.
    unsigned char beyond = 0;
    const std::optional<std::size_t> more = read_fully(image.file(), size, &beyond, 1);
    if (!more) return {.result = copy_result::unreadable};
    platform::file_state after;
    if (!calls().state(image.file(), &after)) return {.result = copy_result::unreadable};
    if (*more != 0 || after != before) return {.result = copy_result::changed};
    return copy.finish(path, block);
}

copy_outcome write_new_file(const char* path, std::span<const unsigned char> copier_header,
                            std::span<const unsigned char> rom_data,
                            std::optional<std::uint32_t> rom_data_crc32) {
    new_file copy;
    if (std::optional<copy_outcome> refused = copy.make(path)) return *refused;
    if (rom_data_crc32) copy.know_data_crc(*rom_data_crc32);
    if ((!copier_header.empty() &&
         !copy.append(copier_header.data(), copier_header.size(), false))) {
        return {.result = copy_result::failed, .error = calls().last_error()};
    }
    // In blocks, as a copy of an image is written.
    for (std::size_t at = 0; at < rom_data.size();) {
        const std::size_t want =
            std::min(rom_data.size() - at, static_cast<std::size_t>(copy_block_size));
        if (!copy.append(rom_data.data() + at, want, true)) {
            return {.result = copy_result::failed, .error = calls().last_error()};
        }
        at += want;
    }
    block_buffer block{};
    return copy.finish(path, block);
}

}  // namespace quandrel::rom
