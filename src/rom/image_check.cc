#include "rom/image_check.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "rom/byte_sum.h"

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
constexpr std::int64_t checksum_bits = 16;
constexpr unsigned bits_per_byte = 8;

// Sizes a copier header leaves when the file is a whole number of these.
constexpr std::int64_t image_size_unit = 1024;

// The checksum rule splits a size of a whole number of these into parts.
constexpr std::int64_t checksum_part_unit = std::int64_t{32} * 1024;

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

// Bytes of a file kept as they go by, in whatever order the blocks come:
// an internal header, or the first bytes of the file or of the ROM data
// behind a copier header.
struct kept_bytes {
    std::int64_t offset = 0;
    std::array<unsigned char, header_bytes> bytes{};
    std::size_t have = 0;     // how many, from the first, the file holds
    std::uint64_t taken = 0;  // which of them went by, a bit each

    [[nodiscard]] bool whole() const { return have == bytes.size(); }
    [[nodiscard]] std::uint16_t word_at(std::size_t at) const {
        return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << bits_per_byte));
    }
    [[nodiscard]] std::span<const unsigned char> held() const { return {bytes.data(), have}; }

    // Copies what of the block at `at` falls within these bytes.
    void take(std::int64_t at, const unsigned char* block, std::size_t size) {
        const std::int64_t end = at + static_cast<std::int64_t>(size);
        const std::int64_t from = std::max(at, offset);
        const std::int64_t to = std::min(end, offset + static_cast<std::int64_t>(bytes.size()));
        if (from >= to) return;
        std::copy(block + (from - at), block + (to - at), bytes.begin() + (from - offset));
        for (std::int64_t i = from - offset; i < to - offset; ++i) taken |= std::uint64_t{1} << i;
        have = static_cast<std::size_t>(std::countr_one(taken));
    }
};
static_assert(header_bytes <= std::numeric_limits<std::uint64_t>::digits,
              "a bit of `taken` for each kept byte");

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

bool opens_with(std::span<const unsigned char> bytes, std::span<const unsigned char> start) {
    return bytes.size() >= start.size() && std::equal(start.begin(), start.end(), bytes.begin());
}

std::optional<file_kind> kind_by_magic(std::span<const unsigned char> first) {
    for (const magic& m : magics) {
        const auto* start = reinterpret_cast<const unsigned char*>(m.bytes.data());
        if (opens_with(first, std::span(start, m.bytes.size()))) return m.kind;
    }
    return std::nullopt;
}

// Where another game's headers may be: LoROM and HiROM, behind a copier
// header first when the size says there is one.
constexpr std::size_t header_candidate_count = 4;
std::array<std::int64_t, header_candidate_count> header_candidates(std::int64_t file_size) {
    const bool headed = file_size % image_size_unit == copier_header_size;
    const std::int64_t first = headed ? copier_header_size : 0;
    const std::int64_t second = headed ? 0 : copier_header_size;
    return {first + lorom_header_offset, first + hirom_header_offset, second + lorom_header_offset,
            second + hirom_header_offset};
}

// What a file that is no image of the game is, from its first bytes and
// the internal headers it may hold.
kind_found kind_of_other_file(std::span<const unsigned char> first,
                              std::span<const kept_bytes> headers) {
    if (const std::optional<file_kind> kind = kind_by_magic(first)) return {.kind = *kind};
    for (const kept_bytes& header : headers) {
        if (!holds_a_valid_header(header)) continue;
        const title_field title = title_in(header);
        const file_kind kind =
            title == original_title ? file_kind::damaged_game_image : file_kind::other_game_image;
        return {.kind = kind, .other_title = title};
    }
    return {};
}

// A stretch of the file between the boundaries that matter, taken in
// order, and its CRC32 so far.
struct crc_stretch {
    std::int64_t start = 0;
    std::int64_t end = 0;  // where the bytes taken end
    std::uint32_t crc = 0;
};

