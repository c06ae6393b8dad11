// IPS: records, RLE records, a truncation, records past the source's end,
// the records as a visitor sees them, and each way a patch is damaged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rom/patch.h"
#include "testing/patch_writers.h"
#include "testing/test_image.h"

namespace quandrel::rom {
namespace {

using testing::bytes;

// The bytes are as many as the view's characters, with no terminating zero, so text("PATCH") is
// five bytes and a record can follow directly.
bytes text(std::string_view s) { return {s.begin(), s.end()}; }

bytes joined(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Each record is copied, but its `data` is still a span into the patch that was read, so the patch
// must outlive `records`.
struct recorded : ips_record_visitor {
    std::vector<ips_record> records;
    void record(const ips_record& r) override { records.push_back(r); }
};

TEST(IpsPatch, MakesTheTargetWithRunsAndATruncation) {
    // No byte of the source is the run's value, so the run is one record.
    bytes source(64 * testing::kib);
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<unsigned char>(i % 0x50);
    bytes target = source;
    std::fill_n(target.begin() + 0x1000, 0x800, 0x5A);  // a run
    // XOR with 0xFF changes the byte whatever it was: 0x2345 % 0x50 is 0x45, which becomes 0xBA.
    target[0x2345] ^= 0xFF;                             // one byte
    // Both changes lie below the cut at 0xC000, so neither is lost to it.
    target.resize(48 * testing::kib);                   // cut
    const bytes patch = testing::make_ips(source, target);

    recorded seen;
    const patch_read read = read_patch(patch, &seen);
    ASSERT_EQ(read.error, patch_error::none);
    EXPECT_EQ(read.info.kind, patch_kind::ips);
    EXPECT_EQ(read.info.truncation, 48 * 1024);
    // IPS names no source, so this optional stays empty.
    EXPECT_FALSE(read.info.source_size);
    ASSERT_EQ(seen.records.size(), 2U);
    EXPECT_TRUE(seen.records[0].run);
    EXPECT_EQ(seen.records[0].offset, 0x1000);
    EXPECT_EQ(seen.records[0].size, 0x800);
    EXPECT_EQ(seen.records[1].offset, 0x2345);
    EXPECT_EQ(seen.records[1].data.size(), 1U);
    // The magic takes 5 bytes, the run 8, the one-byte record 6, "EOF" 3 and the truncation 3: 25
    // in all. The run stored byte by byte would take 2048 for its data alone.
    EXPECT_LT(patch.size(), 32U);

    patch_target made;
    ASSERT_EQ(apply_patch(patch, read.info, source, made), patch_error::none);
    EXPECT_EQ(testing::made_bytes(made), target);
}

TEST(IpsPatch, LengthensTheSourceWhereRecordsWritePastItsEnd) {
    const bytes source(100, 0x11);
    // A record at 200: the bytes between stay zero.
    const bytes patch = joined({text("PATCH"), {0, 0, 200, 0, 2, 7, 8}, text("EOF")});
    const patch_read read = read_patch(patch);
    ASSERT_EQ(read.error, patch_error::none);
    // Offset 200 plus 2 bytes. It is more than the source's 100, so it becomes the target's size.
    EXPECT_EQ(read.info.highest_write_end, 202);
    // Even in a target that held other bytes, as the fit applies twice
    // into one.
    patch_target made(300, 0x5A);
    ASSERT_EQ(apply_patch(patch, read.info, source, made), patch_error::none);
    // Bytes 100 to 199 come from neither the source nor a record, so any 0x5A left there from
    // `made` would show.
    bytes expected(202, 0);
    std::fill_n(expected.begin(), 100, 0x11);
    expected[200] = 7;
    expected[201] = 8;
    EXPECT_EQ(testing::made_bytes(made), expected);
}

TEST(IpsPatch, RefusesEveryDamageInWords) {
    struct row {
        const char* name;
        bytes patch;
        patch_error error;
    };
    // A size of 0 makes a run, so {0, 0, 1, 0, 0, 0, 4} has its count of 4 but lacks the value.
    // After "EOF" exactly three bytes would read as a truncation, hence the rows with one and with
    // four.
    const std::vector<row> rows{
        {"no EOF", joined({text("PATCH"), {0, 0, 1, 0, 1, 9}}), patch_error::cut_short},
        {"a record cut short", joined({text("PATCH"), {0, 0, 1, 0, 4, 9}}), patch_error::cut_short},
        {"a run cut short", joined({text("PATCH"), {0, 0, 1, 0, 0, 0, 4}}), patch_error::cut_short},
        {"an offset cut short", joined({text("PATCH"), {0, 0}}), patch_error::cut_short},
        {"part of the magic", text("PAT"), patch_error::cut_short},
        {"a text file", text("Hello, this is a readme.\n"), patch_error::not_a_patch},
        {"an empty file", {}, patch_error::not_a_patch},
        {"a byte after EOF", joined({text("PATCHEOF"), {1}}), patch_error::trailing_bytes},
        {"four bytes after EOF", joined({text("PATCHEOF"), {0, 0, 1, 0}}),
         patch_error::trailing_bytes},
        {"nothing but the ends", text("PATCHEOF"), patch_error::none},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(read_patch(r.patch).error, r.error);
    }
}

TEST(IpsPatch, ATruncationPastThePatchedDataIsRefused) {
    // No record writes anything, so the source's length alone is what the truncation of 101 is
    // held against. Reading accepts the patch because that length is known only when it is
    // applied.
    const bytes patch = joined({text("PATCHEOF"), {0, 0, 101}});
    const patch_read read = read_patch(patch);
    ASSERT_EQ(read.error, patch_error::none);
    patch_target made;
    EXPECT_EQ(apply_patch(patch, read.info, bytes(100, 1), made), patch_error::truncation_past_end);
    // A truncation equal to the patched length cuts nothing and is allowed; only a greater one is
    // refused.
    EXPECT_EQ(apply_patch(patch, read.info, bytes(101, 1), made), patch_error::none);
    EXPECT_EQ(testing::made_bytes(made), bytes(101, 1));
}

// The records lengthen a source only up to the bound on what a patch makes.
TEST(IpsPatch, MakesNothingLargerThan64Mib) {
    // The single record ends at byte 1, so the size asked about below decides the result.
    const patch_read read = read_patch(joined({text("PATCH"), {0, 0, 0, 0, 1, 9}, text("EOF")}));
    ASSERT_EQ(read.error, patch_error::none);
    constexpr std::int64_t bound = std::int64_t{64} << 20;
    // Only sizes are passed, so the bound is tested without allocating 64 MiB.
    EXPECT_EQ(patch_target_size(read.info, bound).error, patch_error::none);
    EXPECT_EQ(patch_target_size(read.info, bound).size, bound);
    EXPECT_EQ(patch_target_size(read.info, bound + 1).error, patch_error::target_too_large);
}

}  // namespace
}  // namespace quandrel::rom
