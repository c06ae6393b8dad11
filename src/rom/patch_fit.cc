/*
 * Works out which copy of an image a patch was made for: as it stands, with its copier header
 * taken off, or with one put on. A BPS or UPS patch is matched by the size and CRC32 it names,
 * without being applied. An IPS patch is read once more to gather signs from its records, then
 * applied both ways in memory, and the signs are combined into one verdict. The same copier header
 * is built for the CRC32 tests and for the copy handed out, so the two must stay in step. Whole
 * files are read here too, and refused when they moved while being read.
 */
#include "rom/patch_fit.h"

#include <algorithm>
#include <array>
#include <bitset>

#include "rom/image_copy.h"

namespace quandrel::rom {
namespace {

constexpr unsigned bits_per_byte = 8;
constexpr unsigned byte_mask = 0xFF;
// Where a truncation or a write ends tells the layout against this unit.
constexpr std::int64_t bank_size = std::int64_t{32} * 1024;
// The internal header's stretch a sign looks at: title to checksum.
constexpr std::size_t header_window = checksum_offset + 2;
// Printable ASCII, from space through tilde, both ends included; titles are padded with spaces, so
// space has to count.
constexpr unsigned char first_text_byte = 0x20;
constexpr unsigned char last_text_byte = 0x7E;
// The size word of a copier header stands in its first two bytes.
constexpr std::size_t size_word_bytes = 2;

// A window of bytes the records write, with which of them they write.
template <std::size_t size>
struct written_window {
    std::int64_t offset = 0;
    std::array<unsigned char, size> value{};
    std::bitset<size> written{};

    // Clips the record to the window, then copies byte by byte. A record at 510 of 10 bytes
    // against a 512-byte window at 0 gives `from` 510 and `to` 512, so two bytes are kept; one
    // wholly outside gives `from` at or past `to` and the loop does nothing. Where records
    // overlap, the one taken last wins.
    void take(const ips_record& record) {
        const std::int64_t from = std::max(record.offset, offset);
        const std::int64_t to =
            std::min(record.offset + record.size, offset + static_cast<std::int64_t>(size));
        for (std::int64_t at = from; at < to; ++at) {
            const auto i = static_cast<std::size_t>(at - offset);
            // A run has a single value for its whole length, so `data` is indexed only for a plain
            // record.
            value[i] = record.run ? record.run_value
                                  : record.data[static_cast<std::size_t>(at - record.offset)];
            written.set(i);
        }
    }
    // The byte at `i` of `base` with the written bytes laid over it.
    [[nodiscard]] unsigned char byte_at(std::size_t i, std::span<const unsigned char> base) const {
        if (written.test(i)) return value[i];
        // A base that is shorter than the window, or empty, reads as zeros past its end.
        return i < base.size() ? base[i] : 0;
    }
    [[nodiscard]] std::array<unsigned char, size> over(std::span<const unsigned char> base) const {
        std::array<unsigned char, size> bytes{};
        for (std::size_t i = 0; i < size; ++i) bytes[i] = byte_at(i, base);
        return bytes;
    }
};

// What an IPS patch's records write where the signs look.
class sign_records : public ips_record_visitor {
public:
    void record(const ips_record& record) override {
        copier_header.take(record);
        headerless_header.take(record);
        headered_header.take(record);
        // Only a record that starts inside the first 512 bytes and ends past them crosses: 600
        // bytes from 0 do, while a record ending exactly at 512 or starting there does not.
        if (record.offset < copier_header_size &&
            record.offset + record.size > copier_header_size) {
            crosses_copier_header_end = true;
        }
    }

