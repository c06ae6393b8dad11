// The copy (-o) through the file-call seam: each call it makes that fails,
// and a write that lies, leave nothing behind and say so.
#include "rom/image_copy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "testing/file_calls_guard.h"
#include "testing/test_image.h"

namespace quandrel::rom {
namespace {

using platform::file_calls;
using platform::file_handle;

const file_calls& real() { return platform::system_file_calls(); }

// Which call fails, and how often the copy's own calls were made.
enum class failing {
    none,
    create,
    write,
    lying_write,
    sync,
    size,
    read_back,
    short_read_back,
    publish
};
failing fails = failing::none;
int discards = 0;
bool copy_handle_set = false;
file_handle copy_handle = 0;

bool reading_handle_set = false;
file_handle reading_handle = 0;

bool is_copy(file_handle file) {
    return (copy_handle_set && file == copy_handle) ||
           (reading_handle_set && file == reading_handle);
}

// The system's calls, but for those the copy makes on its own file.
file_calls seam_calls() {
    file_calls calls = real();
    calls.read_at = [](file_handle file, std::int64_t offset, unsigned char* buffer,
                       std::size_t size) -> std::int64_t {
        if (is_copy(file) && fails == failing::read_back) return -1;
        // As if the copy was cut short after its size was asked.
        if (is_copy(file) && fails == failing::short_read_back) return 0;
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
    calls.reopen_created = [](file_handle created, file_handle* reading) {
        reading_handle_set = real().reopen_created(created, reading);
        reading_handle = *reading;
        return reading_handle_set;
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
        std::size_t rom_size = testing::default_rom_size;
    };
    const failure_case cases[] = {
        {"the_unnamed_file", failing::create},
        {"a_write", failing::write},
        {"a_write_that_lies", failing::lying_write},
        {"the_sync", failing::sync},
        {"the_size_afterwards", failing::size},
        {"the_read_back", failing::read_back},
        // One block: what the buffer still holds is the block written.
        {"a_read_back_that_ends_early", failing::short_read_back, 64 * testing::kib},
        {"the_naming", failing::publish},
    };
    const file_calls seam = seam_calls();
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::bytes image =
            testing::make_image({.rom_size = c.rom_size, .copier_header = true});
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

// What another program, ignoring the lock, does to the image while the
// copy reads it: at the read of the block at `tamper_at`.
enum class tampering {
    none,
    write_a_byte,
    change_mode,
    append,
    shrink,
    show_other_first_bytes,
    // Before the pass, at its first look at the image: cut inside the
    // game's first bytes.
    cut_before_the_pass,
};
tampering tamper = tampering::none;
std::int64_t tamper_at = 0;
std::string tampered_path;

file_calls tampering_calls() {
    file_calls calls = real();
    calls.read_at = [](file_handle file, std::int64_t offset, unsigned char* buffer,
                       std::size_t size) -> std::int64_t {
        const bool now = !is_copy(file) && offset == tamper_at && tamper != tampering::none;
        if (now && tamper == tampering::write_a_byte) {
            std::fstream other(tampered_path, std::ios::in | std::ios::out | std::ios::binary);
            other.seekp(0x7FD0);
            other.put('X');
        } else if (now && tamper == tampering::change_mode) {
            std::filesystem::permissions(testing::utf8_path(tampered_path),
                                         std::filesystem::perms::owner_exec,
                                         std::filesystem::perm_options::add);
        } else if (now && tamper == tampering::append) {
            std::ofstream(tampered_path, std::ios::app | std::ios::binary).put('\0');
        } else if (now && tamper == tampering::shrink) {
            std::filesystem::resize_file(testing::utf8_path(tampered_path),
                                         static_cast<std::uintmax_t>(offset));
        }
        const std::int64_t got = real().read_at(file, offset, buffer, size);
        // A read that shows bytes the file never held, as a writer between
        // two reads would.
        if (now && tamper == tampering::show_other_first_bytes && got > 0) buffer[0] ^= 0xFF;
        return got;
    };
    calls.state = [](file_handle file, platform::file_state* state) {
        if (tamper == tampering::cut_before_the_pass) {
            std::filesystem::resize_file(testing::utf8_path(tampered_path), 4);
            tamper = tampering::none;
        }
        return real().state(file, state);
    };
    calls.create_unnamed = [](const char* path, file_handle* created) {
        const bool made = real().create_unnamed(path, created);
        copy_handle = *created;
        copy_handle_set = made;
        return made;
    };
    return calls;
}

// Changed between the first block and the last, in its bytes, its size or
// its change time alone, showing another game's first bytes, or no longer
// holding them whole when the pass begins: nothing is made, and the copy
// says that the file changed.
TEST(ImageCopy, AnImageThatChangesDuringThePassIsNotCopied) {
    struct change_case {
        const char* name;
        tampering what;
        std::int64_t at;  // the block's offset
    };
    constexpr std::int64_t last_block = 3 * 64 * 1024;
    const change_case cases[] = {
        {"a_byte_written_before_the_last_block", tampering::write_a_byte, last_block},
        {"only_its_change_time_moved", tampering::change_mode, last_block},
        {"it_grew", tampering::append, last_block},
        {"it_shrank_before_the_last_block", tampering::shrink, last_block},
        {"its_first_bytes_read_as_another_games", tampering::show_other_first_bytes, 0},
        {"cut_inside_its_first_bytes_before_the_pass", tampering::cut_before_the_pass, 0},
    };
    const testing::bytes image = testing::make_image({});
    const file_calls seam = tampering_calls();
    for (const change_case& c : cases) {
        SCOPED_TRACE(c.name);
#if defined(_WIN32)
        // Windows lets no other program write an image the copy holds.
        if (c.what != tampering::show_other_first_bytes) continue;
#endif
        testing::temp_dir dir;
        tampered_path = dir.file("rom.sfc");
        testing::write_file(tampered_path, image);
        const std::string out = dir.file("out.sfc");
        tamper = c.what;
        tamper_at = c.at;
        copy_result result = copy_result::written;
        {
            const testing::file_calls_guard guard(seam);
            std::optional<rom_image> opened = open_rom_image(tampered_path.c_str());
            ASSERT_TRUE(opened);
            result = copy_image(*opened, out.c_str()).result;
            static_cast<void>(close_rom_image(*opened));
        }
        tamper = tampering::none;
        EXPECT_EQ(result, copy_result::changed);
        EXPECT_FALSE(std::filesystem::exists(testing::utf8_path(out)));
    }
}

// Bytes made in memory are written as a copy is: whole, with the CRC32s of
// the ROM data and of the file, and never over a name that is taken.
TEST(ImageCopy, BytesFromMemoryAreWrittenAsACopy) {
    testing::temp_dir dir;
    const testing::bytes data = testing::make_image({});
    testing::bytes header(copier_header_size, 0);
    header[0] = 0x20;
    struct memory_case {
        const char* name;
        std::span<const unsigned char> header;
    };
    const memory_case cases[] = {{"without_a_header", {}}, {"with_a_header", header}};
    for (const memory_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir.file(std::string(c.name) + ".bin");
        const copy_outcome written = write_new_file(out.c_str(), c.header, data);
        testing::bytes expected(c.header.begin(), c.header.end());
        expected.insert(expected.end(), data.begin(), data.end());
        EXPECT_EQ(written.result, copy_result::written);
        EXPECT_EQ(written.copier_header, !c.header.empty());
        EXPECT_EQ(written.size, static_cast<std::int64_t>(expected.size()));
        EXPECT_EQ(written.data_crc32, testing::crc32_of(data));
        EXPECT_EQ(written.file_crc32, testing::crc32_of(expected));
        EXPECT_EQ(testing::read_file(out), expected);
        EXPECT_EQ(write_new_file(out.c_str(), c.header, data).result, copy_result::name_taken);
        EXPECT_EQ(testing::read_file(out), expected);

        // A CRC32 the caller knows is the one the file read back is held
        // to: the right one names the file, any other names nothing.
        const std::uint32_t crc = testing::crc32_of(data);
        const std::string known = dir.file(std::string(c.name) + "-known.bin");
        EXPECT_EQ(write_new_file(known.c_str(), c.header, data, crc).result, copy_result::written);
        EXPECT_EQ(testing::read_file(known), expected);
        const std::string wrong = dir.file(std::string(c.name) + "-wrong.bin");
        EXPECT_EQ(write_new_file(wrong.c_str(), c.header, data, crc ^ 1).result,
                  copy_result::failed);
        EXPECT_FALSE(std::filesystem::exists(testing::utf8_path(wrong)));
    }
}

}  // namespace
}  // namespace quandrel::rom
