// End-to-end: -c on generated images, its whole output, its status and the
// file's bytes afterwards. A release's ROM data is stood in for by
// synthetic data whose CRC32 is forged to the release's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "console/command_line.h"
#include "console/console.h"
#include "console/console_output.h"
#include "rom/platform_file.h"
#include "testing/expected_texts.h"
#include "testing/file_calls_guard.h"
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

// A path or a title as the check shows it: printable ASCII as it is, but
// for '"' and '\', every other byte as \xNN.
std::string escaped(const std::string& text) {
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte <= 0x7E && c != '"' && c != '\\') {
            shown += c;
        } else {
            std::array<char, 5> hex{};
            std::snprintf(hex.data(), hex.size(), "\\x%02X", static_cast<unsigned>(byte));
            shown += hex.data();
        }
    }
    return shown;
}

// The check's lines for `content` named `path`, from the facts a test knows
// of it.
struct check_expectation {
    std::string name_line;
    std::string game_lines = "\nGame: SUPER MARIOWORLD";
    std::string release;
    std::string title_note = "\" (the original)";
    std::string verdict;
    std::string size_note{};  // what follows the size's fit, when it disagrees
};

std::string fit_of(std::size_t size) {
    if (size % 1024 == 512) return "as an image with a copier header has";
    if (size % 1024 == 0) return "as an image without a copier header has";
    return "which fits no image (a multiple of 1024 bytes, or 512 more)";
}

std::string check_text(const std::string& path, const bytes& content, bool copier_header,
                       const check_expectation& e) {
    const std::size_t start = copier_header ? header_size : 0;
    const std::size_t base = start + 0x7FC0;
    const std::string title(content.begin() + static_cast<long>(base),
                            content.begin() + static_cast<long>(base + 21));
    const unsigned complement = content[base + 28] | (content[base + 29] << 8);
    const unsigned checksum = content[base + 30] | (content[base + 31] << 8);
    const unsigned computed = console_checksum_of(content, start);
    return "\nCheck of \"" + escaped(path) +
           "\": \nROM 512 Byte Header: " + (copier_header ? "YES" : "NO") +
           "\nFile Size: " + std::to_string(content.size()) + " bytes, " + fit_of(content.size()) +
           e.size_note + "\nName: tools that judge by the name read it as " + e.name_line +
           e.game_lines + "\nROM Data CRC32: " + hex8(crc32_of(content, start)) +
           "\nFile CRC32: " + hex8(crc32_of(content)) + "\nRelease: " + e.release + "\nTitle: \"" +
           escaped(title) + e.title_note + "\nChecksum: $" + hex4(checksum) + ", complement $" +
           hex4(complement) + ", computed $" + hex4(computed) + ": " +
           (checksum == computed ? "the stored checksum matches"
                                 : "the stored checksum does not match") +
           "; " +
           (checksum + complement == 0xFFFF ? "complement + checksum = $ffff"
                                            : "complement + checksum is not $ffff") +
           "\nVerdict: " + e.verdict;
}

