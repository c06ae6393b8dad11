// Patches made by the tests themselves, from a source and the target it
// should become, each format written from its public description: the
// readers are checked against these, never against a patch from elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "rom/patch.h"
#include "testing/test_image.h"

namespace quandrel::testing {

// What a patch made, as plain bytes to compare.
inline bytes made_bytes(const rom::patch_target& made) { return {made.begin(), made.end()}; }

struct ips_options {
    // Runs of this many equal bytes or more are written as RLE records.
    std::size_t shortest_run = 8;
    // Give the target's size after "EOF" when it is shorter than the
    // source (or always, with `always_truncate`).
    bool truncate = true;
    bool always_truncate = false;
};

// An IPS patch turning `source` into `target`: a record for each stretch
// that differs (and for every byte past the source's end), never at the
// offset that reads as "EOF".
bytes make_ips(const bytes& source, const bytes& target, const ips_options& options = {});

// BPS, written action by action; `finish` adds the three CRC32s. It keeps
// the target it describes, so that a test can say what each action makes.
class bps_writer {
public:
    bps_writer(const bytes& source, std::size_t target_size, std::string_view metadata = {});

    void source_read(std::size_t length);
    void target_read(const bytes& data);
    // From the source or the target at an absolute offset; the writer
    // turns it into the relative offset the format stores (negative ones
    // included).
    void source_copy(std::size_t offset, std::size_t length);
    void target_copy(std::size_t offset, std::size_t length);

    [[nodiscard]] const bytes& target() const { return target_; }
    [[nodiscard]] bytes finish() const;

private:
    void action(unsigned kind, std::size_t length);

    const bytes& source_;
    bytes target_;
    bytes patch_;
    std::size_t output_ = 0;
    std::int64_t source_offset_ = 0;
    std::int64_t target_offset_ = 0;
};

// A BPS patch turning `source` into `target`, found greedily: the same
// bytes in place, a copy from elsewhere in the source or from the target
// made so far, or new bytes.
bytes make_bps(const bytes& source, const bytes& target);

// A UPS patch turning `source` into `target`.
bytes make_ups(const bytes& source, const bytes& target);

// A hack of `base` (ROM data without a copier header) as the level editor
// leaves it: expanded to 1 MiB, its size byte raised, a custom title, code
// and levels changed and moved, and the checksum fixed by the emulators'
// rule. Nothing in its first 512 bytes changes.
bytes make_hack(const bytes& base);

// `data` behind the copier header the common headered dumps carry: its
// size in 8 KiB units in the first two bytes, zeros elsewhere.
bytes with_common_copier_header(const bytes& data);

// Two releases' CRC32s of their ROM data, as public dump lists give them.
inline constexpr std::uint32_t usa_release_crc = 0xB19ED489;
inline constexpr std::uint32_t japan_release_crc = 0x0EC0DDAC;

// A stand-in for a release's ROM data, without a copier header: 512 KiB of
// the game under its own title, whose CRC32 is `crc`.
bytes release_data(std::uint32_t crc);

// The three formats, each made by its writer above.
enum class patch_format { ips, bps, ups };
bytes make_patch(patch_format kind, const bytes& source, const bytes& target);

// A variable-length number as BPS and UPS write it.
void append_number(bytes& out, std::uint64_t value);

// `patch` with its last four bytes made the CRC32 of the rest again, after
// a test changed it.
void fix_patch_crc(bytes& patch);

}  // namespace quandrel::testing
