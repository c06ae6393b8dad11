// The copy (-o) through the file-call seam: each call it makes that fails,
// and a write that lies, leave nothing behind and say so.
#include "rom/image_copy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/file_calls_guard.h"
#include "testing/test_image.h"

namespace quandrel::rom {
namespace {

using platform::file_calls;
using platform::file_handle;

const file_calls& real() { return platform::system_file_calls(); }

// Which call fails, and how often the copy's own calls were made.
enum class failing { none, create, write, lying_write, sync, size, read_back, publish };
failing fails = failing::none;
int discards = 0;
bool copy_handle_set = false;
file_handle copy_handle = 0;

bool is_copy(file_handle file) { return copy_handle_set && file == copy_handle; }

// The system's calls, but for those the copy makes on its own file.
file_calls seam_calls() {
    file_calls calls = real();
    calls.read_at = [](file_handle file, std::int64_t offset, unsigned char* buffer,
                       std::size_t size) -> std::int64_t {
        if (is_copy(file) && fails == failing::read_back) return -1;
        return real().read_at(file, offset, buffer, size);
    };
    calls.write_at = [](file_handle file, std::int64_t offset, const unsigned char* bytes,
                        std::size_t size) -> std::int64_t {
        if (is_copy(file) && fails == failing::write) return -1;
        // Says it wrote the block, and wrote nothing: only the read back
        // can tell.
        if (is_copy(file) && fails == failing::lying_write && offset > 0) {
            return static_cast<std::int64_t>(size);
        }
        return real().write_at(file, offset, bytes, size);
    };
    calls.size = [](file_handle file) -> std::int64_t {
        if (is_copy(file) && fails == failing::size) return 1;
        return real().size(file);
    };
    calls.sync = [](file_handle file) {
        return !(is_copy(file) && fails == failing::sync) && real().sync(file);
    };
    calls.create_unnamed = [](const char* path, file_handle* created) {
        if (fails == failing::create) return false;
        const bool made = real().create_unnamed(path, created);
        copy_handle = *created;
        copy_handle_set = made;
        return made;
    };
    calls.publish = [](file_handle created, const char* path) {
        if (fails == failing::publish) return platform::publish_result::failed;
        return real().publish(created, path);
    };
    calls.discard = [](file_handle created) {
        ++discards;
        copy_handle_set = false;
        real().discard(created);
    };
    return calls;
}

TEST(ImageCopy, EveryFailureLeavesNothingAndSaysSo) {
    struct failure_case {
        const char* name;
        failing call;
    };
    const failure_case cases[] = {
        {"the_unnamed_file", failing::create},
        {"a_write", failing::write},
        {"a_write_that_lies", failing::lying_write},
        {"the_sync", failing::sync},
        {"the_size_afterwards", failing::size},
        {"the_read_back", failing::read_back},
        {"the_naming", failing::publish},
    };
    const testing::bytes image = testing::make_image({.copier_header = true});
    const file_calls seam = seam_calls();
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::temp_dir dir;
        testing::write_file(dir.file("rom.smc"), image);
        const std::string out = dir.file("out.sfc");
        fails = c.call;
        discards = 0;
        copy_result result = copy_result::written;
        {
            const testing::file_calls_guard guard(seam);
            std::optional<rom_image> opened = open_rom_image(dir.file("rom.smc").c_str());
            ASSERT_TRUE(opened);
            result = copy_image(*opened, out.c_str()).result;
            static_cast<void>(close_rom_image(*opened));
        }
        EXPECT_EQ(result, copy_result::failed);
        EXPECT_EQ(discards, c.call == failing::create ? 0 : 1) << "what was made is removed";
        EXPECT_FALSE(std::filesystem::exists(testing::utf8_path(out)));
        std::size_t names = 0;
        for ([[maybe_unused]] const auto& entry :
             std::filesystem::directory_iterator(testing::utf8_path(dir.path()))) {
            ++names;
        }
        EXPECT_EQ(names, 1u) << "no hidden name left either";
        EXPECT_EQ(testing::read_file(dir.file("rom.smc")), image);
    }
    fails = failing::none;
}

}  // namespace
}  // namespace quandrel::rom