// The check's lines for a file that is no image of the game.
std::string other_file_text(const std::string& path, const bytes& content,
                            const std::string& kind_line, const std::string& verdict) {
    return "\nCheck of \"" + path + "\": \nFile Size: " + std::to_string(content.size()) +
           " bytes\nName: tools that judge by the name read it as " +
           (path.ends_with(".smc") ? "having a copier header (it ends in .smc)"
                                   : "having none (it does not end in .smc)") +
           "\nGame: not SUPER MARIOWORLD" + kind_line +
           "\nROM Data CRC32: " + hex8(crc32_of(content)) +
           "\nFile CRC32: " + hex8(crc32_of(content)) +
           "\nGame Facts: none: the copier header, release, title and checksum are those of an "
           "image of SUPER MARIOWORLD, which this file is not\nVerdict: " +
           verdict;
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

const std::string headerless_disagrees =
    "having none (it does not end in .smc), which its header is not";
const std::string headed_disagrees =
    "having a copier header (it ends in .smc), which its header is not";
const std::string hack = "not a known release (a hack or a modified image)";
const std::string hack_verdict =
    "this is a hack or a modified image, not a clean base for a patch; ";
const std::string custom = "\" (changed: Lunar Magic and check title refuse it)";
const std::string size_verdict =
    "its size disagrees with its header: Lunar Magic, emulators and patchers, which judge by the "
    "size, read it 512 bytes off. It holds bytes too many or too few: find out where before you "
    "patch or edit it, or use a whole image.";

// Anything but a clean release named as its header says: status 3, and a
// verdict that says what to do, which never replaces another file.
TEST(Check, FindingsEndWithThreeAndSayWhatToDo) {
    struct finding_case {
        const char* name;
        std::string file;
        bool copier_header;
        std::optional<std::uint32_t> crc;  // the release the data is forged to
        check_expectation expected;
        std::string title = original;  // written after the forging
        long resize_by = 0;            // bytes added (or cut) at the end, after the forging
        std::string taken{};           // a name placed beside the image
        placed taken_by = placed::file;
        bool posix_name = false;  // a name that is another on Windows
    };
    // The agreeing name adds an extension to a name that has none: 251
    // bytes give the longest name a system allows, 252 one byte more.
    const std::string longest_fit(251, 'n');
    const std::string one_too_long(252, 'n');
    const finding_case cases[] = {
        {.name = "headered_release_named_sfc",
         .file = "base.sfc",
         .copier_header = true,
         .crc = releases[1].crc32,
         .expected = {.name_line = headerless_disagrees + ": rename it to \"base.smc\"",
                      .release = "Super Mario World (Japan)",
                      .verdict =
                          "rename the file to \"base.smc\", or write a copy without its copier "
                          "header with -o \"base-headerless.sfc\"."}},
        {.name = "headerless_release_named_smc",
         .file = "base.SMC",
         .copier_header = false,
         .crc = releases[2].crc32,
         .expected = {.name_line = headed_disagrees + ": rename it to \"base.sfc\"",
                      .release = "Super Mario World (Europe)",
                      .verdict =
                          "rename the file to \"base.sfc\", or write a copy with a copier header "
                          "with -o \"base-headered.SMC\"."}},
        {.name = "the_agreeing_name_is_a_file",
         .file = "hack.sfc",
         .copier_header = true,
         .crc = releases[0].crc32,
         .expected = {.name_line =
                          headerless_disagrees + "; the name that agrees, \"hack.smc\", is taken",
                      .release = "Super Mario World (USA)",
                      .verdict = "give the file another name that ends in .smc, one nothing else "
                                 "has (\"hack.smc\" is taken), or write a copy without its "
                                 "copier header with -o \"hack-headerless.sfc\"."},
         .taken = "hack.smc"},
        {.name = "the_agreeing_name_is_a_directory",
         .file = "hack.smc",
         .copier_header = false,
         .crc = releases[0].crc32,
         .expected = {.name_line =
                          headed_disagrees + "; the name that agrees, \"hack.sfc\", is taken",
                      .release = "Super Mario World (USA)",
                      .verdict = "give the file another name that ends in .sfc, one nothing else "
                                 "has (\"hack.sfc\" is taken), or write a copy with a copier "
                                 "header with -o \"hack-headered.smc\"."},
         .taken = "hack.sfc",
         .taken_by = placed::directory},
        {.name = "the_agreeing_name_is_as_long_as_a_name_may_be",
         .file = longest_fit,
         .copier_header = true,
         .crc = releases[0].crc32,
         .expected = {.name_line =
                          headerless_disagrees + ": rename it to \"" + longest_fit + ".smc\"",
                      .release = "Super Mario World (USA)",
                      .verdict = "rename the file to \"" + longest_fit + ".smc\"."}},
        {.name = "the_agreeing_name_is_too_long",
         .file = one_too_long,
         .copier_header = true,
         .crc = releases[0].crc32,
         .expected = {.name_line = headerless_disagrees +
                                   "; a name that agrees would be longer than a name may be",
                      .release = "Super Mario World (USA)",
                      .verdict = "give the file a shorter name that ends in .smc."}},
        {.name = "a_name_that_is_only_an_extension",
         .file = ".smc",
         .copier_header = false,
         .crc = releases[0].crc32,
         .expected = {.name_line = headed_disagrees + ": rename it to \".smc.sfc\"",
                      .release = "Super Mario World (USA)",
                      .verdict =
                          "rename the file to \".smc.sfc\", or write a copy with a copier header "
                          "with -o \".smc-headered.smc\"."}},
        {.name = "a_short_name",
         .file = "a.sfc",
         .copier_header = true,
         .crc = std::nullopt,
         .expected = {.name_line = headerless_disagrees + ": rename it to \"a.smc\"",
                      .release = hack,
                      .verdict = hack_verdict +
                                 "rename the file to \"a.smc\", or write a copy without its "
                                 "copier header with -o \"a-headerless.sfc\"."}},
        {.name = "a_backslash_is_no_folder_separator",
         .file = "a\\.sfc",
         .copier_header = true,
         .crc = releases[0].crc32,
         .expected = {.name_line = headerless_disagrees + ": rename it to \"a\\x5C.smc\"",
                      .release = "Super Mario World (USA)",
                      .verdict = "rename the file to \"a\\x5C.smc\", or write a copy without its "
                                 "copier header with -o \"a\\x5C-headerless.sfc\"."},
         .posix_name = true},
        {.name = "a_hack_with_the_original_title",
         .file = "hack.sfc",
         .copier_header = false,
         .crc = std::nullopt,
         .expected = {.name_line = headerless_name,
                      .release = hack,
                      .verdict = hack_verdict + "Lunar Magic opens it."}},
        {.name = "a_headered_hack_with_the_original_title",
         .file = "hack.smc",
         .copier_header = true,
         .crc = std::nullopt,
         .expected = {.name_line = headed_name,
                      .release = hack,
                      .verdict = hack_verdict + "Lunar Magic opens it."}},
        {.name = "a_hack_with_a_custom_title",
         .file = "hack.sfc",
         .copier_header = false,
         .crc = std::nullopt,
         .expected = {.name_line = headerless_name,
                      .release = hack,
                      .title_note = custom,
                      .verdict = hack_verdict +
                                 "run quandrel on it with -r before you open it in Lunar Magic."},
         .title = "MY HACK              "},
        {.name = "a_headered_hack_with_a_custom_title",
         .file = "hack.smc",
         .copier_header = true,
         .crc = std::nullopt,
         .expected = {.name_line = headed_name,
                      .release = hack,
                      .title_note = custom,
                      .verdict = hack_verdict +
                                 "run quandrel on it with -r before you open it in Lunar Magic."},
         .title = "MY HACK              "},
        {.name = "a_headered_release_with_a_custom_title",
         .file = "base.smc",
         .copier_header = true,
         .crc = releases[0].crc32,
         .expected = {.name_line = headed_name,
                      .release = "Super Mario World (USA), clean except for the title: -r makes "
                                 "it that release",
                      .title_note = custom,
                      .verdict = "run quandrel on it with -r."},
         .title = "MY HACK              "},
        {.name = "a_headerless_release_with_a_custom_title_named_smc",
         .file = "base.smc",
         .copier_header = false,
         .crc = releases[0].crc32,
         .expected = {.name_line = headed_disagrees + ": rename it to \"base.sfc\"",
                      .release = "Super Mario World (USA), clean except for the title: -r makes "
                                 "it that release",
                      .title_note = custom,
                      .verdict =
                          "rename the file to \"base.sfc\", or write a copy with a copier header "
                          "with -o \"base-headered.smc\", then run quandrel on it with -r."},
         .title = "MY HACK              "},
        {.name = "a_headered_hack_with_a_custom_title_named_sfc",
         .file = "hack.sfc",
         .copier_header = true,
         .crc = std::nullopt,
         .expected = {.name_line = headerless_disagrees + ": rename it to \"hack.smc\"",
                      .release = hack,
                      .title_note = custom,
                      .verdict = hack_verdict +
                                 "rename the file to \"hack.smc\", or write a copy without its "
                                 "copier header with -o \"hack-headerless.sfc\", then run "
                                 "quandrel on it with -r before you open it in Lunar Magic."},
         .title = "MY HACK              "},
        {.name = "a_title_of_bytes_that_are_escaped",
         .file = "hack.sfc",
         .copier_header = false,
         .crc = std::nullopt,
         .expected = {.name_line = headerless_name,
                      .release = hack,
                      .title_note = custom,
                      .verdict = hack_verdict +
                                 "run quandrel on it with -r before you open it in Lunar Magic."},
         // 21 bytes: a quote, a backslash, control bytes, a tilde, a byte above ASCII.
         .title = "\"A\\B\x01"
                  "C\x7F~\xE9 Z\"        X"},
        {.name = "a_name_with_a_line_break",
         .file = "x\nRelease: Super Mario World (USA)\n.sfc",
         .copier_header = false,
         .crc = std::nullopt,
         .expected = {.name_line = headerless_name,
                      .release = hack,
                      .verdict = hack_verdict + "Lunar Magic opens it."}},
        {.name = "a_name_with_an_escape_byte",
         .file = "a\x1B[2J.sfc",
         .copier_header = false,
         .crc = std::nullopt,
         .expected = {.name_line = headerless_name,
                      .release = hack,
                      .verdict = hack_verdict + "Lunar Magic opens it."}},
        {.name = "a_headerless_image_with_512_bytes_more",
         .file = "hack.sfc",
         .copier_header = false,
         .crc = releases[0].crc32,
         .expected = {.name_line = headerless_name,
                      .release = hack,
                      .verdict = size_verdict,
                      .size_note = ", which its header is not: tools that judge by the size read "
                                   "it as having one, 512 bytes off"},
         .resize_by = 512},
        {.name = "a_headered_image_cut_512_short",
         .file = "hack.smc",
         .copier_header = true,
         .crc = releases[0].crc32,
         .expected = {.name_line = headed_name,
                      .release = hack,
                      .verdict = size_verdict,
                      .size_note = ", which its header is not: tools that judge by the size read "
                                   "it as having none, 512 bytes off"},
         .resize_by = -512},
        {.name = "a_size_that_fits_neither",
         .file = "hack.sfc",
         .copier_header = false,
         .crc = std::nullopt,
         .expected = {.name_line = headerless_name,
                      .release = hack,
                      .verdict = size_verdict,
                      .size_note = ": tools that judge by the size may read it 512 bytes off"},
         .resize_by = 100},
        {.name = "a_release_32_kib_and_one_byte_longer",
         .file = "hack.sfc",
         .copier_header = false,
         .crc = releases[0].crc32,
         .expected = {.name_line = headerless_name,
                      .release = hack,
                      .verdict = size_verdict,
                      .size_note = ": tools that judge by the size may read it 512 bytes off"},
         .resize_by = 32 * 1024 + 1},
    };
    for (const finding_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Windows names hold no control characters: no such file can be
        // named there.
        const bool control_byte = std::any_of(c.file.begin(), c.file.end(), [](char b) {
            return static_cast<unsigned char>(b) < 0x20;
        });
        // On Windows a backslash is a folder's end.
        if ((control_byte || c.posix_name) && tool_is_for_windows()) continue;
        temp_dir dir;
        bytes content = image_of(c.copier_header, c.crc, release_size);
        const std::size_t start = c.copier_header ? header_size : 0;
        content = with_bytes_at(content, start + 0x7FC0, c.title);
        content.resize(static_cast<std::size_t>(static_cast<long>(content.size()) + c.resize_by),
                       0x5A);
        write_file(dir.file(c.file), content);
        if (!c.taken.empty()) place(dir.file(c.taken), c.taken_by);
        const tool_result result = check(dir, c.file);
        EXPECT_EQ(result.output,
                  expected_banner() + check_text(c.file, content, c.copier_header, c.expected));
        EXPECT_EQ(result.status, 3);
        EXPECT_EQ(read_file(dir.file(c.file)), content);
        if (c.taken_by == placed::file && !c.taken.empty()) {
            EXPECT_EQ(read_file(dir.file(c.taken)), bytes{}) << "the other file";
        }
    }
}

// The checksum emulators and ROM tools compute, at sizes where the part
// above the largest power of two is not one itself: a stored checksum made
// by the same rule matches.
TEST(Check, AStoredChecksumByTheRuleMatches) {
    const std::size_t sizes[] = {224 * kib,  448 * kib,  1024 * kib, 1536 * kib,
                                 1792 * kib, 2048 * kib, 3072 * kib, 3584 * kib,
                                 4096 * kib, 5632 * kib, 7168 * kib, 1024 * kib + 12345};
    for (const std::size_t size : sizes) {
        SCOPED_TRACE(size);
        temp_dir dir;
        // The checksum's four bytes add up to the same whatever it is, so it
        // can be computed with any pair in place and then stored.
        bytes content = with_uneven_sums(
            make_image({.rom_size = size, .title = original, .checksum = 0, .complement = 0xFFFF}),
            0x10000);
        const unsigned checksum = console_checksum_of(content);
        content[0x7FC0 + 28] = static_cast<unsigned char>(~checksum & 0xFF);
        content[0x7FC0 + 29] = static_cast<unsigned char>((~checksum >> 8) & 0xFF);
        content[0x7FC0 + 30] = static_cast<unsigned char>(checksum & 0xFF);
        content[0x7FC0 + 31] = static_cast<unsigned char>(checksum >> 8);
        ASSERT_EQ(console_checksum_of(content), checksum);
        write_file(dir.file("hack.sfc"), content);
        const tool_result result = check(dir, "hack.sfc");
        EXPECT_NE(result.output.find(": the stored checksum matches;"), std::string::npos)
            << result.output;
        const bool whole = size % 1024 == 0;
        EXPECT_EQ(result.output,
                  expected_banner() +
                      check_text(
                          "hack.sfc", content, false,
                          {.name_line = headerless_name,
                           .release = hack,
                           .verdict = whole ? hack_verdict + "Lunar Magic opens it." : size_verdict,
                           .size_note = whole ? ""
                                              : ": tools that judge by the size may "
                                                "read it 512 bytes off"}));
    }
}

// Where the rule of doubling the rest by its own length gives another
// checksum: a header that holds that one does not match. At 224 KiB, with
// blocks 4 to 6 (of 32 KiB) zero but for their first byte, 5, 6 and 7, that
// rule weighs them 2, 2 and 4, the mirror rule 1, 1 and 2: 25 more.
TEST(Check, AChecksumByTheRuleOfDoublingTheRestsOwnLengthDoesNotMatch) {
    constexpr std::size_t size = 224 * kib;
    constexpr std::size_t block = 32 * kib;
    bytes content =
        make_image({.rom_size = size, .title = original, .checksum = 0, .complement = 0xFFFF});
    for (std::size_t at = block; at < size; at += block) {
        std::fill_n(content.begin() + static_cast<long>(at), block, 0);
        content[at] = static_cast<unsigned char>(at / block + 1);
    }
    const unsigned computed = console_checksum_of(content);
    const unsigned old_rule = (computed + 25) & 0xFFFF;
    content[0x7FC0 + 28] = static_cast<unsigned char>(~old_rule & 0xFF);
    content[0x7FC0 + 29] = static_cast<unsigned char>((~old_rule >> 8) & 0xFF);
    content[0x7FC0 + 30] = static_cast<unsigned char>(old_rule & 0xFF);
    content[0x7FC0 + 31] = static_cast<unsigned char>(old_rule >> 8);
    ASSERT_EQ(console_checksum_of(content), computed);
    temp_dir dir;
    write_file(dir.file("hack.sfc"), content);
    const tool_result result = check(dir, "hack.sfc");
    EXPECT_NE(result.output.find("Checksum: $" + hex4(old_rule) + ", complement $" +
                                 hex4(~old_rule & 0xFFFF) + ", computed $" + hex4(computed) +
                                 ": the stored checksum does not match;"),
              std::string::npos)
        << result.output;
    EXPECT_EQ(result.output,
              expected_banner() + check_text("hack.sfc", content, false,
                                             {.name_line = headerless_name,
                                              .release = hack,
                                              .verdict = hack_verdict + "Lunar Magic opens it."}));
    EXPECT_EQ(result.status, 3);
}

// Findings or none, a check whose lines did not all reach their reader
// showed nothing: status 1.
TEST(Check, OutputThatIsLostEndsWithOne) {
    temp_dir dir;
    write_file(dir.file("clean.sfc"), image_of(false, releases[0].crc32, release_size));
    write_file(dir.file("hack.sfc"), image_of(false, std::nullopt, release_size));
    for (const char* file : {"clean.sfc", "hack.sfc"}) {
        for (const output_end end : {output_end::full_device, output_end::closed}) {
            SCOPED_TRACE(std::string(file) + (end == output_end::closed ? ", closed" : ", full"));
            EXPECT_EQ(run_tool({file, "-c"}, {.directory = dir.path(), .output = end}).status, 1);
        }
    }
}

// `content` with a valid internal header (the title, a checksum pair that
// adds up) at `offset`.
bytes with_header_at(bytes content, std::size_t offset, const std::string& title) {
    content = with_bytes_at(content, offset, title);
    const std::string pair = "\xC3\xA5\x3C\x5A";  // complement $a5c3, checksum $5a3c
    return with_bytes_at(content, offset + 28, pair);
}

// Files that are no image of the game: what they are, and what to do
// instead, and none of the lines that read the game's header.
TEST(Check, NamesWhatAFileThatIsNoImageIs) {
    struct kind_case {
        const char* name;
        bytes content;
        std::string kind_line;
        std::string verdict;
    };
    const auto starting = [](const std::string& magic) {
        bytes file(100, 0);
        std::copy(magic.begin(), magic.end(), file.begin());
        return file;
    };
    const std::string patch =
        "this is a patch: apply it to a clean image of SUPER MARIOWORLD, not "
        "to this file.";
    const std::string archive =
        "this is an archive: extract the image from it first, then check that.";
    const std::string other = "this is another game: use an image of SUPER MARIOWORLD.";
    const std::string no_image = "this is no image of SUPER MARIOWORLD: use one.";
    // Another game's images: no LoROM pair adds up in the generated one, so
    // a header is placed where each kind keeps it.
    const bytes no_header = make_image({.game_signature = false, .checksum = 1, .complement = 1});
    bytes copier(512, 0);
    const auto headed = [&copier](bytes image) {
        image.insert(image.begin(), copier.begin(), copier.end());
        return image;
    };
    const std::string other_title = "ANOTHER GAME         ";
    const bytes lorom = with_header_at(no_header, 0x7FC0, other_title);
    const bytes hirom = with_header_at(no_header, 0xFFC0, other_title);
    const kind_case cases[] = {
        {"ips_patch", starting("PATCH"), "\nFile Kind: an IPS patch", patch},
        {"bps_patch", starting("BPS1"), "\nFile Kind: a BPS patch", patch},
        {"ups_patch", starting("UPS1"), "\nFile Kind: a UPS patch", patch},
        {"zip_archive", starting("PK\x03\x04"), "\nFile Kind: a ZIP archive", archive},
        {"rar_archive", starting("Rar!\x1A\x07"), "\nFile Kind: a RAR archive", archive},
        {"text", bytes{'h', 'e', 'l', 'l', 'o', '\n'}, "", no_image},
        {"empty_file", bytes{}, "", no_image},
        // A valid header at the file's start is where no image keeps one.
        {"a_header_at_the_start_only", with_header_at(bytes(32, 0), 0, other_title), "", no_image},
        {"another_game_lorom", lorom, expected::other_game_kind(other_title), other},
        {"another_game_hirom", hirom, expected::other_game_kind(other_title), other},
        {"another_game_lorom_headered", headed(lorom), expected::other_game_kind(other_title),
         other},
        {"another_game_hirom_headered", headed(hirom), expected::other_game_kind(other_title),
         other},
        {"two_valid_headers_the_lorom_one_first",
         with_header_at(lorom, 0xFFC0, "THE HIROM ONE        "),
         expected::other_game_kind(other_title), other},
        {"the_games_header_but_not_its_first_bytes", with_header_at(no_header, 0x7FC0, original),
         "\nFile Kind: an image titled \"SUPER MARIOWORLD\" whose first bytes are not the game's",
         "its first eight bytes are not the game's, which every image of it keeps: it is "
         "damaged; use a whole image of SUPER MARIOWORLD."},
    };
    for (const kind_case& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        write_file(dir.file("file.sfc"), c.content);
        const tool_result result = check(dir, "file.sfc");
        EXPECT_EQ(result.output, expected_banner() + other_file_text("file.sfc", c.content,
                                                                     c.kind_line, c.verdict));
        EXPECT_EQ(result.status, 3);
        EXPECT_EQ(read_file(dir.file("file.sfc")), c.content);
    }
}

// An image of the game that ends before its internal header: no header
// line, and the verdict says it is cut short.
TEST(Check, SaysAnImageThatEndsBeforeItsHeaderIsCutShort) {
    bytes cut_short = make_image({});
    cut_short.resize(0x7FC0 + 10);
    temp_dir dir;
    write_file(dir.file("file.sfc"), cut_short);
    const tool_result result = check(dir, "file.sfc");
    EXPECT_EQ(result.output,
              expected_banner() +
                  "\nCheck of \"file.sfc\": \nROM 512 Byte Header: NO\nFile Size: " +
                  std::to_string(cut_short.size()) + " bytes, " + fit_of(cut_short.size()) +
                  ": tools that judge by the size may read it 512 bytes off" +
                  "\nName: tools that judge by the name read it as " + headerless_name +
                  "\nGame: SUPER MARIOWORLD\nROM Data CRC32: " + hex8(crc32_of(cut_short)) +
                  "\nFile CRC32: " + hex8(crc32_of(cut_short)) + "\nRelease: " + hack +
                  "\nHeader: none (the file ends before the internal header)\nVerdict: this file "
                  "ends before its internal header: it is cut short, not a whole image.");
    EXPECT_EQ(result.status, 3);
}

// A file that holds more than its size says (the system's own files do) is
// not checked as if it were empty.
TEST(Check, AFileThatHoldsMoreThanItsSizeIsNotCheckedAsEmpty) {
    if (tool_runs_on_emulated_system()) GTEST_SKIP() << "a Linux system file";
    const tool_result result = run_tool({"/proc/version", "-c"});
    EXPECT_EQ(result.output, expected_banner() + expected::read_failed);
    EXPECT_EQ(result.status, 1);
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

    // The writers below open it for writing, which a user without special
    // rights may do only once its mode allows it.
    std::filesystem::permissions(utf8_path(path), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);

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

// Another program that changes the file while the check reads it, lock or
// none: between the first block and the last (through the file calls), the
// check sees the file's state move and gives no verdict. A state it cannot
// ask is a read that failed.
namespace changing {

const platform::file_calls& real() { return platform::system_file_calls(); }

// What another program does to the file, by its own descriptor, once the
// first block has been read.
enum class change { a_far_byte, its_mode_alone, none_but_no_state };
change happening = change::none_but_no_state;
std::string path;
bool done = false;
bool modified_time_kept = false;

// Does `happening` until the file's state moves: a write within the same
// tick of a coarse clock may leave the times as they were.
void change_the_file(platform::file_handle file) {
    platform::file_state before;
    if (!real().state(file, &before)) return;
    const int other = ::open(path.c_str(), O_RDWR);
    if (other < 0) return;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        if (happening == change::a_far_byte) {
            struct stat status {};
            ::fstat(other, &status);
            const auto last = static_cast<unsigned char>(attempt + 1);
            if (::pwrite(other, &last, 1, status.st_size - 1) != 1) break;
        } else if (::fchmod(other, 0644) != 0) {
            break;
        }
        platform::file_state after;
        if (real().state(file, &after) && after != before) {
            modified_time_kept = after.modified_seconds == before.modified_seconds &&
                                 after.modified_nanoseconds == before.modified_nanoseconds;
            done = true;
            break;
        }
        ::usleep(1000);
    }
    ::close(other);
}

platform::file_calls calls() {
    platform::file_calls calls = real();
    calls.read_at = [](platform::file_handle file, std::int64_t offset, unsigned char* buffer,
                       std::size_t size) -> std::int64_t {
        const std::int64_t got = real().read_at(file, offset, buffer, size);
        // The first block: a read of more than a header's field, at 0.
        if (offset == 0 && size > 64 && !done && happening != change::none_but_no_state) {
            change_the_file(file);
        }
        return got;
    };
    calls.state = [](platform::file_handle file, platform::file_state* state) {
        return happening != change::none_but_no_state && real().state(file, state);
    };
    return calls;
}

}  // namespace changing

TEST(Check, AFileThatChangesWhileItIsReadGetsNoVerdict) {
    const std::string changed = "\nthe file changed while it was being checked; check it again. ";
    const struct {
        const char* name;
        changing::change happening;
        std::string output;
    } cases[] = {
        {"a byte in the last block", changing::change::a_far_byte, changed},
        {"its change time alone", changing::change::its_mode_alone, changed},
        {"no state to be had", changing::change::none_but_no_state, expected::read_failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        changing::path = dir.file("hack.sfc");
        changing::happening = c.happening;
        changing::done = false;
        write_file(changing::path, make_image({}));
        std::FILE* output = scratch_stream();
        ASSERT_NE(output, nullptr);
        console::exit_status status = console::exit_status::success;
        {
            console::console con(stdin, output);
            const platform::file_calls calls = changing::calls();
            const file_calls_guard guard(calls);
            status = console::run_command_line(con, changing::path.c_str(), "-c", nullptr).status;
            con.output().flush();
        }
        EXPECT_EQ(contents(output), c.output);
        std::fclose(output);
        EXPECT_EQ(status, console::exit_status::failure);
        if (c.happening != changing::change::none_but_no_state) {
            EXPECT_TRUE(changing::done) << "the file's state never moved";
        }
        if (c.happening == changing::change::its_mode_alone) {
            EXPECT_TRUE(changing::modified_time_kept) << "more than the change time moved";
        }
    }
}

// Asking a file's times makes Linux give its next write a fine-grained
// time, which costs a title write's sync: the title writes and the report
// never ask for a state; the check asks twice, before its pass and after.
TEST(Check, OnlyTheCheckAsksAFilesState) {
    static int states_asked;
    platform::file_calls counting = platform::system_file_calls();
    counting.state = [](platform::file_handle file, platform::file_state* state) {
        ++states_asked;
        return platform::system_file_calls().state(file, state);
    };
    const struct {
        const char* option;
        const char* title;
        int asked;
    } cases[] = {{"-r", nullptr, 0}, {"-t", "MY HACK", 0}, {"-d", nullptr, 0}, {"-c", nullptr, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        temp_dir dir;
        const std::string path = dir.file("hack.sfc");
        write_file(path, make_image({}));
        std::FILE* output = scratch_stream();
        ASSERT_NE(output, nullptr);
        states_asked = 0;
        {
            console::console con(stdin, output);
            const file_calls_guard guard(counting);
            console::run_command_line(con, path.c_str(), c.option, c.title);
            con.output().flush();
        }
        std::fclose(output);
        EXPECT_EQ(states_asked, c.asked);
    }
}

// What is there but is no regular file is said to be none, and nothing of
// it is opened: a FIFO's writer would be let go, a device's open would run.
TEST(Check, SaysWhatIsNoRegularFileIsNone) {
    temp_dir dir;
    ASSERT_TRUE(std::filesystem::create_directory(utf8_path(dir.file("folder.sfc"))));
    ASSERT_EQ(::mkfifo(dir.file("fifo.sfc").c_str(), 0600), 0);
    const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listening, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = dir.file("socket.sfc");
    ASSERT_LT(socket_path.size(), sizeof(address.sun_path));
    std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
    ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    const std::string not_a_file =
        "\nthat is not a regular file (a folder, a device, a FIFO or a socket): only a file can be "
        "checked. ";
    for (const std::string& name :
         {dir.file("folder.sfc"), dir.file("fifo.sfc"), socket_path, std::string("/dev/null")}) {
        SCOPED_TRACE(name);
        // Under Wine a FIFO, a socket and a device are what Wine makes of
        // them: a folder alone is one on Windows too.
        if (tool_is_for_windows() && name != dir.file("folder.sfc")) continue;
        const tool_result result = run_tool({name, "-c"});
        EXPECT_EQ(result.output, expected_banner() + not_a_file);
        EXPECT_EQ(result.status, 1);
    }
    ::close(listening);
    // A name that is not there is no folder, and stays a name that does not
    // open.
    const tool_result missing = run_tool({dir.file("missing.sfc"), "-c"});
    EXPECT_EQ(missing.output, expected_banner() + expected::open_failed);
    EXPECT_EQ(missing.status, 1);
}

// A further argument is the patch to hold against the image: the check's
// lines come first, and a patch that is not there ends the run with 1.
TEST(Check, TakesAFurtherArgumentAsThePatch) {
    temp_dir dir;
    const bytes content = image_of(false, releases[3].crc32, release_size);
    write_file(dir.file("clean.sfc"), content);
    const tool_result result = run_tool({"clean.sfc", "-c", "absent"}, {.directory = dir.path()});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output,
              check(dir, "clean.sfc").output +
                  "\nthe patch could not be opened: invalid file name or file is busy. ");
}

}  // namespace
}  // namespace quandrel::testing
