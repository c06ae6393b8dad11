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

    // Gives it its name; the file is closed then, named or not.
    platform::publish_result name(const char* path) {
        const platform::publish_result result = calls().publish(file_, path);
        if (result != platform::publish_result::published) return result;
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

copy_outcome copy_image(const rom_image& image, const char* path) {
    copy_outcome outcome;
    outcome.copier_header = copy_has_copier_header(path);
    const std::int64_t size = calls().size(image.file());
    if (size < 0) return {.result = copy_result::unreadable};
    // Asked first for a plain answer; the naming never replaces whatever
    // comes to have the name meanwhile.
    if (!name_absent(path)) return {.result = copy_result::name_taken};

    const std::int64_t data_start = image.data_start();
    const std::int64_t data_size = size - data_start;
    // The image's own header goes along when the copy keeps one.
    const std::int64_t read_from = outcome.copier_header ? 0 : data_start;
    const bool header_added = outcome.copier_header && !image.has_copier_header();
    const std::int64_t copy_data_start = outcome.copier_header ? copier_header_size : 0;

    platform::file_handle created = 0;
    if (!calls().create_unnamed(path, &created)) return {.result = copy_result::failed};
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
            return {.result = copy_result::failed};
        }
        head_crc = crc_of(header.data(), header.size(), head_crc);
        written = copier_header_size;
    }
    std::uint32_t data_crc = 0;
    for (std::int64_t at = read_from; at < size;) {
        const auto want =
            static_cast<std::size_t>(std::min<std::int64_t>(size - at, copy_block_size));
        const std::optional<std::size_t> got = read_fully(image.file(), at, block.data(), want);
        if (!got || *got != want) return {.result = copy_result::unreadable};
        if (write_fully(copy.file(), written, block.data(), want) != want) {
            return {.result = copy_result::failed};
        }
        // A header read along is not part of the ROM data.
        const std::int64_t head = std::min<std::int64_t>(std::max<std::int64_t>(data_start - at, 0),
                                                         static_cast<std::int64_t>(want));
        if (head > 0) head_crc = crc_of(block.data(), static_cast<std::size_t>(head), head_crc);
        data_crc = crc_of(block.data() + head, want - static_cast<std::size_t>(head), data_crc);
        at += static_cast<std::int64_t>(want);
        written += static_cast<std::int64_t>(want);
    }
    // An image that holds more than its size said changed meanwhile.
    unsigned char beyond = 0;
    const std::optional<std::size_t> more = read_fully(image.file(), size, &beyond, 1);
    if (!more || *more != 0) return {.result = copy_result::unreadable};

    if (!calls().sync(copy.file())) return {.result = copy_result::failed};
    // What the device holds now is what was meant: its size and its ROM
    // data's CRC32.
    if (calls().size(copy.file()) != written) return {.result = copy_result::failed};
    const std::optional<std::uint32_t> read_back =
        crc_of_file(copy.file(), copy_data_start, written - copy_data_start, block);
    if (!read_back || *read_back != data_crc) return {.result = copy_result::failed};

    switch (copy.name(path)) {
        case platform::publish_result::published:
            break;
        case platform::publish_result::name_taken:
            return {.result = copy_result::name_taken};
        case platform::publish_result::failed:
            return {.result = copy_result::failed};
    }
    outcome.result = copy_result::written;
    outcome.size = written;
    outcome.data_crc32 = data_crc;
    outcome.file_crc32 =
        copy_data_start > 0 ? crc_after(head_crc, data_crc, written - copy_data_start) : data_crc;
    return outcome;
}

}  // namespace quandrel::rom
