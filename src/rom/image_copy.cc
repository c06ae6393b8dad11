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

// The copy being made: removed unless it was given its name.
class unnamed_copy {
public:
    explicit unnamed_copy(platform::file_handle file) : file_(file) {}
    unnamed_copy(const unnamed_copy&) = delete;
    unnamed_copy& operator=(const unnamed_copy&) = delete;
    ~unnamed_copy() {
        if (!named_) calls().discard(file_);
    }

    [[nodiscard]] platform::file_handle file() const { return file_; }

    // Gives it its name; once named, the file is closed.
    platform::publish_result name(const char* path) {
        const platform::publish_result result = calls().publish(file_, path);
        if (result != platform::publish_result::published &&
            result != platform::publish_result::published_unsynced &&
            result != platform::publish_result::published_sync_failed) {
            return result;
        }
        named_ = true;
        // Synced and named: a failed close loses nothing of it.
        static_cast<void>(calls().close(file_));
        return result;
    }

private:
    platform::file_handle file_;
    bool named_ = false;
};

}  // namespace

bool copy_has_copier_header(const char* path) {
    return name_says_copier_header(platform::name_as_opened(path));
}

namespace {

copy_outcome failure(copy_result result) {
    return {.result = result, .error = calls().last_error()};
}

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

}  // namespace

copy_outcome copy_image(const rom_image& image, const char* path) {
    copy_outcome outcome;
    outcome.copier_header = copy_has_copier_header(path);
    // The image as it stands before the pass; the same after it, or it
    // changed meanwhile (locks are advisory: a writer may ignore them).
    platform::file_state before;
    if (!calls().state(image.file(), &before)) return {.result = copy_result::unreadable};
    const std::int64_t size = before.size;

    const std::int64_t data_start = image.data_start();
    const std::int64_t data_size = size - data_start;
    // The image's own header goes along when the copy keeps one.
    const std::int64_t read_from = outcome.copier_header ? 0 : data_start;
    const bool header_added = outcome.copier_header && !image.has_copier_header();
    const std::int64_t copy_data_start = outcome.copier_header ? copier_header_size : 0;
    if (header_added && data_size > copier_header_largest_data) {
        return {.result = copy_result::too_large};
    }

    // Asked first for a plain answer; the naming never replaces whatever
    // comes to have the name meanwhile.
    const name_lookup name = look_up_name(path);
    if (name.state == platform::name_state::taken) return {.result = copy_result::name_taken};
    if (name.state == platform::name_state::unknown) {
        return {.result = copy_result::name_unknown, .error = name.error};
    }

    platform::file_handle created = 0;
    if (!calls().create_unnamed(path, &created)) return failure(copy_result::failed);
    unnamed_copy copy(created);

    block_buffer block{};
    std::int64_t written = 0;
    // The copy's header and its ROM data, each CRC'd once; the whole file's
    // CRC32 is put together from the two.
    std::uint32_t head_crc = 0;
    if (header_added) {
        std::array<unsigned char, copier_header_size> header{};
        const std::int64_t units = data_size / copier_header_unit;
        header[0] = static_cast<unsigned char>(units & byte_mask);
        header[1] = static_cast<unsigned char>((units >> bits_per_byte) & byte_mask);
        if (write_fully(copy.file(), 0, header.data(), header.size()) != header.size()) {
            return failure(copy_result::failed);
        }
        head_crc = crc_of(header.data(), header.size(), head_crc);
        written = copier_header_size;
    }
    std::uint32_t data_crc = 0;
    // The game's first bytes are looked at again as they are copied: a
    // writer that ignores the lock may have put other bytes there.
    bool game_seen = false;
    for (std::int64_t at = read_from; at < size;) {
        const auto want =
            static_cast<std::size_t>(std::min<std::int64_t>(size - at, copy_block_size));
        const std::optional<std::size_t> got = read_fully(image.file(), at, block.data(), want);
        if (!got || *got != want) return {.result = copy_result::unreadable};
        if (const std::optional<bool> game = shows_signature(block.data(), at, want, data_start)) {
            if (!*game) return {.result = copy_result::changed};
            game_seen = true;
        }
        if (write_fully(copy.file(), written, block.data(), want) != want) {
            return failure(copy_result::failed);
        }
        // A header read along is not part of the ROM data.
        const std::int64_t head = std::min<std::int64_t>(std::max<std::int64_t>(data_start - at, 0),
                                                         static_cast<std::int64_t>(want));
        if (head > 0) head_crc = crc_of(block.data(), static_cast<std::size_t>(head), head_crc);
        data_crc = crc_of(block.data() + head, want - static_cast<std::size_t>(head), data_crc);
        at += static_cast<std::int64_t>(want);
        written += static_cast<std::int64_t>(want);
    }
    if (!game_seen) return {.result = copy_result::changed};
    // An image that holds more than its size said, or less, changed
    // meanwhile.
    unsigned char beyond = 0;
    const std::optional<std::size_t> more = read_fully(image.file(), size, &beyond, 1);
    if (!more) return {.result = copy_result::unreadable};
    platform::file_state after;
    if (!calls().state(image.file(), &after)) return {.result = copy_result::unreadable};
    if (*more != 0 || after != before) return {.result = copy_result::changed};

    if (!calls().sync(copy.file())) return failure(copy_result::failed);
    // What the device holds now is what was meant: its size and the whole
    // file's CRC32, the header written apart included.
    const std::uint32_t file_crc =
        copy_data_start > 0 ? crc_after(head_crc, data_crc, written - copy_data_start) : data_crc;
    if (calls().size(copy.file()) != written) return {.result = copy_result::failed};
    const std::optional<std::uint32_t> read_back = crc_of_file(copy.file(), 0, written, block);
    if (!read_back || *read_back != file_crc) return {.result = copy_result::failed};

    switch (copy.name(path)) {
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
        case platform::publish_result::failed:
            return failure(copy_result::failed);
    }
    outcome.result = copy_result::written;
    outcome.size = written;
    outcome.data_crc32 = data_crc;
    outcome.file_crc32 = file_crc;
    return outcome;
}

}  // namespace quandrel::rom
