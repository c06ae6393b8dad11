// Which copy of the user's image a patch needs: the file as it is, once
// its copier header is taken off, once one is put on, or none at all. BPS
// and UPS name their source's size and CRC32; an IPS patch names nothing,
// and is told by its records and by what applying it makes. Reads only
// bytes held in memory; prints nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "rom/image_check.h"
#include "rom/patch.h"
#include "rom/platform_file.h"

namespace quandrel::rom {

enum class fit_way {
    as_it_is,           // the file itself is the patch's source
    copier_header_off,  // the file without its copier header is
    copier_header_on,   // the file with the common copier header put on is
    no_copy,            // no copy of this file is
};

// What a BPS or UPS patch's source is, when it is one of the releases.
struct release_copy {
    const known_release* release = nullptr;  // nothing when it is none of them
    bool copier_header = false;              // with the common copier header in front
};

// What a sign of an IPS patch says: it was made for an image with a copier
// header, or without one.
enum class header_sign { none, with_copier_header, without_copier_header };

// The signs an IPS patch gives of the copier header it expects.
struct ips_signs {
    // A record that writes a copier header's bytes: the size word of what
    // it makes, zeros elsewhere.
    header_sign header_record = header_sign::none;
    // Records that place the internal header's title or checksum pair at
    // the offsets of one layout and not the other, and leave a title of
    // text or a pair that adds up there.
    header_sign header_fields = header_sign::none;
    // A truncation, or a highest write that lengthens the data, ending 512
    // bytes past a multiple of 32 KiB (or at one).
    header_sign end_offset = header_sign::none;
    // Applied to the file both ways, only one result holds an internal
    // header whose stored checksum is the one computed.
    header_sign checksum = header_sign::none;
};

struct patch_fit {
    fit_way way = fit_way::no_copy;
    // BPS and UPS: what the patch was made from.
    release_copy source{};
    // IPS: the signs, and what they come to together: nothing when there is
    // none or they disagree (then it is applied to the file as it is).
    ips_signs signs{};
    std::optional<bool> expects_copier_header;
    bool signs_disagree = false;
    // Why no copy fits, where applying told it (an IPS whose truncation lies
    // past every copy's end, a target too large).
    patch_error error = patch_error::none;
};

// How the patch `patch`, read as `info`, fits the image `file` (the whole
// file), which has a copier header when `copier_header`.
patch_fit fit_patch(std::span<const unsigned char> file, bool copier_header,
                    std::span<const unsigned char> patch, const patch_info& info);

// The copy of `file` (which has a copier header when `copier_header`) that
// `way` names: the file itself, or its bytes after the copier header, held
// as they are; only a copier header put on makes new bytes. Nothing for
// `no_copy`.
class file_copy {
public:
    file_copy(std::span<const unsigned char> file, bool copier_header, fit_way way);
    [[nodiscard]] std::span<const unsigned char> bytes() const { return bytes_; }

private:
    std::vector<unsigned char> made_;
    std::span<const unsigned char> bytes_;
};

// Whether `made`, what a patch made from a copy that had a copier header
// when `applied_headered`, has one: by the game's first bytes, as an
// image's is told (after 512 bytes, else from the first), so that a patch
// that takes the header off or puts one on is seen to; by the copy it was
// applied to when neither holds them.
bool made_has_copier_header(std::span<const unsigned char> made, bool applied_headered);

// The copier header the common headered dumps carry, for `data_size` bytes
// of ROM data.
std::vector<unsigned char> common_copier_header(std::int64_t data_size);

// The checksum of `data` by the rule emulators apply (`rom_checksum`): for a size of a whole
// number of 32 KiB, the sum of the largest power-of-two part plus the rest
// by the same rule, doubled until it covers as much as that part; the plain
// sum otherwise. Modulo 65536.
std::uint16_t checksum_of(std::span<const unsigned char> data);

// A whole file, read into memory for a patch.
enum class whole_read {
    read,
    too_large,
    unreadable,  // a read failed, or the file's state could not be asked
    changed,     // the file's identity, size or times moved while it was read
};
struct whole_file {
    whole_read result = whole_read::unreadable;
    std::vector<unsigned char> bytes;
};
// Reads all of `file`, at most `limit` bytes: a larger file is not read.
// The bytes are of one state of the file, or none are given.
whole_file read_whole_file(platform::file_handle file, std::int64_t limit);

// Reads all of the open `image` as `read_whole_file` does, and holds the
// bytes to what its open found, or gives `changed`: the game's first bytes
// after a copier header exactly when it had one, and, for an image of the
// game (`game`), at its data's start. A writer that ignores the lock may
// have changed the file since, and a patch would then land 512 bytes off.
whole_file read_whole_image(const rom_image& image, std::int64_t limit, bool game);

}  // namespace quandrel::rom
