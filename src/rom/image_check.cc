#include "rom/image_check.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <span>

namespace quandrel::rom {
namespace {

const platform::file_calls& calls() { return *platform::active_file_calls; }

// The check reads the file in blocks of this size: memory stays bounded
// whatever the file's size.
constexpr std::size_t check_block_size = std::size_t{64} * 1024;

// Where another game's internal header may stand, within its ROM data.
inline constexpr std::int32_t lorom_header_offset = internal_header_offset;
inline constexpr std::int32_t hirom_header_offset = 0xFFC0;
// Of an internal header: the title, the complement and the checksum.
constexpr std::size_t header_bytes = checksum_offset + 2;

constexpr std::uint32_t checksum_modulus = 0x10000;
constexpr unsigned bits_per_byte = 8;

// Sizes a copier header leaves when the file is a whole number of these.
constexpr std::int64_t image_size_unit = 1024;

// The magic numbers that open the files users mistake for images.
struct magic {
    std::string_view bytes;
    file_kind kind;
};
constexpr std::array<magic, 8> magics{{
    {"PATCH", file_kind::ips_patch},
    {"BPS1", file_kind::bps_patch},
    {"UPS1", file_kind::ups_patch},
    {"\xD6\xC3\xC4", file_kind::vcdiff_patch},
    {"PK\x03\x04", file_kind::zip_archive},
    {"7z\xBC\xAF\x27\x1C", file_kind::seven_zip_archive},
    {"Rar!\x1A\x07", file_kind::rar_archive},
    {"\x1F\x8B", file_kind::gzip_archive},
}};
constexpr std::size_t longest_magic = 6;

// The bytes of an internal header, as far as the file holds them.
struct kept_bytes {
    std::int64_t offset = 0;
    std::array<unsigned char, header_bytes> bytes{};
    std::size_t have = 0;

    [[nodiscard]] bool whole() const { return have == bytes.size(); }
    [[nodiscard]] std::uint16_t word_at(std::size_t at) const {
        return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << bits_per_byte));
    }
};

// The internal header at `header`, when it is whole and its checksum and
// complement add up.
bool holds_a_valid_header(const kept_bytes& header) {
    return header.whole() &&
           header.word_at(checksum_complement_offset) + header.word_at(checksum_offset) ==
               checksum_pair_sum;
}

title_field title_in(const kept_bytes& header) {
    title_field title{};
    std::copy_n(header.bytes.begin() + title_offset, title.size(), title.begin());
    return title;
}

std::optional<file_kind> kind_by_magic(std::span<const unsigned char> first) {
    for (const magic& m : magics) {
        if (first.size() >= m.bytes.size() &&
            std::equal(m.bytes.begin(), m.bytes.end(), first.begin(), [](char a, unsigned char b) {
                return static_cast<unsigned char>(a) == b;
            })) {
            return m.kind;
        }
    }
    return std::nullopt;
}

// Where another game's headers may be: LoROM and HiROM, behind a copier
// header first when the size says there is one.
std::array<std::int64_t, 4> header_candidates(std::int64_t file_size) {
    const bool headed = file_size % image_size_unit == copier_header_size;
    const std::int64_t first = headed ? copier_header_size : 0;
    const std::int64_t second = headed ? 0 : copier_header_size;
    return {first + lorom_header_offset, first + hirom_header_offset, second + lorom_header_offset,
            second + hirom_header_offset};
}

size_fit fit_of(std::int64_t size) {
    if (size % image_size_unit == copier_header_size) return size_fit::with_copier_header;
    if (size % image_size_unit == 0) return size_fit::without_copier_header;
    return size_fit::neither;
}

// The CRC32 of `size` bytes.
std::uint32_t crc_of(const unsigned char* bytes, std::size_t size, std::uint32_t crc = 0) {
    return static_cast<std::uint32_t>(::crc32(crc, bytes, static_cast<uInt>(size)));
}