    written_window<copier_header_size> copier_header{.offset = 0};
    written_window<header_window> headerless_header{.offset = internal_header_offset};
    written_window<header_window> headered_header{.offset =
                                                      copier_header_size + internal_header_offset};
    bool crosses_copier_header_end = false;
};

// Whether the game's first ROM bytes stand at `at` of `bytes`.
bool game_bytes_at(std::span<const unsigned char> bytes, std::size_t at) {
    // The size test comes first, as `subspan(at)` needs `at` to lie within the bytes.
    return bytes.size() >= at + reset_signature.size() &&
           std::equal(reset_signature.begin(), reset_signature.end(), bytes.subspan(at).begin());
}

header_sign sign_for(bool copier_header) {
    return copier_header ? header_sign::with_copier_header : header_sign::without_copier_header;
}

// The ROM data of a file that has a copier header when `copier_header`.
std::span<const unsigned char> data_of(std::span<const unsigned char> file, bool copier_header) {
    if (!copier_header) return file;
    // A file no longer than the header has no data, and gives an empty span.
    return file.size() > copier_header_size ? file.subspan(copier_header_size)
                                            : std::span<const unsigned char>{};
}

// Takes the patch to be for a headered image and looks for a contradiction: the first 512 bytes
// may receive only a size word and zeros, and that word must equal the size of the data the patch
// makes.
header_sign header_record_sign(const sign_records& seen, std::span<const unsigned char> data,
                               std::span<const unsigned char> own_copier_header,
                               const patch_info& info) {
    const auto& window = seen.copier_header;
    // One written byte of the two is enough, as a patch may leave out bytes that don't change.
    // Growing 512 KiB to 2.5 MiB turns the word 0x0040 into 0x0140, so only the high byte need be
    // written.
    if (!window.written.test(0) && !window.written.test(1)) return header_sign::none;
    if (seen.crosses_copier_header_end) return header_sign::none;
    for (std::size_t i = size_word_bytes; i < window.value.size(); ++i) {
        if (window.written.test(i) && window.value[i] != 0) return header_sign::none;
    }
    // The size is asked for a headered source whichever layout the file has, since that is the
    // case being tested.
    const target_size_found made =
        patch_target_size(info, static_cast<std::int64_t>(data.size()) + copier_header_size);
    if (made.error != patch_error::none || made.size <= copier_header_size) {
        return header_sign::none;
    }
    const std::int64_t made_data = made.size - copier_header_size;
    // The word counts whole units, so a size with a remainder could match only by rounding.
    if (made_data % copier_header_unit != 0) return header_sign::none;
    // Low byte first; a byte the patch leaves alone comes from the file's own header, or from the
    // one that would be put on.
    const std::int64_t word = window.byte_at(0, own_copier_header) |
                              (window.byte_at(1, own_copier_header) << bits_per_byte);
    return word == made_data / copier_header_unit ? header_sign::with_copier_header
                                                  : header_sign::none;
}

// Whether the records write the title or the checksum pair at this
// layout's offsets, and leave text or a pair that adds up there.
bool places_header_fields(const written_window<header_window>& window,
                          std::span<const unsigned char> own_header) {
    const auto header = window.over(own_header);
    // One written byte makes the title count as written, but the whole field is judged, with
    // unwritten bytes taken from the file. Both conditions are needed: the file's own title is
    // usually text already, and would otherwise be a sign for every patch.
    bool title_written = false;
    for (std::size_t i = title_offset; i < title_offset + title_field_size; ++i) {
        title_written = title_written || window.written.test(i);
    }
    const bool title_is_text =
        std::all_of(header.begin() + title_offset, header.begin() + title_offset + title_field_size,
                    [](unsigned char c) { return c >= first_text_byte && c <= last_text_byte; });
    bool pair_written = false;
    for (std::size_t i = checksum_complement_offset; i < header_window; ++i) {
        pair_written = pair_written || window.written.test(i);
    }
    const auto word = [&header](std::size_t at) {
        return static_cast<std::uint32_t>(header[at] | (header[at + 1] << bits_per_byte));
    };
    // Added in 32 bits, so the sum can't wrap: 0xEDCB and 0x1234 give 0xFFFF.
    const bool pair_adds_up =
        word(checksum_complement_offset) + word(checksum_offset) == checksum_pair_sum;
    return (title_written && title_is_text) || (pair_written && pair_adds_up);
}

header_sign header_fields_sign(const sign_records& seen, std::span<const unsigned char> data) {
    std::span<const unsigned char> own_header;
    // The file's fields are read from its data, past any copier header, so one copy serves both
    // layouts. Data too short to hold them leaves the span empty, and unwritten bytes then count
    // as zero.
    if (data.size() >= static_cast<std::size_t>(internal_header_offset) + header_window) {
        own_header = data.subspan(internal_header_offset, header_window);
    }
    const bool headerless = places_header_fields(seen.headerless_header, own_header);
    const bool headered = places_header_fields(seen.headered_header, own_header);
    // Fields that fit both layouts, or neither, tell nothing.
    if (headerless == headered) return header_sign::none;
    return sign_for(headered);
}

header_sign end_offset_sign(const patch_info& info) {
    std::int64_t end = 0;
    if (info.truncation) {
        // A truncation sets the final size outright, so it is preferred to the highest write.
        end = *info.truncation;
    } else if (info.highest_write_end > release_rom_size + copier_header_size) {
        // Only a write that lengthens a release's data ends where the data
        // does.
        end = info.highest_write_end;
    } else {
        return header_sign::none;
    }
    // An end at 1 MiB + 512 leaves 512 and says headered; one at 1 MiB leaves 0 and says
    // headerless. Any other remainder is no sign.
    if (end % bank_size == copier_header_size) return header_sign::with_copier_header;
    if (end % bank_size == 0) return header_sign::without_copier_header;
    return header_sign::none;
}

// Whether `made` (with a copier header when `copier_header`) holds an
// internal header whose pair adds up and whose stored checksum is the one
// its data gives.
bool holds_checked_header(std::span<const unsigned char> made, bool copier_header) {
    const std::span<const unsigned char> data = data_of(made, copier_header);
    if (data.size() < static_cast<std::size_t>(internal_header_offset) + header_window) {
        return false;
    }
    const auto word = [&data](std::size_t at) {
        return static_cast<std::uint32_t>(data[internal_header_offset + at] |
                                          (data[internal_header_offset + at + 1] << bits_per_byte));
    };
    const std::uint32_t stored = word(checksum_offset);
    // The pair is tested first, so the sum over the whole image is computed only when the pair
    // adds up.
    return word(checksum_complement_offset) + stored == checksum_pair_sum &&
           stored == checksum_of(data);
}

fit_way other_way(bool copier_header) {
    return copier_header ? fit_way::copier_header_off : fit_way::copier_header_on;
}

// Each sign that is there must say the same.
void combine(patch_fit& fit) {
    header_sign said = header_sign::none;
    for (const header_sign sign : {fit.signs.header_record, fit.signs.header_fields,
                                   fit.signs.end_offset, fit.signs.checksum}) {
        if (sign == header_sign::none) continue;
        if (said != header_sign::none && said != sign) {
            fit.signs_disagree = true;
            return;
        }
        said = sign;
    }
    if (said != header_sign::none) {
        fit.expects_copier_header = said == header_sign::with_copier_header;
    }
}

// Gathers three signs from the records and `info`, and the fourth from applying the patch both
// ways. Both errors are kept until the verdict is known, as only the chosen way's error matters.
patch_fit fit_ips(std::span<const unsigned char> file, bool copier_header,
                  std::span<const unsigned char> patch, const patch_info& info) {
    patch_fit fit;
    sign_records seen;
    read_patch(patch, &seen);
    const std::span<const unsigned char> data = data_of(file, copier_header);
    // A headerless file is given the header that `file_copy` would put on, so the size word is
    // judged against the bytes the patch would really meet.
    const std::vector<unsigned char> own_header =
        copier_header ? std::vector<unsigned char>(file.begin(), file.begin() + copier_header_size)
                      : common_copier_header(static_cast<std::int64_t>(data.size()));
    fit.signs.header_record = header_record_sign(seen, data, own_header, info);
    fit.signs.header_fields = header_fields_sign(seen, data);
    fit.signs.end_offset = end_offset_sign(info);

    // Both ways, in memory; one target at a time.
    patch_target made;
    const patch_error as_it_is = apply_patch(patch, info, file, made);
    // The first result must be checked before the second call, which reuses `made`. A failed apply
    // is never looked into.
    const bool as_it_is_holds =
        as_it_is == patch_error::none && holds_checked_header(made, copier_header);
    // Must stay alive through the next call, as `bytes()` may view a buffer it owns.
    const file_copy other(file, copier_header, other_way(copier_header));
    const patch_error other_error = apply_patch(patch, info, other.bytes(), made);
    const bool other_holds =
        other_error == patch_error::none && holds_checked_header(made, !copier_header);
    if (as_it_is_holds != other_holds) {
        // Turns "which way held" into a layout. For a headerless file where only the other way
        // holds, false == false gives true: headered. Where only the file as it is holds, true ==
        // false gives false: headerless.
        fit.signs.checksum = sign_for(as_it_is_holds == copier_header);
    }
    combine(fit);

    const bool told = fit.expects_copier_header.has_value();
    // With no verdict the file is used as it is, even if only the other way applied without error.
    const bool the_other = told && *fit.expects_copier_header != copier_header;
    const patch_error error = the_other ? other_error : as_it_is;
    // `way` stays `no_copy` here. A truncation at 1 MiB + 512 on a headerless 512 KiB image says
    // headered, so the error of the headered try is the one given.
    if (error != patch_error::none) {
        fit.error = error;
        return fit;
    }
    fit.way = the_other ? other_way(copier_header) : fit_way::as_it_is;
    return fit;
}

bool is_source(const patch_info& info, std::int64_t size, std::uint32_t crc) {
    return info.source_size == size && info.source_crc32 == crc;
}

// Needs no release's bytes: the headered CRC32 is joined from the header's and the release's known
// one. The pointer given is to the entry in `known_releases`, not to a copy.
release_copy release_of(const patch_info& info) {
    const std::vector<unsigned char> header = common_copier_header(release_rom_size);
    const std::uint32_t header_crc = crc_of(header.data(), header.size());
    for (const known_release& release : known_releases) {
        if (is_source(info, release_rom_size, release.crc32)) return {.release = &release};
        if (is_source(info, release_rom_size + copier_header_size,
                      crc_after(header_crc, release.crc32, release_rom_size))) {
            return {.release = &release, .copier_header = true};
        }
    }
    return {};
}

// Tries the file as it is, then its other layout, by size and CRC32 together. If nothing matches,
// `way` stays `no_copy`.
patch_fit fit_by_source(std::span<const unsigned char> file, bool copier_header,
                        const patch_info& info) {
    patch_fit fit;
    // Filled in whether or not a copy fits, so a patch for another release can still be named.
    fit.source = release_of(info);
    const std::span<const unsigned char> data = data_of(file, copier_header);
    const std::uint32_t data_crc = crc_of(data.data(), data.size());
    const auto data_size = static_cast<std::int64_t>(data.size());
    // The file's CRC32 from its data's: one pass over the image, not two.
    const std::uint32_t file_crc =
        data.size() == file.size()
            ? data_crc
            : crc_after(crc_of(file.data(), file.size() - data.size()), data_crc, data_size);
    if (is_source(info, static_cast<std::int64_t>(file.size()), file_crc)) {
        fit.way = fit_way::as_it_is;
    } else if (copier_header && is_source(info, data_size, data_crc)) {
        fit.way = fit_way::copier_header_off;
    } else if (!copier_header) {
        const std::vector<unsigned char> header = common_copier_header(data_size);
        const std::uint32_t headed =
            crc_after(crc_of(header.data(), header.size()), data_crc, data_size);
        if (is_source(info, data_size + copier_header_size, headed)) {
            fit.way = fit_way::copier_header_on;
        }
    }
    return fit;
}

}  // namespace

// The full size is given before any byte, as the mirror rule depends on it. For 224 KiB whose 32
// KiB blocks sum to 1 through 7, the first 128 KiB give 10 and the other 96 give 5 + 6 plus 7
// twice, 25: together 35, or 0x0023.
std::uint16_t checksum_of(std::span<const unsigned char> data) {
    rom_checksum checksum(static_cast<std::int64_t>(data.size()));
    checksum.add(0, data.data(), data.size());
    return checksum.value();
}

bool made_has_copier_header(std::span<const unsigned char> made, bool applied_headered) {
    if (game_bytes_at(made, copier_header_size)) return true;
    if (game_bytes_at(made, 0)) return false;
    // Also reached when the result is too short to hold the signature at either place.
    return applied_headered;
}

std::vector<unsigned char> common_copier_header(std::int64_t data_size) {
    std::vector<unsigned char> header(copier_header_size, 0);
    // Rounds down to whole units. 4 MiB is 512 units, 0x0200, stored low byte first as 0x00, 0x02.
    const std::int64_t units = data_size / copier_header_unit;
    header[0] = static_cast<unsigned char>(units & byte_mask);
    header[1] = static_cast<unsigned char>((units >> bits_per_byte) & byte_mask);
    return header;
}

// Except when a header is put on, `bytes_` views the caller's memory, which must outlive this
// object.
file_copy::file_copy(std::span<const unsigned char> file, bool copier_header, fit_way way) {
    switch (way) {
        case fit_way::as_it_is:
            bytes_ = file;
            break;
        case fit_way::copier_header_off:
            bytes_ = data_of(file, copier_header);
            break;
        case fit_way::copier_header_on:
            made_ = common_copier_header(static_cast<std::int64_t>(file.size()));
            made_.insert(made_.end(), file.begin(), file.end());
            // Taken only after the insert, which may move the vector's storage and leave an
            // earlier span dangling.
            bytes_ = made_;
            break;
        case fit_way::no_copy:
            break;
    }
}

patch_fit fit_patch(std::span<const unsigned char> file, bool copier_header,
                    std::span<const unsigned char> patch, const patch_info& info) {
    if (info.kind == patch_kind::ips) return fit_ips(file, copier_header, patch, info);
    return fit_by_source(file, copier_header, info);
}

// The order matters: state, size, contents, one byte past the end, state again. A change between
// the two state calls is thereby noticed, and a bare `{}` means `unreadable`.
whole_file read_whole_file(platform::file_handle file, std::int64_t limit) {
    const platform::file_calls& calls = *platform::active_file_calls;
    platform::file_state before;
    if (!calls.state(file, &before)) return {};
    const std::int64_t size = calls.size(file);
    if (size < 0) return {};
    // Refused before the buffer is allocated; a file of exactly `limit` bytes is still read.
    if (size > limit) return {.result = whole_read::too_large, .bytes = {}};
    whole_file whole{.result = whole_read::read,
                     .bytes = std::vector<unsigned char>(static_cast<std::size_t>(size))};
    const std::optional<std::size_t> got =
        read_fully(file, 0, whole.bytes.data(), whole.bytes.size());
    unsigned char beyond = 0;
    // Asks for one byte past the stated size, which finds a file that has grown. No value means
    // the read failed; a count other than expected means the file changed.
    const std::optional<std::size_t> more = read_fully(file, size, &beyond, 1);
    if (!got || !more) return {};
    platform::file_state after;
    if (!calls.state(file, &after)) return {};
    // A file that is not the size it said, or whose state moved, changed
    // while it was read: its bytes may mix two versions.
    if (*got != whole.bytes.size() || *more != 0 || after != before) {
        return {.result = whole_read::changed, .bytes = {}};
    }
    return whole;
}

whole_file read_whole_image(const rom_image& image, std::int64_t limit, bool game) {
    whole_file whole = read_whole_file(image.file(), limit);
    if (whole.result != whole_read::read) return whole;
    // Told again from the bytes just read, not from the open image. If a headered file had its
    // header removed since, the signature no longer stands at 512, false differs from true, and
    // the result is `changed`.
    const bool headered = game_bytes_at(whole.bytes, copier_header_size);
    if (headered != image.has_copier_header() ||
        (game && !game_bytes_at(whole.bytes, static_cast<std::size_t>(image.data_start())))) {
        return {.result = whole_read::changed, .bytes = {}};
    }
    return whole;
}

}  // namespace quandrel::rom
