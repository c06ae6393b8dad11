// UPS: XOR runs that grow and shrink the file, and each way a patch is
// damaged or meets the wrong source.
#include <gtest/gtest.h>

#include <vector>

#include "rom/patch.h"
#include "testing/patch_writers.h"
#include "testing/test_image.h"

namespace quandrel::rom {
namespace {

using testing::bytes;

patch_error apply(const bytes& patch, const bytes& source, patch_target& target) {
    const patch_read read = read_patch(patch);
    if (read.error != patch_error::none) return read.error;
    return apply_patch(patch, read.info, source, target);
}

TEST(UpsPatch, MakesLongerAndShorterTargets) {
    const bytes source = testing::make_image({.rom_size = 64 * testing::kib});
    bytes longer = source;
    longer.resize(96 * testing::kib, 0xFF);
    longer[0] ^= 0x01;  // the first byte
    longer[5000] = 0;   // a byte made zero
    bytes shorter(source.begin(), source.begin() + 40000);
    shorter[39999] ^= 0x80;  // the last byte
    for (const bytes* target : {&longer, &shorter}) {
        SCOPED_TRACE(target->size());
        const bytes patch = testing::make_ups(source, *target);
        const patch_read read = read_patch(patch);
        ASSERT_EQ(read.error, patch_error::none);
        EXPECT_EQ(read.info.source_size, static_cast<std::int64_t>(source.size()));
        EXPECT_EQ(read.info.target_size, static_cast<std::int64_t>(target->size()));
        EXPECT_EQ(read.info.target_crc32, testing::crc32_of(*target));
        // Into a target that held other bytes, as the fit applies twice
        // into one: past the source's end, it is zeros the runs change.
        patch_target made(128 * testing::kib, 0x5A);
        ASSERT_EQ(apply_patch(patch, read.info, source, made), patch_error::none);
        EXPECT_EQ(testing::made_bytes(made), *target);
    }
}

bytes raw_ups(std::uint64_t input, std::uint64_t output, const bytes& runs) {
    bytes patch{'U', 'P', 'S', '1'};
    testing::append_number(patch, input);
    testing::append_number(patch, output);
    patch.insert(patch.end(), runs.begin(), runs.end());
    patch.resize(patch.size() + 12, 0);
    testing::fix_patch_crc(patch);
    return patch;
}

TEST(UpsPatch, RefusesEveryDamageInWords) {
    const bytes source(300, 0x42);
    bytes target = source;
    target[100] = 1;
    target[200] = 2;
    const bytes good = testing::make_ups(source, target);
    // Cut inside a run: one cut at a run's end leaves a patch that reads
    // whole, and only its CRC32 tells it.
    // Cut short by 2 bytes.
    const bytes cut(good.begin(), good.end() - 2);
    bytes changed = good;
    changed[5] ^= 0x01;
    bytes other_source = source;
    other_source[0] = 0;
    bytes longer_source = source;
    longer_source.push_back(0x42);
    // The target's CRC32 made wrong, and the patch's own made right again.
    bytes wrong_target = good;
    wrong_target[wrong_target.size() - 8] ^= 0x01;
    testing::fix_patch_crc(wrong_target);

    struct row {
        const char* name;
        bytes patch;
        const bytes& source;
        patch_error error;
    };
    const std::vector<row> rows{
        {"the source", good, source, patch_error::none},
        {"cut short", cut, source, patch_error::cut_short},
        {"one byte changed", changed, source, patch_error::patch_crc_wrong},
        {"another source", good, other_source, patch_error::source_crc_wrong},
        {"a longer source", good, longer_source, patch_error::source_size_wrong},
        {"a wrong target CRC32", wrong_target, source, patch_error::target_crc_wrong},
        // Read whole: a skip to the output's very end, with an empty run.
        {"a skip to the output's end", raw_ups(4, 4, {0x84, 0}), source,
         patch_error::source_size_wrong},
        {"an XOR past the output", raw_ups(4, 4, {0x84, 1, 0}), source,
         patch_error::writes_past_target},
        {"a skip past the output", raw_ups(4, 4, {0x85, 0}), source,
         patch_error::writes_past_target},
        {"a run without its end", raw_ups(4, 4, {0x80, 1}), source, patch_error::cut_short},
        {"an output over 64 MiB", raw_ups(4, (64 << 20) + 1, {}), source,
         patch_error::target_too_large},
        {"an output of 64 MiB, no more", raw_ups(4, 64 << 20, {}), source,
         patch_error::source_size_wrong},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        patch_target made;
        EXPECT_EQ(apply(r.patch, r.source, made), r.error);
    }
}

}  // namespace
}  // namespace quandrel::rom
