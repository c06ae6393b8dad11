// End-to-end: -o on generated images: the copy's bytes, the run's whole
// output and status, the image's bytes afterwards, and what the folder
// holds after every refusal, failure and kill.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "testing/expected_texts.h"
#include "testing/test_image.h"
#include "testing/tool_run.h"

namespace quandrel::testing {
namespace {

constexpr std::size_t header_size = 512;

std::string hex8(std::uint32_t value) {
    std::array<char, 9> text{};
    std::snprintf(text.data(), text.size(), "%08X", static_cast<unsigned>(value));
    return text.data();
}

// The copier header the common headered dumps carry, for `data_size`
// bytes of ROM data.
bytes common_header(std::size_t data_size) {
    bytes header(header_size, 0);
    const std::size_t units = data_size / (8 * kib);
    header[0] = static_cast<unsigned char>(units & 0xFF);
    header[1] = static_cast<unsigned char>(units >> 8);
    return header;
}

std::string announced(const std::string& out, bool copier_header) {
    return std::string("\nwriting a copy ") +
           (copier_header ? "with a copier header" : "without a copier header") + " into \"" + out +
           "\"...";
}

std::string written_text(const bytes& copy, std::size_t data_start) {
    return "\nthe copy was written: " + std::to_string(copy.size()) + " bytes, ROM data CRC32 " +
           hex8(crc32_of(copy, data_start)) + ", file CRC32 " + hex8(crc32_of(copy)) + ". ";
}

// The names in `dir`, hidden ones too.
std::set<std::string> names_in(const temp_dir& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(utf8_path(dir.path()))) {
        const std::u8string name = entry.path().filename().u8string();
        names.emplace(name.begin(), name.end());
    }
    return names;
}

bytes joined(const bytes& first, const bytes& second) {
    bytes all(first);
    all.insert(all.end(), second.begin(), second.end());
    return all;
}

// Each way between the two header states, and each kept: the copy's bytes
// exactly, its header the common one where one is added.
TEST(Copy, WritesTheHeaderItsNameCallsFor) {
    const bytes headered = make_image({.copier_header = true});
    const bytes headerless = make_image({});
    const bytes data(headered.begin() + header_size, headered.end());
    struct copy_case {
        const char* name;
        const char* image_name;
        const bytes& image;
        std::string out;
        bytes copy;
    };
    const copy_case cases[] = {
        {"headered_to_a_headerless_name", "rom.smc", headered, "out.sfc", data},
        {"headerless_to_a_headered_name", "rom.sfc", headerless, "out.smc",
         joined(common_header(headerless.size()), headerless)},
        {"a_headered_name_in_capitals", "rom.sfc", headerless, "OUT.SMC",
         joined(common_header(headerless.size()), headerless)},
        {"headered_kept_byte_for_byte", "rom.smc", headered, "out.smc", headered},
        {"headerless_kept_byte_for_byte", "rom.sfc", headerless, "out.bin", headerless},
        {"into_another_folder_with_a_name_not_ascii", "rom.smc", headered, "sub/k\xC3\xB6pie.sfc",
         data},
    };
    for (const copy_case& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        write_file(dir.file(c.image_name), c.image);
        std::filesystem::create_directory(utf8_path(dir.file("sub")));
        const tool_result result = run_tool({c.image_name, "-o", c.out}, {.directory = dir.path()});
        const bool copier_header = c.copy.size() % 1024 == header_size;
        EXPECT_EQ(result.output,
                  expected_banner() +
                      announced(c.out == "sub/k\xC3\xB6pie.sfc" ? "sub/k\\xC3\\xB6pie.sfc" : c.out,
                                copier_header) +
                      written_text(c.copy, copier_header ? header_size : 0));
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(read_file(dir.file(c.out)), c.copy);
        EXPECT_EQ(read_file(dir.file(c.image_name)), c.image);
    }
}

// The USA release without a header, copied into a headered name: the file
// CRC32 that patch pages quote for the headered image, and a clean check.
TEST(Copy, TheHeaderedReleaseIsTheOnePatchPagesQuote) {
    temp_dir dir;
    bytes release = make_image({.rom_size = 524288, .title = expected::original_title});
    forge_crc32(release, 0, 0x10000, 0xB19ED489);
    write_file(dir.file("base.sfc"), release);
    const tool_result result = run_tool({"base.sfc", "-o", "base.smc"}, {.directory = dir.path()});
    EXPECT_EQ(result.status, 0) << result.output;
    const bytes copy = read_file(dir.file("base.smc"));
    EXPECT_EQ(crc32_of(copy), 0xA31BEAD4u);
    EXPECT_EQ(crc32_of(copy, header_size), 0xB19ED489u);
    EXPECT_EQ(run_tool({"base.smc", "-c"}, {.directory = dir.path()}).status, 0);
}

// Never over anything, never from anything but an image of the game:
// status 1, the folder as it was, what had the name as it was.
TEST(Copy, RefusesATakenNameAndAFileThatIsNoImage) {
    bytes patch(100, 0);
    std::copy_n("PATCH", 5, patch.begin());
    struct refusal_case {
        const char* name;
        bytes image;
        std::string out;
        placed at_out;       // what stands at the copy's name beforehand
        std::string output;  // after the banner
    };
    const std::string taken = "\nsomething has that name already; nothing was written. ";
    const refusal_case cases[] = {
        {"a_file_has_the_name", make_image({}), "out.smc", placed::file,
         announced("out.smc", true) + taken},
        {"a_directory_has_the_name", make_image({}), "out.smc", placed::directory,
         announced("out.smc", true) + taken},
        {"the_image_itself", make_image({}), "rom.sfc", placed::nothing,
         announced("rom.sfc", false) + taken},
        {"a_folder_that_does_not_exist", make_image({}), "none/out.sfc", placed::nothing,
         announced("none/out.sfc", false) +
             "\nthe copy could not be written whole; nothing was written. "},
        {"another_game", make_image({.game_signature = false}), "out.smc", placed::nothing,
         expected::not_game_image + expected::other_game_kind()},
        {"a_patch", patch, "out.smc", placed::nothing,
         expected::not_game_image + "\nFile Kind: an IPS patch"},
        {"a_text_file", bytes{'h', 'i', '\n'}, "out.smc", placed::nothing,
         expected::not_game_image},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        write_file(dir.file("rom.sfc"), c.image);
        const bytes other = make_image({.title = "THE OTHER FILE       "});
        if (c.at_out != placed::nothing) place(dir.file(c.out), c.at_out, other);
        const std::set<std::string> before = names_in(dir);
        const tool_result result = run_tool({"rom.sfc", "-o", c.out}, {.directory = dir.path()});
        EXPECT_EQ(result.output, expected_banner() + c.output);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(names_in(dir), before);
        EXPECT_EQ(read_file(dir.file("rom.sfc")), c.image);
        if (c.at_out == placed::file) {
            EXPECT_EQ(read_file(dir.file(c.out)), other);
        }
    }
}

// A link of that name, even one to nothing, is something: it stays, and
// nothing is made where it points.
TEST(Copy, RefusesALinkOfThatName) {
    if (tool_runs_on_emulated_system()) GTEST_SKIP() << "POSIX links";
    temp_dir dir;
    write_file(dir.file("rom.sfc"), make_image({}));
    std::filesystem::create_symlink("target.sfc", utf8_path(dir.file("out.sfc")));
    const tool_result result = run_tool({"rom.sfc", "-o", "out.sfc"}, {.directory = dir.path()});
    EXPECT_EQ(result.status, 1);
    EXPECT_FALSE(std::filesystem::exists(utf8_path(dir.file("target.sfc"))));
}

// Without /proc an unnamed file cannot be named: the copy is made under a
// hidden name beside it, which goes once the copy has its own, or when the
// copy fails.
TEST(Copy, WithoutProcAHiddenNameStandsInAndGoes) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can hide /proc from the tool";
    if (tool_runs_through_a_runner()) GTEST_SKIP() << "the emulator reads /proc for the tool";
    if (tool_is_sanitized) GTEST_SKIP() << "the sanitizers' runtime reads /proc";
    if (const std::string why = why_no_folder_of_its_own(); !why.empty()) GTEST_SKIP() << why;
    struct hidden_case {
        const char* name;
        std::vector<std::string> injected;
        int status;
    };
    const hidden_case cases[] = {
        {"the_copy_is_made", {}, 0},
        {"its_sync_fails", {"inject=fsync:error=EIO:when=1"}, 1},
    };
    const bytes image = make_image({.copier_header = true});
    for (const hidden_case& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        write_file(dir.file("rom.smc"), image);
        const tool_result result = run_tool({"rom.smc", "-o", "out.sfc"}, {.directory = dir.path(),
                                                                           .injected = c.injected,
                                                                           .injected_path = "",
                                                                           .no_proc = true});
        EXPECT_EQ(result.status, c.status) << result.output;
        if (c.status == 0) {
            EXPECT_EQ(read_file(dir.file("out.sfc")),
                      bytes(image.begin() + header_size, image.end()));
            EXPECT_EQ(names_in(dir), (std::set<std::string>{"out.sfc", "rom.smc"}));
        } else {
            EXPECT_EQ(names_in(dir), std::set<std::string>{"rom.smc"});
        }
    }
}