// The CRC32 of the stretches from `from`, in order, up to `to`; nothing
// when they leave a gap there or overlap.
std::optional<std::uint32_t> crc_between(std::span<const crc_stretch> stretches, std::int64_t from,
                                         std::int64_t to) {
    std::uint32_t crc = 0;
    std::int64_t at = from;
    for (const crc_stretch& stretch : stretches) {
        if (stretch.end <= from || stretch.start >= to) continue;
        if (stretch.start != at || stretch.end > to) return std::nullopt;
        crc = crc_after(crc, stretch.crc, stretch.end - stretch.start);
        at = stretch.end;
    }
    if (at != to) return std::nullopt;
    return crc;
}

}  // namespace

// Everything one pass over the file gathers: the CRCs of its stretches
// between the boundaries that matter, the checksum, and the bytes kept for
// the header, the kind and the game's first bytes.
struct image_pass::state {
    state(std::int64_t size, bool copier_header)
        : size_(size),
          data_start_(copier_header ? copier_header_size : 0),
          data_size_(std::max<std::int64_t>(size - data_start_, 0)),
          title_start_(data_start_ + internal_header_offset + title_offset),
          title_end_(title_start_ + static_cast<std::int64_t>(title_field_size)),
          checksum_(data_size_) {
        own_header_.offset = data_start_ + internal_header_offset;
        behind_copier_header_.offset = copier_header_size;
        const std::array<std::int64_t, header_candidate_count> at = header_candidates(size);
        for (std::size_t i = 0; i < candidates_.size(); ++i) candidates_[i].offset = at[i];
    }

    void take(std::int64_t at, const unsigned char* block, std::size_t size) {
        for (kept_bytes* kept : {&first_, &behind_copier_header_, &own_header_}) {
            kept->take(at, block, size);
        }
        for (kept_bytes& candidate : candidates_) candidate.take(at, block, size);
        const std::int64_t end = at + static_cast<std::int64_t>(size);
        // The pieces of this block between the boundaries that matter.
        for (std::int64_t from = at; from < end;) {
            std::int64_t to = end;
            for (const std::int64_t boundary : boundaries()) {
                if (boundary > from && boundary < to) to = boundary;
            }
            piece(from, block + (from - at), static_cast<std::size_t>(to - from));
            from = to;
        }
    }

    [[nodiscard]] std::optional<image_facts> finish() const {
        // Every byte once: the stretches cover the file, each boundary's
        // side of it, without a gap or an overlap.
        std::vector<crc_stretch> stretches = stretches_;
        std::sort(stretches.begin(), stretches.end(),
                  [](const crc_stretch& a, const crc_stretch& b) { return a.start < b.start; });
        const std::int64_t data_end = data_start_ + data_size_;
        const std::int64_t title_start = std::clamp(title_start_, data_start_, data_end);
        const std::int64_t title_end = std::clamp(title_end_, data_start_, data_end);
        const std::optional<std::uint32_t> head = crc_between(stretches, 0, data_start_);
        const std::optional<std::uint32_t> before =
            crc_between(stretches, data_start_, title_start);
        const std::optional<std::uint32_t> title = crc_between(stretches, title_start, title_end);
        const std::optional<std::uint32_t> after = crc_between(stretches, title_end, data_end);
        std::int64_t covered = 0;
        for (const crc_stretch& stretch : stretches) covered += stretch.end - stretch.start;
        if (!head || !before || !title || !after || covered != size_ || !agrees_with_the_header()) {
            return std::nullopt;
        }

        image_facts facts;
        facts.file_size = size_;
        facts.copier_header = data_start_ == copier_header_size;
        facts.fit = size_fit_of(size_);
        const std::int64_t title_in_data = title_end - title_start;
        const std::int64_t after_title = data_end - title_end;
        const std::uint32_t with_title = crc_after(*before, *title, title_in_data);
        facts.data_crc32 = crc_after(with_title, *after, after_title);
        facts.file_crc32 =
            data_start_ > 0 ? crc_after(*head, facts.data_crc32, data_size_) : facts.data_crc32;
        facts.computed_checksum = checksum_.value();

        const bool game = opens_with(data_start_ > 0 ? behind_copier_header_.held() : first_.held(),
                                     reset_signature);
        if (game) {
            facts.kind = file_kind::game_image;
        } else {
            const kind_found found = kind_of_other_file(first_.held(), candidates_);
            facts.kind = found.kind;
            facts.other_title = found.other_title;
        }
        if (own_header_.whole()) {
            facts.title = title_in(own_header_);
            facts.stored_complement = own_header_.word_at(checksum_complement_offset);
            facts.stored_checksum = own_header_.word_at(checksum_offset);
        }

        // The whole field must be there for the original to stand in it.
        std::optional<std::uint32_t> as_released;
        if (title_in_data == static_cast<std::int64_t>(title_field_size)) {
            const std::uint32_t original = crc_of(original_title.data(), original_title.size());
            as_released =
                crc_after(crc_after(*before, original, title_in_data), *after, after_title);
        }
        const release_found release = find_release(data_size_, facts.data_crc32, as_released);
        facts.release = release.match;
        facts.release_found = release.release;
        return facts;
    }

private:
    [[nodiscard]] std::array<std::int64_t, 3> boundaries() const {
        return {data_start_, title_start_, title_end_};
    }

