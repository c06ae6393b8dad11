// BPS: every action (the copies' negative offsets too) against a target the
// tests' own writer describes, a hack round trip, and each way a patch can
// be damaged or meet the wrong source.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rom/patch.h"
#include "testing/patch_writers.h"
#include "testing/test_image.h"

namespace quandrel::rom {
namespace {

using testing::bytes;

bytes pattern(std::size_t size, unsigned seed) {
    bytes b(size);
    for (std::size_t i = 0; i < size; ++i)
        b[i] = static_cast<unsigned char>((i * 7 + seed) ^ (i >> 5));
    return b;
}

patch_error apply(const bytes& patch, const bytes& source, patch_target& target) {
    const patch_read read = read_patch(patch);
    if (read.error != patch_error::none) return read.error;
    return apply_patch(patch, read.info, source, target);
}

TEST(BpsPatch, MakesTheTargetWithEveryActionAndBothDirectionsOfCopy) {
    const bytes source = pattern(4096, 3);
    testing::bps_writer writer(source, 600, "{\"title\":\"hack\"}");
    writer.source_read(100);              // the same bytes in place
    writer.target_read(bytes(50, 0xAB));  // new bytes
    writer.source_copy(4016, 80);         // forward, to the end of the source
    writer.source_copy(0, 70);            // back to its start: a negative offset
    writer.target_copy(100, 50);          // from what was made
    writer.target_copy(20, 40);           // back again: negative
    writer.source_read(150);
    writer.target_copy(485, 60);  // overlapping what it makes, up to the target's end
    const bytes patch = writer.finish();

    const patch_read read = read_patch(patch);
    ASSERT_EQ(read.error, patch_error::none);
    EXPECT_EQ(read.info.kind, patch_kind::bps);
    EXPECT_EQ(read.info.source_size, 4096);
    EXPECT_EQ(read.info.source_crc32, testing::crc32_of(source));
    EXPECT_EQ(read.info.target_size, 600);
    EXPECT_EQ(read.info.target_crc32, testing::crc32_of(writer.target()));
    EXPECT_EQ(read.info.record_count, 8);
    patch_target target;
    ASSERT_EQ(apply_patch(patch, read.info, source, target), patch_error::none);
    EXPECT_EQ(testing::made_bytes(target), writer.target());
    // The overlapping copy repeats what it makes as it makes it.
    EXPECT_EQ(target[595], target[540]);
}

TEST(BpsPatch, ACopyFromJustBehindWhatItMakesRepeatsTheBytesBetween) {
    // Many times longer than the distance: the bytes between repeat to its end.
    for (const std::size_t distance : {1, 3, 7}) {
        SCOPED_TRACE(distance);
        const bytes source = pattern(64, 1);
        testing::bps_writer writer(source, 10 + 200, "");
        writer.target_read({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
        writer.target_copy(10 - distance, 200);
        const bytes patch = writer.finish();
        patch_target target;
        ASSERT_EQ(apply(patch, source, target), patch_error::none);
        EXPECT_EQ(testing::made_bytes(target), writer.target());
    }
}

TEST(BpsPatch, ALevelEditorsHackMadeFromItsBaseComesBackWhole) {
    const bytes base = testing::make_image({.rom_size = 512 * testing::kib});
    bytes hack = base;
    hack.resize(1024 * testing::kib, 0xFF);
    std::copy_n(base.begin() + 0x20000, 0x3000, hack.begin() + 0x90000);  // moved code
    for (std::size_t i = 0; i < 0x400; ++i) hack[0x50000 + i] = static_cast<unsigned char>(i * 13);
    const bytes patch = testing::make_bps(base, hack);
    patch_target target;
    ASSERT_EQ(apply(patch, base, target), patch_error::none);
    EXPECT_EQ(testing::made_bytes(target), hack);
    EXPECT_LT(patch.size(), 8 * testing::kib);
}

// A BPS patch of the given sizes and action bytes, with CRC32s that hold
// for its own bytes.
bytes raw_bps(std::uint64_t source_size, std::uint64_t target_size, const bytes& actions,
              std::uint64_t metadata_size = 0) {
    bytes patch{'B', 'P', 'S', '1'};
    testing::append_number(patch, source_size);
    testing::append_number(patch, target_size);
    testing::append_number(patch, metadata_size);
    patch.insert(patch.end(), actions.begin(), actions.end());
    patch.resize(patch.size() + 12, 0);
    testing::fix_patch_crc(patch);
    return patch;
}

bytes numbers(std::initializer_list<std::uint64_t> values) {
    bytes out;
    for (const std::uint64_t v : values) testing::append_number(out, v);
    return out;
}

TEST(BpsPatch, RefusesEveryDamageInWords) {
    const bytes source = pattern(1000, 9);
    testing::bps_writer writer(source, 300);
    writer.source_read(200);
    writer.target_read(bytes(20, 0x33));
    writer.source_copy(500, 80);
    const bytes good = writer.finish();

    // Cut short by 5 bytes.
    const bytes cut(good.begin(), good.end() - 5);
    // A byte of the new bytes the patch carries.
    bytes changed = good;
    changed[good.size() - 12 - 3 - 10] ^= 0x01;
    bytes too_long_number{'B', 'P', 'S', '1'};
    too_long_number.resize(too_long_number.size() + 12, 0x00);  // every byte says "more"
    too_long_number.resize(too_long_number.size() + 12, 0);
    testing::fix_patch_crc(too_long_number);
    bytes trailing = good;
    trailing.insert(trailing.end() - 12, 0x80);
    testing::fix_patch_crc(trailing);

    struct row {
        const char* name;
        bytes patch;
        patch_error error;
    };
    const std::vector<row> rows{
        {"cut short", cut, patch_error::cut_short},
        {"one byte changed", changed, patch_error::patch_crc_wrong},
        {"magic alone", {'B', 'P', 'S', '1'}, patch_error::cut_short},
        {"part of the magic", {'B', 'P'}, patch_error::cut_short},
        {"another magic",
         {'B', 'P', 'S', '2', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         patch_error::not_a_patch},
        {"a number without end", too_long_number, patch_error::number_too_large},
        {"a target over 64 MiB", raw_bps(10, (64 << 20) + 1, {}), patch_error::target_too_large},
        {"metadata past the end", raw_bps(10, 1, numbers({1}), 50), patch_error::cut_short},
        {"a target of 64 MiB, no more", raw_bps(10, 64 << 20, {}), patch_error::target_not_filled},
        {"metadata up to the end", raw_bps(10, 1, numbers({1}), 1), patch_error::target_not_filled},
        {"a read past the source", raw_bps(4, 8, numbers({(8 - 1) << 2})),
         patch_error::reads_past_source},
        {"an action past the target", raw_bps(100, 8, numbers({(9 - 1) << 2})),
         patch_error::writes_past_target},
        {"a source copy before the start", raw_bps(100, 8, numbers({(8 - 1) << 2 | 2, 2 << 1 | 1})),
         patch_error::reads_past_source},
        {"a source copy past the end", raw_bps(100, 8, numbers({(8 - 1) << 2 | 2, 93 << 1})),
         patch_error::reads_past_source},
        // One byte (a length of 1 is stored as 0), a source copy (action 2).
        {"a source copy that starts past the end", raw_bps(100, 8, numbers({2, 101 << 1})),
         patch_error::reads_past_source},
        {"a target copy of what is not made yet",
         raw_bps(100, 8, numbers({(2 - 1) << 2, (4 - 1) << 2 | 3, 2 << 1})),
         patch_error::copies_unwritten},
        {"a target copy before the start",
         raw_bps(100, 8, numbers({(2 - 1) << 2, (4 - 1) << 2 | 3, 1 << 1 | 1})),
         patch_error::copies_unwritten},
        {"a target read past the actions", raw_bps(100, 8, numbers({(8 - 1) << 2 | 1})),
         patch_error::cut_short},
        {"actions that make too little", raw_bps(100, 8, numbers({(4 - 1) << 2})),
         patch_error::target_not_filled},
        {"a byte after the actions", trailing, patch_error::writes_past_target},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(read_patch(r.patch).error, r.error);
    }
}

TEST(BpsPatch, ChecksTheSourceBeforeAndTheTargetAfter) {
    const bytes source = pattern(1000, 9);
    testing::bps_writer writer(source, 300);
    writer.source_read(300);
    const bytes good = writer.finish();
    // The target's CRC32 made wrong, and the patch's own made right again.
    bytes wrong_target = good;
    wrong_target[wrong_target.size() - 8] ^= 0x01;
    testing::fix_patch_crc(wrong_target);
    bytes other_source = source;
    other_source[999] ^= 0x01;
    bytes longer_source = source;
    longer_source.push_back(0);

    struct row {
        const char* name;
        const bytes& patch;
        const bytes& source;
        patch_error error;
    };
    const std::vector<row> rows{
        {"the source", good, source, patch_error::none},
        {"another source", good, other_source, patch_error::source_crc_wrong},
        {"a longer source", good, longer_source, patch_error::source_size_wrong},
        {"a wrong target CRC32", wrong_target, source, patch_error::target_crc_wrong},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        patch_target target;
        EXPECT_EQ(apply(r.patch, r.source, target), r.error);
    }
}

}  // namespace
}  // namespace quandrel::rom