// The CRC32 of A followed by B, from theirs and B's length.
std::uint32_t crc_after(std::uint32_t first, std::uint32_t second, std::int64_t second_size) {
    return static_cast<std::uint32_t>(
        ::crc32_combine(first, second, static_cast<z_off_t>(second_size)));
}

// The largest power of two that is at most `size` (which is positive).
std::int64_t largest_power_of_two_in(std::int64_t size) {
    std::int64_t power = 1;
    while (power <= size / 2) power *= 2;
    return power;
}

// The checksum of `data_size` bytes of ROM data by the console's rule, from
// three sums: of the bytes below the largest power of two that fits
// (`low`), of all the bytes above it (`high`), and of the first
// (`power` mod `high_size`) bytes above it (`high_prefix`): the part above
// is repeated until it fills another such power.
std::uint16_t console_checksum(std::int64_t data_size, std::uint64_t low, std::uint64_t high,
                               std::uint64_t high_prefix) {
    if (data_size <= 0) return 0;
    const std::int64_t power = largest_power_of_two_in(data_size);
    const std::int64_t high_size = data_size - power;
    std::uint64_t sum = low % checksum_modulus;
    if (high_size > 0) {
        const auto copies = static_cast<std::uint64_t>(power / high_size) % checksum_modulus;
        sum += copies * (high % checksum_modulus) + high_prefix % checksum_modulus;
    }
    return static_cast<std::uint16_t>(sum % checksum_modulus);
}

// The running sums and CRCs of one pass over the file.
class file_pass {
public:
    file_pass(const rom_image& image, std::int64_t size)
        : data_start_(image.data_start()),
          data_size_(std::max<std::int64_t>(size - image.data_start(), 0)),
          title_start_(std::int64_t{image.header_base()} + title_offset),
          title_end_(title_start_ + static_cast<std::int64_t>(title_field_size)),
          // Past what zlib's lengths hold (on Windows, 2 GiB), the CRCs run
          // whole instead of being put together from their parts.
          combinable_(size <= std::numeric_limits<z_off_t>::max()) {
        if (data_size_ > 0) {
            power_ = largest_power_of_two_in(data_size_);
            const std::int64_t high_size = data_size_ - power_;
            prefix_end_ = high_size > 0 ? power_ % high_size : 0;
        }
    }

    void take(std::int64_t at, const unsigned char* block, std::size_t size) {
        const std::int64_t end = at + static_cast<std::int64_t>(size);
        // The pieces of this block between the boundaries that matter.
        for (std::int64_t from = at; from < end;) {
            std::int64_t to = end;
            for (const std::int64_t boundary : {data_start_, title_start_, title_end_}) {
                if (boundary > from && boundary < to) to = boundary;
            }
            piece(from, block + (from - at), static_cast<std::size_t>(to - from));
            from = to;
        }
    }

    void finish(image_facts& facts) const {
        const std::int64_t before_title = std::max<std::int64_t>(title_start_ - data_start_, 0);
        const std::int64_t after_title =
            std::max<std::int64_t>(data_size_ - before_title - title_field_size_in_data(), 0);
        std::uint32_t as_released = 0;
        if (combinable_) {
            const std::uint32_t with_title =
                crc_after(crc_before_, crc_title_, title_field_size_in_data());
            facts.data_crc32 = crc_after(with_title, crc_after_, after_title);
            facts.file_crc32 = data_start_ > 0 ? crc_after(crc_head_, facts.data_crc32, data_size_)
                                               : facts.data_crc32;
            const std::uint32_t original = crc_of(original_title.data(), original_title.size());
            as_released = crc_after(crc_after(crc_before_, original, title_field_size_in_data()),
                                    crc_after_, after_title);
        } else {
            facts.data_crc32 = whole_data_crc_;
            facts.file_crc32 = whole_file_crc_;
            as_released = whole_released_crc_;
        }
        facts.computed_checksum = console_checksum(data_size_, low_sum_, high_sum_, prefix_sum_);
        facts.release = release_match::unknown;
        if (data_size_ != release_rom_size) return;
        for (const known_release& release : known_releases) {
            if (facts.data_crc32 == release.crc32) {
                facts.release = release_match::known;
                facts.release_found = &release;
                return;
            }
        }
        // The whole field must be there for the original to stand in it.
        if (title_field_size_in_data() != static_cast<std::int64_t>(title_field_size)) return;
        for (const known_release& release : known_releases) {
            if (as_released == release.crc32) {
                facts.release = release_match::clean_except_title;
                facts.release_found = &release;
                return;
            }
        }
    }

private:
    [[nodiscard]] std::int64_t title_field_size_in_data() const {
        const std::int64_t data_end = data_start_ + data_size_;
        return std::max<std::int64_t>(std::min(title_end_, data_end) - title_start_, 0);
    }