    // Whether the bytes that went by place the copier header where the
    // pass placed it: if not, the file changed since its open placed it.
    [[nodiscard]] bool agrees_with_the_header() const {
        const bool headed = opens_with(behind_copier_header_.held(), reset_signature);
        return headed == (data_start_ == copier_header_size);
    }

    // One stretch that lies wholly on one side of each boundary: it goes on
    // the stretch it continues, or begins one.
    void piece(std::int64_t at, const unsigned char* bytes, std::size_t size) {
        const std::array<std::int64_t, 3> at_boundary = boundaries();
        const bool starts_a_side =
            std::find(at_boundary.begin(), at_boundary.end(), at) != at_boundary.end();
        crc_stretch* stretch = nullptr;
        if (!starts_a_side) {
            // The readers are few: the stretch to go on is among the last.
            const auto goes_on = std::find_if(stretches_.rbegin(), stretches_.rend(),
                                              [at](const crc_stretch& s) { return s.end == at; });
            if (goes_on != stretches_.rend()) stretch = &*goes_on;
        }
        if (stretch == nullptr) stretch = &stretches_.emplace_back(crc_stretch{at, at, 0});
        stretch->crc = crc_of(bytes, size, stretch->crc);
        stretch->end = at + static_cast<std::int64_t>(size);
        if (at >= data_start_) checksum_.add(at - data_start_, bytes, size);
    }

    std::int64_t size_;
    std::int64_t data_start_;
    std::int64_t data_size_;
    std::int64_t title_start_;
    std::int64_t title_end_;
    rom_checksum checksum_;
    kept_bytes first_{};
    kept_bytes behind_copier_header_{};
    kept_bytes own_header_{};
    std::array<kept_bytes, header_candidate_count> candidates_{};
    std::vector<crc_stretch> stretches_;
};

image_pass::image_pass(std::int64_t size, bool copier_header)
    : state_(std::make_unique<state>(size, copier_header)) {}
image_pass::image_pass(image_pass&&) noexcept = default;
image_pass& image_pass::operator=(image_pass&&) noexcept = default;
image_pass::~image_pass() = default;

void image_pass::take(std::int64_t at, const unsigned char* block, std::size_t size) {
    state_->take(at, block, size);
}

std::optional<image_facts> image_pass::finish() const { return state_->finish(); }

namespace {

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
    const std::optional<std::size_t> got =
        read_fully(image.file(), kept.offset, kept.bytes.data(), kept.bytes.size());
    if (!got) return false;
    kept.have = *got;
    return true;
}

}  // namespace

