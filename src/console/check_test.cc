// End-to-end: -c on generated images, its whole output, its status and the
// file's bytes afterwards. A release's ROM data is stood in for by
// synthetic data whose CRC32 is forged to the release's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "testing/expected_texts.h"
#include "testing/test_image.h"
#include "testing/tool_run.h"

namespace quandrel::testing {
namespace {

constexpr std::size_t release_size = 524288;
constexpr std::size_t header_size = 512;
constexpr std::size_t forged_at = 0x10000;  // inside the ROM data, clear of the header
const std::string original = "SUPER MARIOWORLD     ";

struct release {
    const char* name;
    std::uint32_t crc32;
};
constexpr std::array<release, 4> releases{{{"Super Mario World (USA)", 0xB19ED489},
                                           {"Super Mario World (Japan)", 0x0EC0DDAC},
                                           {"Super Mario World (Europe)", 0x3C41070F},
                                           {"Super Mario World (Europe) (Rev 1)", 0xB47F5F20}}};

std::string hex8(std::uint32_t value) {
    std::array<char, 9> text{};
    std::snprintf(text.data(), text.size(), "%08X", static_cast<unsigned>(value));
    return text.data();
}

std::string hex4(unsigned value) {
    std::array<char, 5> text{};
    std::snprintf(text.data(), text.size(), "%04x", value);
    return text.data();
}

// An image of the game whose ROM data is `crc` (or as generated): as a
// release, with the original title, before any other change.
bytes image_of(bool copier_header, std::optional<std::uint32_t> crc, std::size_t rom_size) {
    bytes content =
        make_image({.rom_size = rom_size, .copier_header = copier_header, .title = original});
    const std::size_t start = copier_header ? header_size : 0;
    if (crc) forge_crc32(content, start, start + forged_at, *crc);
    return content;
}

// The check's lines for `content` named `path`, from the facts a test knows
// of it.
struct check_expectation {
    std::string name_line;
    std::string game_lines = "\nGame: SUPER MARIOWORLD";
    std::string release;
    std::string title_note = "\" (the original)";
    std::string verdict;
};

std::string check_text(const std::string& path, const bytes& content, bool copier_header,
                       const check_expectation& e) {
    const std::size_t start = copier_header ? header_size : 0;
    const std::size_t base = start + 0x7FC0;
    const std::string title(content.begin() + static_cast<long>(base),
                            content.begin() + static_cast<long>(base + 21));
    const unsigned complement = content[base + 28] | (content[base + 29] << 8);
    const unsigned checksum = content[base + 30] | (content[base + 31] << 8);
    const unsigned computed = console_checksum_of(content, start);
    const bool fits_header = content.size() % 1024 == 512;
    return "\nCheck of \"" + path + "\": \nROM 512 Byte Header: " + (copier_header ? "YES" : "NO") +
           "\nFile Size: " + std::to_string(content.size()) + " bytes, " +
           (fits_header ? "as an image with a copier header has"
                        : "as an image without a copier header has") +
           "\nName: tools that judge by the name read it as " + e.name_line + e.game_lines +
           "\nROM Data CRC32: " + hex8(crc32_of(content, start)) +
           "\nFile CRC32: " + hex8(crc32_of(content)) + "\nRelease: " + e.release + "\nTitle: \"" +
           title + e.title_note + "\nChecksum: $" + hex4(checksum) + ", complement $" +
           hex4(complement) + ", computed $" + hex4(computed) + ": " +
           (checksum == computed ? "the stored checksum matches"
                                 : "the stored checksum does not match") +
           "; " +
           (checksum + complement == 0xFFFF ? "complement + checksum = $ffff"
                                            : "complement + checksum is not $ffff") +
           "\nVerdict: " + e.verdict;
}

const std::string headerless_name = "having none (it does not end in .smc), as its header is";
const std::string headed_name = "having a copier header (it ends in .smc), as its header is";

tool_result check(const temp_dir& dir, const std::string& name) {
    return run_tool({name, "-c"}, {.directory = dir.path()});
}

// Each release, with and without a copier header, named as its header says:
// nothing to do, status 0, not a byte changed.
TEST(Check, NamesEachCleanReleaseAndEndsWithZero) {
    for (const release& r : releases) {
        for (const bool copier_header : {false, true}) {
            SCOPED_TRACE(std::string(r.name) + (copier_header ? ", headered" : ""));
            temp_dir dir;
            const std::string name = copier_header ? "clean.smc" : "clean.sfc";
            const bytes content = image_of(copier_header, r.crc32, release_size);
            write_file(dir.file(name), content);
            const tool_result result = check(dir, name);
            EXPECT_EQ(result.output,
                      expected_banner() +
                          check_text(name, content, copier_header,
                                     {.name_line = copier_header ? headed_name : headerless_name,
                                      .release = r.name,
                                      .verdict = "nothing to do: this is the clean release."}));
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(read_file(dir.file(name)), content);
        }
    }
}

// A release with a custom title is that release once -r puts the title back.
TEST(Check, AReleaseButForItsTitleIsCleanOnceRestored) {
    temp_dir dir;
    const bytes clean = image_of(false, releases[0].crc32, release_size);
    const bytes titled = with_bytes_at(clean, 0x7FC0, "MY HACK              ");
    write_file(dir.file("hack.sfc"), titled);

    const tool_result before = check(dir, "hack.sfc");
    EXPECT_EQ(before.output,
              expected_banner() +
                  check_text("hack.sfc", titled, false,
                             {.name_line = headerless_name,
                              .release = "Super Mario World (USA), clean except for the title: -r "
                                         "makes it that release",
                              .title_note = "\" (changed: Lunar Magic and check title refuse it)",
                              .verdict = "run quandrel on it with -r."}));
    EXPECT_EQ(before.status, 3);
    EXPECT_EQ(read_file(dir.file("hack.sfc")), titled);

    ASSERT_EQ(run_tool({"hack.sfc", "-r"}, {.directory = dir.path()}).status, 0);
    const tool_result after = check(dir, "hack.sfc");
    EXPECT_EQ(after.status, 0);
    EXPECT_EQ(read_file(dir.file("hack.sfc")), clean);
}

// Anything but a clean release named as its header says: status 3, and a
// verdict that says what to do.
TEST(Check, FindingsEndWithThreeAndSayWhatToDo) {
    struct finding_case {
        const char* name;
        const char* file;
        bool copier_header;
        std::optional<std::uint32_t> crc;
        check_expectation expected;
    };
    const finding_case cases[] = {
        {.name = "headered_release_named_sfc",
         .file = "base.sfc",
         .copier_header = true,
         .crc = releases[1].crc32,
         .expected = {.name_line = "having none (it does not end in .smc), which its header is "
                                   "not: rename it to \"base.smc\"",
                      .release = "Super Mario World (Japan)",
                      .verdict = "rename the file to \"base.smc\"."}},
        {.name = "headerless_release_named_smc",
         .file = "base.SMC",
         .copier_header = false,
         .crc = releases[2].crc32,
         .expected = {.name_line = "having a copier header (it ends in .smc), which its header "
                                   "is not: rename it to \"base.sfc\"",
                      .release = "Super Mario World (Europe)",
                      .verdict = "rename the file to \"base.sfc\"."}},
        {.name = "a_hack_with_the_original_title",
         .file = "hack.sfc",
         .copier_header = false,
         .crc = std::nullopt,
         .expected = {.name_line = headerless_name,
                      .release = "not a known release (a hack or a modified image)",
                      .verdict = "this is a hack or a modified image, not a clean base for a "
                                 "patch; Lunar Magic opens it."}},
    };
    for (const finding_case& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        const bytes content = image_of(c.copier_header, c.crc, release_size);
        write_file(dir.file(c.file), content);
        const tool_result result = check(dir, c.file);
        EXPECT_EQ(result.output,
                  expected_banner() + check_text(c.file, content, c.copier_header, c.expected));
        EXPECT_EQ(result.status, 3);
        EXPECT_EQ(read_file(dir.file(c.file)), content);
    }
}

// Files that are no image of the game: what they are, and what to do
// instead; no header line for a file that ends before it.
TEST(Check, NamesWhatAFileThatIsNoImageIs) {
    struct kind_case {
        const char* name;
        bytes content;
        std::string output;  // after the banner
    };
    bytes patch(100, 0);
    std::copy_n("PATCH", 5, patch.begin());
    bytes cut_short = make_image({});
    cut_short.resize(0x7FC0 + 10);
    const bytes other_game = make_image({.game_signature = false});
    const std::string none = "\nHeader: none (the file ends before the internal header)";
    const auto head = [](const std::string& size, const std::string& fit) {
        return "\nCheck of \"file.sfc\": \nROM 512 Byte Header: NO\nFile Size: " + size +
               " bytes, " + fit +
               "\nName: tools that judge by the name read it as having none (it does not end in "
               ".smc)";
    };
    const std::string no_fit = "which fits no image (a multiple of 1024 bytes, or 512 more)";
    const std::string unknown = "\nRelease: not a known release (a hack or a modified image)";
    const kind_case cases[] = {
        {"ips_patch", patch,
         head("100", no_fit) + "\nGame: not SUPER MARIOWORLD\nFile Kind: an IPS patch" +
             "\nROM Data CRC32: " + hex8(crc32_of(patch)) +
             "\nFile CRC32: " + hex8(crc32_of(patch)) + unknown + none +
             "\nVerdict: this is a patch: apply it to a clean image of SUPER MARIOWORLD, not to "
             "this file."},
        {"empty_file", bytes{},
         head("0", "as an image without a copier header has") +
             "\nGame: not SUPER MARIOWORLD\nROM Data CRC32: 00000000\nFile CRC32: 00000000" +
             unknown + none + "\nVerdict: this is no image of SUPER MARIOWORLD: use one."},
        {"cut_short_before_the_header", cut_short,
         head(std::to_string(cut_short.size()), no_fit) +
             ", as its header is\nGame: SUPER MARIOWORLD\nROM Data CRC32: " +
             hex8(crc32_of(cut_short)) + "\nFile CRC32: " + hex8(crc32_of(cut_short)) + unknown +
             none +
             "\nVerdict: this file ends before its internal header: it is cut short, not a "
             "whole image."},
        {"another_game", other_game,
         head(std::to_string(other_game.size()), "as an image without a copier header has") +
             "\nGame: not SUPER MARIOWORLD" + expected::other_game_kind() + "\nROM Data CRC32: " +
             hex8(crc32_of(other_game)) + "\nFile CRC32: " + hex8(crc32_of(other_game)) + unknown +
             "\nTitle: \"MY CUSTOM HACK TITLE \" (changed: Lunar Magic and check "
             "title refuse it)\nChecksum: $5a3c, complement $a5c3, computed $" +
             hex4(console_checksum_of(other_game)) +
             ": the stored checksum does not match; complement + checksum = $ffff" +
             "\nVerdict: this is another game: use an image of SUPER MARIOWORLD."},
    };
    for (const kind_case& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        write_file(dir.file("file.sfc"), c.content);
        const tool_result result = check(dir, "file.sfc");
        EXPECT_EQ(result.output, expected_banner() + c.output);
        EXPECT_EQ(result.status, 3);
        EXPECT_EQ(read_file(dir.file("file.sfc")), c.content);
    }
}

// The check only reads: a file nobody may write is checked, and so is one
// another reader holds; one another program writes is busy.
TEST(Check, OpensForReadingUnderASharedLock) {
    if (tool_runs_on_emulated_system()) GTEST_SKIP() << "POSIX locks and users of the host";
    temp_dir dir;
    const bytes content = image_of(false, releases[0].crc32, release_size);
    const std::string path = dir.file("clean.sfc");
    write_file(path, content);
    place(path, placed::read_only, content);

    // Root may write any file: another user may not write this one.
    const tool_result read_only =
        run_tool({"clean.sfc", "-c"}, {.unprivileged = ::geteuid() == 0, .directory = dir.path()});
    EXPECT_EQ(read_only.status, 0) << read_only.output;

    const int reader = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(::flock(reader, LOCK_SH | LOCK_NB), 0);
    EXPECT_EQ(check(dir, "clean.sfc").status, 0) << "another reader's shared lock";
    ::close(reader);

    {
        const file_holder writer(path, lock_kind::whole_file);
        ASSERT_TRUE(writer.holds());
        const tool_result busy = check(dir, "clean.sfc");
        EXPECT_EQ(busy.output, expected_banner() + expected::open_failed);
        EXPECT_EQ(busy.status, 1);
    }
    {
        const file_holder writer(path, lock_kind::records);
        ASSERT_TRUE(writer.holds());
        EXPECT_EQ(check(dir, "clean.sfc").status, 1) << "another program's write lock";
    }
    EXPECT_EQ(read_file(path), content);
}

// A further argument is ignored, as for -d; the usage text lists -c.
TEST(Check, IgnoresAFurtherArgument) {
    temp_dir dir;
    const bytes content = image_of(false, releases[3].crc32, release_size);
    write_file(dir.file("clean.sfc"), content);
    const tool_result result = run_tool({"clean.sfc", "-c", "ignored"}, {.directory = dir.path()});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, check(dir, "clean.sfc").output);
}

}  // namespace
}  // namespace quandrel::testing