    // One stretch that lies wholly on one side of each boundary.
    void piece(std::int64_t at, const unsigned char* bytes, std::size_t size) {
        if (!combinable_) whole_file_crc_ = crc_of(bytes, size, whole_file_crc_);
        if (at < data_start_) {
            crc_head_ = crc_of(bytes, size, crc_head_);
            return;
        }
        const bool in_title = at >= title_start_ && at < title_end_;
        if (at < title_start_) {
            crc_before_ = crc_of(bytes, size, crc_before_);
        } else if (in_title) {
            crc_title_ = crc_of(bytes, size, crc_title_);
        } else {
            crc_after_ = crc_of(bytes, size, crc_after_);
        }
        if (!combinable_) {
            whole_data_crc_ = crc_of(bytes, size, whole_data_crc_);
            const unsigned char* as_released = bytes;
            if (in_title) as_released = original_title.data() + (at - title_start_);
            whole_released_crc_ = crc_of(as_released, size, whole_released_crc_);
        }
        sum(at - data_start_, bytes, size);
    }

    // Adds the bytes at `data_offset` to the sums they belong to; each
    // stretch is summed by a plain loop, which the compiler makes fast.
    void sum(std::int64_t data_offset, const unsigned char* bytes, std::size_t size) {
        const std::int64_t end = data_offset + static_cast<std::int64_t>(size);
        const auto add = [&](std::int64_t from, std::int64_t to, std::uint64_t& into) {
            from = std::max(from, data_offset);
            to = std::min(to, end);
            std::uint64_t total = 0;
            for (std::int64_t d = from; d < to; ++d) total += bytes[d - data_offset];
            into += total;
        };
        add(0, power_, low_sum_);
        add(power_, data_size_, high_sum_);
        add(power_, power_ + prefix_end_, prefix_sum_);
    }

    std::int64_t data_start_;
    std::int64_t data_size_;
    std::int64_t title_start_;
    std::int64_t title_end_;
    bool combinable_;
    std::int64_t power_ = 0;
    std::int64_t prefix_end_ = 0;
    std::uint32_t crc_head_ = 0;
    std::uint32_t crc_before_ = 0;
    std::uint32_t crc_title_ = 0;
    std::uint32_t crc_after_ = 0;
    std::uint32_t whole_file_crc_ = 0;
    std::uint32_t whole_data_crc_ = 0;
    std::uint32_t whole_released_crc_ = 0;
    std::uint64_t low_sum_ = 0;
    std::uint64_t high_sum_ = 0;
    std::uint64_t prefix_sum_ = 0;
};

// Reads `size` bytes at `offset`; false when a read failed or the file
// ended first.
bool read_block(platform::file_handle file, std::int64_t offset, unsigned char* buffer,
                std::size_t size) {
    const std::optional<std::size_t> got = read_fully(file, offset, buffer, size);
    return got && *got == size;
}

