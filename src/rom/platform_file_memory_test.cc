// The file calls over files held in memory (the page's), swapped in for
// the system's: the image layer reads, writes and copies through them as
// through any other.
#include "rom/platform_file_memory.h"

#include <gtest/gtest.h>

#include <string>

#include "rom/image_copy.h"
#include "rom/rom_image.h"
#include "testing/file_calls_guard.h"
#include "testing/test_image.h"

namespace quandrel::platform {
namespace {

using testing::bytes;

// std::span has no comparison of its own, so the bytes are copied out before a test compares them.
bytes as_bytes(std::span<const unsigned char> span) { return {span.begin(), span.end()}; }

TEST(MemoryFiles, HoldOneFileThatTheImageLayerOpensReadsAndWrites) {
    const testing::file_calls_guard guard(memory_file_calls());
    const bytes image = testing::make_image({});
    // hold copies into a block of its own, so `image` stays as it was and can serve as the measure
    // of what a write changed.
    memory_files::hold("rom.sfc", image);

    EXPECT_TRUE(rom::name_absent("other.sfc"));
    EXPECT_FALSE(rom::name_absent("rom.sfc"));
    EXPECT_FALSE(rom::resolve_name("other.sfc").has_value());
    std::optional<rom::rom_image> opened = rom::open_rom_image("rom.sfc");
    ASSERT_TRUE(opened);
    EXPECT_EQ(rom::write_title(*opened, rom::original_title), rom::write_result::written);
    EXPECT_EQ(rom::close_rom_image(*opened), rom::close_result::closed);

    const bytes written = testing::with_bytes_at(image, 0x7FC0, "SUPER MARIOWORLD     ");
    EXPECT_EQ(as_bytes(memory_files::bytes()), written);
    // write_at adds one range for each call and merges none, so a single entry means the title
    // went out in one write.
    ASSERT_EQ(memory_files::written().size(), 1u);
    EXPECT_EQ(memory_files::written()[0].offset, 0x7FC0);
    EXPECT_EQ(memory_files::written()[0].size, rom::title_field_size);

    // The state moves with a write, and only with one.
    file_state before;
    file_state unchanged;
    file_state after;
    // 3 is the handle the memory calls give for the held file; close does nothing there, so it
    // still answers after the image is closed.
    ASSERT_TRUE(memory_file_calls().state(3, &before));
    ASSERT_TRUE(memory_file_calls().state(3, &unchanged));
    EXPECT_EQ(before, unchanged);
    EXPECT_EQ(before.size, static_cast<std::int64_t>(image.size()));
    // Writing back the byte already there leaves the contents equal to `written`, yet the version
    // still goes up by one, and state reports it as the modified time.
    const unsigned char same = written[0];
    ASSERT_EQ(memory_file_calls().write_at(3, 0, &same, 1), 1);
    ASSERT_TRUE(memory_file_calls().state(3, &after));
    EXPECT_NE(before, after);

    // A held file keeps its length: no write past its end, nor before it.
    const unsigned char byte = 1;
    const auto size = static_cast<std::int64_t>(image.size());
    EXPECT_EQ(memory_file_calls().write_at(3, size, &byte, 1), -1);
    // The sign is checked before the offset becomes unsigned: -1 would wrap, and adding the size
    // of 1 would give 0, which passes the length check.
    EXPECT_EQ(memory_file_calls().write_at(3, -1, &byte, 1), -1);
    // The null buffer is never touched: both reads return before the copy, with 0 at the end of
    // the file and -1 for a negative offset.
    EXPECT_EQ(memory_file_calls().read_at(3, size, nullptr, 1), 0);
    EXPECT_EQ(memory_file_calls().read_at(3, -1, nullptr, 1), -1);
    EXPECT_EQ(as_bytes(memory_files::bytes()), written);

    memory_files::forget();
    EXPECT_TRUE(rom::name_absent("rom.sfc"));
    EXPECT_TRUE(memory_files::bytes().empty());
}

TEST(MemoryFiles, AHeldCopyIsTheImagesAndTakesItsNameOnce) {
    const testing::file_calls_guard guard(memory_file_calls());
    const bytes image = testing::make_image({.copier_header = true});
    memory_files::hold("rom.smc", image);
    std::optional<rom::resolved_file> file = rom::resolve_name("rom.smc");
    ASSERT_TRUE(file);
    std::optional<rom::rom_image> opened = rom::open_rom_image(*file, rom::image_access::read_only);
    ASSERT_TRUE(opened);

    EXPECT_TRUE(memory_files::copy_bytes().empty());
    const rom::copy_outcome copy = rom::copy_image(*opened, "rom.sfc");
    EXPECT_EQ(copy.result, rom::copy_result::written);
    // The copy leaves out the image's first 512 bytes.
    EXPECT_EQ(as_bytes(memory_files::copy_bytes()), bytes(image.begin() + 512, image.end()));
    EXPECT_FALSE(rom::name_absent("rom.sfc")) << "the copy has its name";
    // The name must be looked up before create_unnamed runs, since that call empties the earlier
    // copy and so would free its name.
    EXPECT_EQ(rom::copy_image(*opened, "rom.sfc").result, rom::copy_result::name_taken);
    EXPECT_EQ(rom::copy_image(*opened, "rom.smc").result, rom::copy_result::name_taken)
        << "the file's own name";
    EXPECT_EQ(as_bytes(memory_files::bytes()), image);

    // The page lets go of a copy once it has it, and keeps the file.
    memory_files::forget_copy();
    EXPECT_TRUE(memory_files::copy_bytes().empty());
    EXPECT_TRUE(rom::name_absent("rom.sfc"));
    EXPECT_EQ(as_bytes(memory_files::bytes()), image);
    static_cast<void>(rom::close_rom_image(*opened));
    // The held file is static and outlives the test, so it is let go here.
    memory_files::forget();
}

}  // namespace
}  // namespace quandrel::platform