// -o without a name is a usage error, once the image opened.
TEST(Copy, WithoutANameIsAUsageError) {
    temp_dir dir;
    write_file(dir.file("rom.sfc"), make_image({}));
    const tool_result result = run_tool({"rom.sfc", "-o"}, {.directory = dir.path()});
    EXPECT_EQ(result.output, expected_banner() + expected::usage);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(names_in(dir), std::set<std::string>{"rom.sfc"});
}

// A write, the sync or the naming that fails: nothing is left, status 1.
TEST(Copy, AFailureAnywhereLeavesNothing) {
    if (tool_runs_through_a_runner()) GTEST_SKIP() << "strace would see the emulator's calls";
    const std::string failed = "\nthe copy could not be written whole; nothing was written. ";
    struct failure_case {
        const char* name;
        std::string rule;
    };
    // 256 KiB of data in four blocks after the header.
    const failure_case cases[] = {
        {"the_header_write", "inject=pwrite64:error=ENOSPC:when=1"},
        {"a_block_write", "inject=pwrite64:error=ENOSPC:when=3"},
        {"the_last_block_write", "inject=pwrite64:error=EIO:when=5"},
        // strace answers for the call without making it: the device holds
        // nothing there, which only the read back finds.
        {"a_write_that_says_it_wrote_what_it_did_not", "inject=pwrite64:retval=100:when=2"},
        {"the_file_sync", "inject=fsync:error=EIO:when=1"},
        {"the_folder_sync", "inject=fsync:error=EIO:when=2"},
        {"the_naming", "inject=linkat:error=EIO"},
        // The image is resolved and opened by the first two.
        {"the_unnamed_file", "inject=openat:error=EDQUOT:when=3"},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.name);
        // A sanitized tool opens its libraries first.
        if (tool_is_sanitized && c.rule.starts_with("inject=openat")) continue;
        temp_dir dir;
        const bytes image = make_image({});
        write_file(dir.file("rom.sfc"), image);
        const tool_result result =
            run_tool({"rom.sfc", "-o", "out.smc"},
                     {.directory = dir.path(), .injected = {c.rule}, .injected_path = ""});
        EXPECT_EQ(result.output, expected_banner() + announced("out.smc", true) + failed);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(names_in(dir), std::set<std::string>{"rom.sfc"});
        EXPECT_EQ(read_file(dir.file("rom.sfc")), image);
    }
}