// Reads the bytes of `kept` from the file, as far as it goes; false when a
// read failed.
bool read_kept(const rom_image& image, kept_bytes& kept) {
    std::array<int, header_bytes> bytes{};
    if (!read_bytes(image, kept.offset, bytes)) return false;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == end_of_file) break;
        kept.bytes[i] = static_cast<unsigned char>(bytes[i]);
        kept.have = i + 1;
    }
    return true;
}

std::optional<title_field> first_valid_title(std::span<const kept_bytes> headers) {
    for (const kept_bytes& header : headers) {
        if (holds_a_valid_header(header)) return title_in(header);
    }
    return std::nullopt;
}

}  // namespace

std::optional<image_facts> check_image(const rom_image& image) {
    const std::int64_t size = calls().size(image.file());
    if (size < 0) return std::nullopt;
    image_facts facts;
    facts.file_size = size;
    facts.copier_header = image.has_copier_header();
    facts.fit = fit_of(size);

    file_pass pass(image, size);
    std::array<unsigned char, check_block_size> block{};
    for (std::int64_t at = 0; at < size;) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::int64_t>(size - at, block.size()));
        if (!read_block(image.file(), at, block.data(), want)) return std::nullopt;
        pass.take(at, block.data(), want);
        at += static_cast<std::int64_t>(want);
    }
    // A file that grew meanwhile is not the one whose size was asked for.
    if (calls().size(image.file()) != size) return std::nullopt;
    pass.finish(facts);

    const std::optional<kind_found> kind = find_kind(image);
    if (!kind) return std::nullopt;
    facts.kind = kind->kind;
    facts.other_title = kind->other_title;
    kept_bytes own{.offset = image.header_base()};
    if (!read_kept(image, own)) return std::nullopt;
    if (own.whole()) {
        facts.title = title_in(own);
        facts.stored_complement = own.word_at(checksum_complement_offset);
        facts.stored_checksum = own.word_at(checksum_offset);
    }
    return facts;
}

std::optional<kind_found> find_kind(const rom_image& image) {
    const game_check game = check_game(image);
    if (game == game_check::unreadable) return std::nullopt;
    if (game == game_check::game) return kind_found{.kind = file_kind::game_image};
    std::array<int, longest_magic> first{};
    if (!read_bytes(image, 0, first)) return std::nullopt;
    std::array<unsigned char, longest_magic> bytes{};
    std::size_t have = 0;
    while (have < first.size() && first[have] != end_of_file) {
        bytes[have] = static_cast<unsigned char>(first[have]);
        ++have;
    }
    if (const std::optional<file_kind> kind = kind_by_magic(std::span(bytes.data(), have))) {
        return kind_found{.kind = *kind};
    }
    const std::int64_t size = calls().size(image.file());
    if (size < 0) return std::nullopt;
    std::array<kept_bytes, 4> headers{};
    const std::array<std::int64_t, 4> candidates = header_candidates(size);
    for (std::size_t i = 0; i < headers.size(); ++i) {
        headers[i].offset = candidates[i];
        if (!read_kept(image, headers[i])) return std::nullopt;
    }
    if (const std::optional<title_field> title = first_valid_title(headers)) {
        return kind_found{.kind = file_kind::other_game_image, .other_title = *title};
    }
    return kind_found{};
}

bool name_says_copier_header(std::string_view path) {
    constexpr std::string_view headed_extension = ".smc";
    if (path.size() < headed_extension.size()) return false;
    const std::string_view end = path.substr(path.size() - headed_extension.size());
    return std::equal(end.begin(), end.end(), headed_extension.begin(), [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
    });
}

std::string name_for_header(std::string_view path, bool copier_header) {
    const std::string_view extension = copier_header ? ".smc" : ".sfc";
    const std::size_t name_start = path.find_last_of("/\\") + 1;
    const std::size_t dot = path.find_last_of('.');
    const bool has_extension = dot != std::string_view::npos && dot > name_start;
    std::string renamed(has_extension ? path.substr(0, dot) : path);
    renamed += extension;
    return renamed;
}

}  // namespace quandrel::rom