rom_checksum::rom_checksum(std::int64_t data_size) {
    if (data_size <= 0) return;
    if (data_size % checksum_part_unit != 0) {
        add_part(data_size, 0);
    } else {
        mirror(0, data_size, largest_mirror_mask);
    }
    // 2^16 and more count nothing modulo 65536.
    for (std::size_t part = 0; part < parts_; ++part) {
        const std::uint64_t doublings = weight_[part];
        weight_[part] = doublings < checksum_bits ? std::uint64_t{1} << doublings : 0;
    }
}

void rom_checksum::add_part(std::int64_t end, std::uint64_t doublings) {
    part_end_[parts_] = end;
    weight_[parts_] = doublings;
    ++parts_;
}

std::int64_t rom_checksum::mirror(std::int64_t start, std::int64_t length, std::int64_t mask) {
    while (mask != 0 && (length & mask) == 0) mask >>= 1;
    // Past the largest mask (a size of 16 MiB and more) the rule reaches no
    // bit of what is left: that is summed as it stands.
    if (mask == 0) {
        add_part(start + length, 0);
        return length;
    }
    add_part(start + mask, 0);
    const std::int64_t rest = length - mask;
    if (rest == 0) return length;
    const std::size_t first_of_rest = parts_;
    std::int64_t covered = mirror(start + mask, rest, mask >> 1);
    // The rest's sum is doubled, with the length its own doubling left it
    // covering, until it covers the mask.
    std::uint64_t doublings = 0;
    while (covered < mask) {
        covered *= 2;
        ++doublings;
    }
    for (std::size_t part = first_of_rest; part < parts_; ++part) weight_[part] += doublings;
    return 2 * mask;
}
void rom_checksum::add(std::int64_t data_offset, const unsigned char* bytes, std::size_t size) {
    const std::int64_t end = data_offset + static_cast<std::int64_t>(size);
    std::int64_t part_start = 0;
    for (std::size_t part = 0; part < parts_; ++part) {
        const std::int64_t from = std::max(part_start, data_offset);
        const std::int64_t to = std::min(part_end_[part], end);
        part_start = part_end_[part];
        if (from < to) {
            sum_[part] +=
                byte_sum(bytes + (from - data_offset), static_cast<std::size_t>(to - from));
        }
    }
}

std::uint16_t rom_checksum::value() const {
    std::uint64_t checksum = 0;
    for (std::size_t part = 0; part < parts_; ++part) {
        checksum += (sum_[part] % checksum_modulus) * weight_[part];
    }
    return static_cast<std::uint16_t>(checksum % checksum_modulus);
}

std::uint32_t crc_of(const unsigned char* bytes, std::size_t size, std::uint32_t crc) {
    return static_cast<std::uint32_t>(::crc32(crc, bytes, static_cast<uInt>(size)));
}

std::uint32_t crc_after(std::uint32_t first, std::uint32_t second, std::int64_t second_size,
                        std::int64_t step) {
    // The combination is linear: shifting A past B's length in steps, then
    // adding B, gives the same as one shift.
    while (second_size > step) {
        first = static_cast<std::uint32_t>(::crc32_combine(first, 0, static_cast<z_off_t>(step)));
        second_size -= step;
    }
    return static_cast<std::uint32_t>(
        ::crc32_combine(first, second, static_cast<z_off_t>(second_size)));
}

std::uint32_t crc_after(std::uint32_t first, std::uint32_t second, std::int64_t second_size) {
    return crc_after(first, second, second_size, std::numeric_limits<z_off_t>::max());
}

release_found find_release(std::int64_t data_size, std::uint32_t data_crc32,
                           std::optional<std::uint32_t> as_released_crc32) {
    if (data_size != release_rom_size) return {};
    for (const known_release& release : known_releases) {
        if (data_crc32 == release.crc32) return {release_match::known, &release};
    }
    if (!as_released_crc32) return {};
    for (const known_release& release : known_releases) {
        if (*as_released_crc32 == release.crc32) {
            return {release_match::clean_except_title, &release};
        }
    }
    return {};
}

size_fit size_fit_of(std::int64_t size) {
    if (size % image_size_unit == copier_header_size) return size_fit::with_copier_header;
    if (size % image_size_unit == 0) return size_fit::without_copier_header;
    return size_fit::neither;
}