// Killed at each system call in turn: the copy is not there or it is whole,
// and the image is as it was.
TEST(Copy, AKillAtAnyCallLeavesNoCopyOrAWholeOne) {
    if (tool_runs_through_a_runner()) GTEST_SKIP() << "strace would see the emulator's calls";
    const bytes image = make_image({.copier_header = true});
    const bytes expected_copy(image.begin() + header_size, image.end());
    const char* const calls[] = {"openat",   "statx", "newfstatat", "fcntl",    "flock", "pread64",
                                 "pwrite64", "fsync", "linkat",     "readlink", "close", "write"};
    int kills = 0;
    for (const char* call : calls) {
        for (int when = 1;; ++when) {
            SCOPED_TRACE(std::string(call) + " " + std::to_string(when));
            temp_dir dir;
            write_file(dir.file("rom.smc"), image);
            const tool_result result =
                run_tool({"rom.smc", "-o", "out.sfc"},
                         {.directory = dir.path(),
                          .injected = {"inject=" + std::string(call) +
                                       ":signal=SIGKILL:when=" + std::to_string(when)},
                          .injected_path = ""});
            EXPECT_EQ(read_file(dir.file("rom.smc")), image);
            const std::set<std::string> names = names_in(dir);
            if (names.contains("out.sfc")) {
                EXPECT_EQ(read_file(dir.file("out.sfc")), expected_copy);
            }
            EXPECT_LE(names.size(), 2u);
            if (result.status != -1) {
                // Not killed: the call was made fewer times than that.
                EXPECT_EQ(result.status, 0) << result.output;
                break;
            }
            ++kills;
        }
    }
    EXPECT_GT(kills, 20) << "the kills reached too few calls to mean much";
}

}  // namespace
}  // namespace quandrel::testing