bool size_agrees(const image_facts& facts) {
    return facts.fit ==
           (facts.copier_header ? size_fit::with_copier_header : size_fit::without_copier_header);
}

namespace {

// The one pass over the `size` bytes of the file, and the facts it gives.
std::optional<image_facts> check_pass(const rom_image& image, std::int64_t size) {
    image_pass pass(size, image.has_copier_header());
    std::array<unsigned char, check_block_size> block{};
    for (std::int64_t at = 0; at < size;) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::int64_t>(size - at, block.size()));
        if (!read_block(image.file(), at, block.data(), want)) return std::nullopt;
        pass.take(at, block.data(), want);
        at += static_cast<std::int64_t>(want);
    }
    // A file that holds more than its size said (one that grew meanwhile,
    // or one whose size the system does not know) is not the file checked.
    unsigned char beyond = 0;
    const std::optional<std::size_t> more = read_fully(image.file(), size, &beyond, 1);
    if (!more || *more != 0) return std::nullopt;
    // Nothing, too, when the bytes that went by place the copier header
    // elsewhere than the open did: the file changed between the two.
    return pass.finish();
}

// The facts `keep_facts` kept, and the file's state they are for.
std::optional<image_facts> kept_facts;
platform::file_state kept_for;

}  // namespace

void keep_facts(const platform::file_state& state, const image_facts& facts) {
    kept_facts = facts;
    kept_for = state;
}

std::optional<image_facts> check_image(const rom_image& image) {
    const std::int64_t size = calls().size(image.file());
    if (size < 0) return std::nullopt;
    return check_pass(image, size);
}

watched_check check_unchanged_image(const rom_image& image) {
    platform::file_state before;
    if (!calls().state(image.file(), &before) || before.size < 0) return {};
    const bool facts_kept =
        kept_facts && kept_for == before && kept_facts->copier_header == image.has_copier_header();
    const std::optional<image_facts> facts =
        facts_kept ? kept_facts : check_pass(image, before.size);
    // Asked even when the pass failed: a file that changed under it (it
    // grew, its header moved) is said to have changed.
    platform::file_state after;
    if (!calls().state(image.file(), &after)) return {};
    if (after != before) return {.status = check_status::changed, .facts = {}};
    if (!facts) return {};
    return {.status = check_status::checked, .facts = *facts};
}

std::optional<kind_found> find_kind(const rom_image& image) {
    const game_check game = check_game(image);
    if (game == game_check::unreadable) return std::nullopt;
    if (game == game_check::game) return kind_found{.kind = file_kind::game_image};
    kept_bytes first{};
    if (!read_kept(image, first)) return std::nullopt;
    const std::int64_t size = calls().size(image.file());
    if (size < 0) return std::nullopt;
    std::array<kept_bytes, header_candidate_count> headers{};
    const std::array<std::int64_t, header_candidate_count> candidates = header_candidates(size);
    for (std::size_t i = 0; i < headers.size(); ++i) {
        headers[i].offset = candidates[i];
        if (!read_kept(image, headers[i])) return std::nullopt;
    }
    return kind_of_other_file(first.held(), headers);
}

bool name_says_copier_header(std::string_view path) {
    constexpr std::string_view headed_extension = ".smc";
    if (path.size() < headed_extension.size()) return false;
    const std::string_view end = path.substr(path.size() - headed_extension.size());
    return std::equal(end.begin(), end.end(), headed_extension.begin(), [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
    });
}

std::size_t extension_start(std::string_view path) {
    const std::size_t name_start = path.find_last_of(platform::folder_separators) + 1;
    const std::size_t dot = path.find_last_of('.');
    return dot != std::string_view::npos && dot > name_start ? dot : path.size();
}

std::string name_for_header(std::string_view path, bool copier_header) {
    std::string renamed(path.substr(0, extension_start(path)));
    renamed += copier_header ? ".smc" : ".sfc";
    return renamed;
}

}  // namespace quandrel::rom
