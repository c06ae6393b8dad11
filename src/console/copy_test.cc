// End-to-end: -o on generated images: the copy's bytes, the run's whole
// output and status, the image's bytes afterwards, and what the folder
// holds after every refusal, failure and kill.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/expected_texts.h"
#include "testing/test_image.h"
#include "testing/tool_run.h"

namespace quandrel::testing {
namespace {

constexpr std::size_t header_size = 512;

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

// The names in `folder`, hidden ones too.
std::set<std::string> names_in_folder(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(utf8_path(folder))) {
        const std::u8string name = entry.path().filename().u8string();
        names.emplace(name.begin(), name.end());
    }
    return names;
}
std::set<std::string> names_in(const temp_dir& dir) { return names_in_folder(dir.path()); }

bytes joined(const bytes& first, const bytes& second) {
    bytes all(first);
    all.insert(all.end(), second.begin(), second.end());
    return all;
}

// Why /proc cannot be hidden from the tool here, or nothing when it can:
// only root can, in a private mount namespace, and neither an emulator nor
// the sanitizers' runtime do without it.
std::string why_proc_stays() {
    if (::geteuid() != 0) return "only root can hide /proc from the tool";
    if (tool_runs_through_a_runner()) return "the emulator reads /proc for the tool";
    if (tool_is_sanitized) return "the sanitizers' runtime reads /proc";
    return why_no_folder_of_its_own();
}

// Each way between the two header states, and each kept: the copy's bytes
// exactly, its header the common one where one is added.
TEST(Copy, WritesTheHeaderItsNameCallsFor) {
    const bytes headered = make_image({.copier_header = true});
    const bytes headerless = make_image({});
    // 4 MiB: its size word needs the header's second byte.
    const bytes large = make_image({.rom_size = 4 * 1024 * kib});
    const bytes data(headered.begin() + header_size, headered.end());
    // The game's first eight bytes alone: they end where the one read ends.
    const bytes first_bytes(headerless.begin(), headerless.begin() + 8);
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
        {"a_size_word_of_two_bytes", "rom.sfc", large, "out.smc",
         joined(common_header(large.size()), large)},
        {"headered_kept_byte_for_byte", "rom.smc", headered, "out.smc", headered},
        {"headerless_kept_byte_for_byte", "rom.sfc", headerless, "out.bin", headerless},
        {"the_game_s_first_bytes_alone", "rom.sfc", first_bytes, "out.sfc", first_bytes},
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
         announced("none/out.sfc", false) + "\nits folder does not exist; nothing was written. "},
        {"a_path_through_a_file", make_image({}), "rom.sfc/out.sfc", placed::nothing,
         announced("rom.sfc/out.sfc", false) +
             "\nits folder does not exist; nothing was written. "},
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
// copy fails. Standard input, open for writing onto another file, is never
// written.
TEST(Copy, WithoutProcAHiddenNameStandsInAndGoes) {
    if (const std::string why = why_proc_stays(); !why.empty()) GTEST_SKIP() << why;
    struct hidden_case {
        const char* name;
        std::vector<std::string> injected;
        int status;
        std::string output{};  // after the announcement; empty: not compared
    };
    // The hidden name's open is the fifth: the image takes three without
    // /proc, its folder one.
    const hidden_case cases[] = {
        {"the_copy_is_made", {}, 0},
        {"its_first_hidden_name_is_taken", {"inject=openat:error=EEXIST:when=5"}, 0},
        {"no_hidden_name_can_be_made",
         {"inject=openat:error=EDQUOT:when=5"},
         1,
         "\nthe disk is full; nothing was written. "},
        {"its_sync_fails", {"inject=fsync:error=EIO:when=1"}, 1},
        {"its_naming_fails", {"inject=renameat2:error=EIO"}, 1},
    };
    const bytes image = make_image({.copier_header = true});
    const bytes victim = {'k', 'e', 'e', 'p', '\n'};
    for (const hidden_case& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        write_file(dir.file("rom.smc"), image);
        write_file(dir.file("victim.txt"), victim);
        const tool_result result =
            run_tool({"rom.smc", "-o", "out.sfc"}, {.directory = dir.path(),
                                                    .input_path = dir.file("victim.txt"),
                                                    .input_read_write = true,
                                                    .injected = c.injected,
                                                    .injected_path = "",
                                                    .no_proc = true});
        EXPECT_EQ(result.status, c.status) << result.output;
        if (!c.output.empty()) {
            EXPECT_EQ(result.output, expected_banner() + announced("out.sfc", false) + c.output);
        }
        if (c.status == 0) {
            EXPECT_EQ(read_file(dir.file("out.sfc")),
                      bytes(image.begin() + header_size, image.end()));
            EXPECT_EQ(names_in(dir), (std::set<std::string>{"out.sfc", "rom.smc", "victim.txt"}));
        } else {
            EXPECT_EQ(names_in(dir), (std::set<std::string>{"rom.smc", "victim.txt"}));
        }
        EXPECT_EQ(read_file(dir.file("victim.txt")), victim);
    }
}

// Where no unnamed file can be made (a file system without them, a kernel
// that knows no O_TMPFILE), a hidden name stands in; descriptors a parent
// left open shift each one the copy names through /proc to two digits. The
// copy is whole either way, and nothing else is left.
TEST(Copy, IsWholeWhicheverWayItIsMade) {
    if (tool_runs_through_a_runner()) GTEST_SKIP() << "strace would see the emulator's calls";
    const bytes image = make_image({});
    const bytes copy = joined(common_header(image.size()), image);
    struct way_case {
        const char* name;
        // Injected into the unnamed file's open, the fourth: the image is
        // resolved and opened by the first two, the folder by the third.
        std::string rule;
        bool descriptors_inherited = false;
    };
    const way_case cases[] = {
        {.name = "no_unnamed_files_on_its_file_system",
         .rule = "inject=openat:error=EOPNOTSUPP:when=4"},
        {.name = "a_kernel_without_them", .rule = "inject=openat:error=EISDIR:when=4"},
        {.name = "unnamed_files_refused", .rule = "inject=openat:error=EINVAL:when=4"},
        {.name = "descriptors_3_to_10_inherited", .rule = "", .descriptors_inherited = true},
    };
    for (const way_case& c : cases) {
        SCOPED_TRACE(c.name);
        // A sanitized tool opens its libraries first.
        if (tool_is_sanitized && !c.rule.empty()) continue;
        temp_dir dir;
        write_file(dir.file("rom.sfc"), image);
        tool_run_options options{.directory = dir.path(),
                                 .descriptors_inherited = c.descriptors_inherited};
        if (!c.rule.empty()) {
            options.injected = {c.rule};
            options.injected_path = "";
        }
        const tool_result result = run_tool({"rom.sfc", "-o", "out.smc"}, options);
        EXPECT_EQ(result.output,
                  expected_banner() + announced("out.smc", true) + written_text(copy, header_size));
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(read_file(dir.file("out.smc")), copy);
        EXPECT_EQ(names_in(dir), (std::set<std::string>{"out.smc", "rom.sfc"}));
    }
}

// -o without a name, or with an empty one, is a usage error, once the image
// opened.
TEST(Copy, WithoutANameIsAUsageError) {
    const std::vector<std::string> cases[] = {{"rom.sfc", "-o"}, {"rom.sfc", "-o", ""}};
    for (const std::vector<std::string>& arguments : cases) {
        SCOPED_TRACE(arguments.size());
        temp_dir dir;
        write_file(dir.file("rom.sfc"), make_image({}));
        const tool_result result = run_tool(arguments, {.directory = dir.path()});
        EXPECT_EQ(result.output, expected_banner() + expected::usage);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(names_in(dir), std::set<std::string>{"rom.sfc"});
    }
}

// A write, a sync or the naming that fails: its reason, status 1, and
// nothing is left, but for a copy already named, which is never taken away.
TEST(Copy, AFailureAnywhereSaysWhyAndLeavesNothing) {
    if (tool_runs_through_a_runner()) GTEST_SKIP() << "strace would see the emulator's calls";
    const std::string failed = "\nthe copy could not be written whole; nothing was written. ";
    const std::string full = "\nthe disk is full; nothing was written. ";
    const bytes image = make_image({});
    const bytes copy = joined(common_header(image.size()), image);
    struct failure_case {
        const char* name;
        std::string rule;
        std::string output;  // after the announcement
        bool named = false;  // whether the copy stays, named
    };
    // 256 KiB of data in four blocks after the header.
    const failure_case cases[] = {
        {.name = "the_header_write", .rule = "inject=pwrite64:error=ENOSPC:when=1", .output = full},
        {.name = "a_block_write", .rule = "inject=pwrite64:error=EDQUOT:when=3", .output = full},
        {.name = "the_last_block_write",
         .rule = "inject=pwrite64:error=EIO:when=5",
         .output = failed},
        // strace answers for the call without making it: the device holds
        // nothing there, which only the read back finds.
        {.name = "a_write_that_says_it_wrote_what_it_did_not",
         .rule = "inject=pwrite64:retval=100:when=2",
         .output = failed},
        {.name = "a_header_write_that_says_it_wrote_what_it_did_not",
         .rule = "inject=pwrite64:retval=512:when=1",
         .output = failed},
        {.name = "the_file_sync", .rule = "inject=fsync:error=EIO:when=1", .output = failed},
        {.name = "the_folder_sync",
         .rule = "inject=fsync:error=EIO:when=2",
         .output = written_text(copy, header_size) +
                   "\nits folder could not be synced, the disk reported an error: the name may "
                   "not survive a power loss. ",
         .named = true},
        {.name = "the_folder_sync_finds_the_disk_full",
         .rule = "inject=fsync:error=ENOSPC:when=2",
         .output = written_text(copy, header_size) +
                   "\nits folder could not be synced, the disk reported an error: the name may "
                   "not survive a power loss. ",
         .named = true},
        // A file system that keeps no folder sync: the copy is whole.
        {.name = "a_folder_sync_refused",
         .rule = "inject=fsync:error=EINVAL:when=2",
         .output = written_text(copy, header_size) +
                   "\nits folder could not be opened to make the new name durable: the name may "
                   "not survive a power loss. ",
         .named = true},
        {.name = "the_naming", .rule = "inject=linkat:error=EIO", .output = failed},
        // Something took the name after it was looked at.
        {.name = "the_naming_finds_the_name_taken",
         .rule = "inject=linkat:error=EEXIST",
         .output = "\nsomething has that name already; nothing was written. "},
        // The image is resolved and opened by the first two, the folder by
        // the third.
        {.name = "the_folder",
         .rule = "inject=openat:error=EROFS:when=3",
         .output = "\nits folder cannot be written; nothing was written. "},
        {.name = "the_unnamed_file", .rule = "inject=openat:error=EDQUOT:when=4", .output = full},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.name);
        // A sanitized tool opens its libraries first.
        if (tool_is_sanitized && c.rule.starts_with("inject=openat")) continue;
        temp_dir dir;
        write_file(dir.file("rom.sfc"), image);
        const tool_result result =
            run_tool({"rom.sfc", "-o", "out.smc"},
                     {.directory = dir.path(), .injected = {c.rule}, .injected_path = ""});
        EXPECT_EQ(result.output, expected_banner() + announced("out.smc", true) + c.output);
        EXPECT_EQ(result.status, c.name == std::string("a_folder_sync_refused") ? 0 : 1);
        if (c.named) {
            EXPECT_EQ(names_in(dir), (std::set<std::string>{"out.smc", "rom.sfc"}));
            EXPECT_EQ(read_file(dir.file("out.smc")), copy);
        } else {
            EXPECT_EQ(names_in(dir), std::set<std::string>{"rom.sfc"});
        }
        EXPECT_EQ(read_file(dir.file("rom.sfc")), image);
    }
}

// Why the name could not be looked at, in words: each is no taken name.
TEST(Copy, SaysWhyTheNameCouldNotBeLookedAt) {
    if (tool_runs_through_a_runner()) GTEST_SKIP() << "strace would see the emulator's calls";
    const std::string head = "\nthe name could not be looked at";
    const std::string end = "; nothing was written. ";
    struct lookup_case {
        const char* name;
        std::string out;
        // Injected into the first lookup of a name, the tool's own (the
        // static tool has no loader that looks); none: the system's own answer.
        std::string rule{};
        std::string output;
    };
    const lookup_case cases[] = {
        {.name = "no_permission",
         .out = "out.sfc",
         .rule = "inject=newfstatat:error=EACCES:when=1",
         .output = head + ": no permission to search its folder" + end},
        {.name = "too_long",
         .out = std::string(256, 'n'),
         .output = head + ": it is too long" + end},
        {.name = "a_loop_of_links",
         .out = "loop/out.sfc",
         .output = head + ": its symbolic links form a loop" + end},
        {.name = "a_read_error",
         .out = "out.sfc",
         .rule = "inject=newfstatat:error=EIO:when=1",
         .output = head + ": the disk reported a read error" + end},
        {.name = "any_other_error",
         .out = "out.sfc",
         .rule = "inject=newfstatat:error=EOVERFLOW:when=1",
         .output = head + end},
    };
    for (const lookup_case& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        const bytes image = make_image({});
        write_file(dir.file("rom.sfc"), image);
        std::filesystem::create_directory_symlink("loop", utf8_path(dir.file("loop")));
        tool_run_options options{.directory = dir.path()};
        if (!c.rule.empty()) {
            if (tool_is_sanitized) continue;  // its runtime looks at names first
            options.injected = {c.rule};
            options.injected_path = "";
        }
        const tool_result result = run_tool({"rom.sfc", "-o", c.out}, options);
        EXPECT_EQ(result.output, expected_banner() + announced(c.out, false) + c.output);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(names_in(dir), (std::set<std::string>{"loop", "rom.sfc"}));
        EXPECT_EQ(read_file(dir.file("rom.sfc")), image);
    }
}

// The longest name the system takes is written, whether the copy is made
// unnamed or under a hidden name of its own.
TEST(Copy, TheLongestNameIsWritten) {
    const std::string out = std::string(251, 'n') + ".sfc";
    for (const bool no_proc : {false, true}) {
        SCOPED_TRACE(no_proc ? "without /proc" : "with /proc");
        if (no_proc && !why_proc_stays().empty()) GTEST_SKIP() << why_proc_stays();
        temp_dir dir;
        const bytes image = make_image({});
        write_file(dir.file("rom.sfc"), image);
        const tool_result result =
            run_tool({"rom.sfc", "-o", out}, {.directory = dir.path(), .no_proc = no_proc});
        EXPECT_EQ(result.output,
                  expected_banner() + announced(out, false) + written_text(image, 0));
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(read_file(dir.file(out)), image);
        EXPECT_EQ(names_in(dir), (std::set<std::string>{out, "rom.sfc"}));
    }
}

// ROM data of 512 MiB needs a size word of 65,536 8 KiB units, which the
// copier header's 16 bits cannot hold: refused before anything is made. One
// unit less is not refused: its name is looked at (taken here, by a folder).
TEST(Copy, ACopierHeaderThatCannotGiveTheSizeIsRefused) {
    constexpr std::uintmax_t mib = 1024 * 1024;
    struct size_case {
        const char* name;
        std::uintmax_t size;
        bool name_taken;
        std::string output;  // after the announcement
    };
    const size_case cases[] = {
        {"512_mib", 512 * mib, false,
         "\na copier header cannot give a size of 512 MiB or more; nothing was written. "},
        {"one_unit_less", 512 * mib - 8 * kib, true,
         "\nsomething has that name already; nothing was written. "},
    };
    for (const size_case& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        write_file(dir.file("rom.sfc"), make_image({}));
        std::filesystem::resize_file(utf8_path(dir.file("rom.sfc")), c.size);
        if (c.name_taken) std::filesystem::create_directory(utf8_path(dir.file("out.smc")));
        const std::set<std::string> before = names_in(dir);
        const tool_result result =
            run_tool({"rom.sfc", "-o", "out.smc"}, {.directory = dir.path()});
        EXPECT_EQ(result.output, expected_banner() + announced("out.smc", true) + c.output);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(names_in(dir), before);
    }
}

// Waits up to five seconds for a name in `dir` that begins with `prefix`;
// empty when none came.
std::string name_that_appears(const temp_dir& dir, const std::string& prefix) {
    for (int tries = 0; tries < 500; ++tries) {
        for (const std::string& name : names_in(dir)) {
            if (name.starts_with(prefix)) return name;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

// Another program that renames its own file onto the copy's hidden name, or
// onto its name once given, or removes that name, while the run is slowed
// there: the run says that the name holds no file it wrote, status 1, and
// the other file is neither named, removed nor changed.
TEST(Copy, ANameThatComesToHoldAnotherFileIsLeftAlone) {
    if (tool_runs_through_a_runner()) GTEST_SKIP() << "strace would see the emulator's calls";
    struct race_case {
        const char* name;
        bool no_proc;
        std::string rule;             // slows the run where the other program acts
        std::string target;           // the name the other file is moved onto: its prefix
        std::set<std::string> names;  // the folder afterwards, but for a hidden name
        // Moved only once this name is there; the copy then stays, named.
        std::string after{};
        // What the run says of it, when the copy is not kept.
        std::string said{};
        bool removes = false;  // the other program removes the target instead
    };
    const std::string not_own_name =
        "\nanother program put a file of its own under that name meanwhile; it was left as it is, "
        "and the copy was not kept. ";
    const std::string not_own_hidden_name =
        "\nanother program put a file of its own under the copy's hidden name meanwhile; it was "
        "left as it is, and the copy was not kept. ";
    const race_case cases[] = {
        {.name = "onto_the_hidden_name_before_the_naming",
         .no_proc = true,
         .rule = "inject=pwrite64:delay_enter=300000:when=1",
         .target = ".quandrel-",
         .names = {"rom.sfc"},
         .said = not_own_hidden_name},
        {.name = "onto_the_name_before_a_failing_folder_sync",
         .no_proc = false,
         .rule = "inject=fsync:delay_enter=300000:error=EIO:when=2",
         .target = "out.sfc",
         .names = {"out.sfc", "rom.sfc"},
         .said = not_own_name},
        // Once the copy has its name, the hidden one is no longer the run's:
        // whatever comes to have it stays.
        {.name = "onto_the_hidden_name_after_the_naming",
         .no_proc = true,
         .rule = "inject=pwrite64,unlinkat:delay_enter=300000:when=1",
         .target = ".quandrel-",
         .names = {"out.sfc", "rom.sfc"},
         .after = "out.sfc"},
        {.name = "the_name_removed_before_the_folder_sync",
         .no_proc = false,
         .rule = "inject=fsync:delay_enter=300000:when=2",
         .target = "out.sfc",
         .names = {"other.bin", "rom.sfc"},
         .said = not_own_name,
         .removes = true},
    };
    for (const race_case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.no_proc && !why_proc_stays().empty()) {
            std::cout << "skipped " << c.name << ": " << why_proc_stays() << "\n";
            continue;
        }
        temp_dir dir;
        const bytes image = make_image({});
        write_file(dir.file("rom.sfc"), image);
        const bytes other = make_image({.title = "THE OTHER FILE       "});
        write_file(dir.file("other.bin"), other);
        tool_result result;
        std::thread run([&] {
            result = run_tool({"rom.sfc", "-o", "out.sfc"}, {.directory = dir.path(),
                                                             .injected = {c.rule},
                                                             .injected_path = "",
                                                             .no_proc = c.no_proc});
        });
        // The run is waited for whatever comes: a test that stops first
        // would end the whole test binary.
        const std::string target = name_that_appears(dir, c.target);
        const bool ready =
            !target.empty() && (c.after.empty() || !name_that_appears(dir, c.after).empty());
        if (ready && c.removes) {
            std::filesystem::remove(utf8_path(dir.file(target)));
        } else if (ready) {
            std::filesystem::rename(utf8_path(dir.file("other.bin")), utf8_path(dir.file(target)));
        }
        run.join();
        ASSERT_TRUE(ready) << "the names never appeared: " << result.output;
        if (c.after.empty()) {
            EXPECT_EQ(result.output, expected_banner() + announced("out.sfc", false) + c.said);
            EXPECT_EQ(result.status, 1);
            if (c.names.contains("out.sfc")) {
                EXPECT_EQ(read_file(dir.file("out.sfc")), other);
            }
            if (c.removes) {
                EXPECT_EQ(read_file(dir.file("other.bin")), other);
            }
        } else {
            EXPECT_EQ(result.output,
                      expected_banner() + announced("out.sfc", false) + written_text(image, 0));
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(read_file(dir.file("out.sfc")), image);
        }
        std::set<std::string> names = names_in(dir);
        if (target != "out.sfc") {
            // The other program's file keeps the name it gave it.
            EXPECT_EQ(read_file(dir.file(target)), other);
            names.erase(target);
        }
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(read_file(dir.file("rom.sfc")), image);
    }
}

// Another program that writes the image during the pass, ignoring the lock:
// no copy of a state the file never had.
TEST(Copy, AnImageWrittenDuringThePassIsNotCopied) {
    if (tool_runs_through_a_runner()) GTEST_SKIP() << "strace would see the emulator's calls";
    temp_dir dir;
    const bytes image = make_image({});
    write_file(dir.file("rom.sfc"), image);
    tool_result result;
    std::thread run([&] {
        // The copy's second block's read waits a while first.
        result = run_tool(
            {"rom.sfc", "-o", "out.sfc"},
            {.directory = dir.path(), .injected = {"inject=pread64:delay_enter=1000000:when=4"}});
    });
    // Once the tool holds the image (its lock says so), and has begun the
    // pass, the other program writes.
    // The run is waited for whatever comes: a test that stops first would
    // end the whole test binary.
    const int probe = ::open(dir.file("rom.sfc").c_str(), O_RDONLY | O_CLOEXEC);
    for (int tries = 0; probe >= 0 && tries < 500 && ::flock(probe, LOCK_EX | LOCK_NB) == 0;
         ++tries) {
        ::flock(probe, LOCK_UN);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (probe >= 0) ::close(probe);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::FILE* file = std::fopen(dir.file("rom.sfc").c_str(), "r+b");
    if (file != nullptr) {
        std::fseek(file, 0x20000, SEEK_SET);
        std::fputc(image[0x20000] ^ 0xFF, file);
        std::fclose(file);
    }
    run.join();
    ASSERT_GE(probe, 0);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(result.output,
              expected_banner() + announced("out.sfc", false) +
                  "\nthe file changed while it was being read; nothing was written. ");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(names_in(dir), std::set<std::string>{"rom.sfc"});
}

// Where the system has neither hard links nor renames that never replace
// (FAT and exFAT through FUSE, network shares), and no unnamed files: the
// name is claimed with an empty file first, the whole copy moved over it.
TEST(Copy, WithoutLinksTheNameIsClaimedFirst) {
    if (const std::string why = why_proc_stays(); !why.empty()) GTEST_SKIP() << why;
    const std::vector<std::string> no_links = {"inject=linkat:error=EPERM",
                                               "inject=renameat2:error=EINVAL"};
    struct claim_case {
        const char* name;
        std::vector<std::string> more;  // further rules
        int status;
        std::string output{};  // after the announcement, for a failure
    };
    const std::string failed = "\nthe copy could not be written whole; nothing was written. ";
    const claim_case cases[] = {
        {"the_copy_is_made", {}, 0},
        {"the_move_fails", {"inject=rename,renameat:error=EIO"}, 1, failed},
        // The claim's create, refused as FAT and exFAT through FUSE refuse a
        // name with `:` or `"`, in a folder that took the hidden name.
        {"the_name_refused",
         {"inject=openat:error=ENOENT:when=7"},
         1,
         "\nit is not a valid file name here; nothing was written. "},
        {"the_move_finds_the_disk_full",
         {"inject=rename,renameat:error=ENOSPC"},
         1,
         "\nthe disk is full; nothing was written. "},
        // The claim is the seventh open: the image takes three without /proc,
        // then the folder, the hidden file and its read back.
        {"the_name_taken_before_its_claim",
         {"inject=openat:error=EEXIST:when=7"},
         1,
         "\nsomething has that name already; nothing was written. "},
    };
    for (const claim_case& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        const bytes image = make_image({.copier_header = true});
        write_file(dir.file("rom.smc"), image);
        std::vector<std::string> rules = no_links;
        rules.insert(rules.end(), c.more.begin(), c.more.end());
        const tool_result result = run_tool(
            {"rom.smc", "-o", "out.sfc"},
            {.directory = dir.path(), .injected = rules, .injected_path = "", .no_proc = true});
        EXPECT_EQ(result.status, c.status) << result.output;
        if (c.status == 0) {
            EXPECT_EQ(read_file(dir.file("out.sfc")),
                      bytes(image.begin() + header_size, image.end()));
            EXPECT_EQ(names_in(dir), (std::set<std::string>{"out.sfc", "rom.smc"}));
        } else {
            EXPECT_EQ(result.output, expected_banner() + announced("out.sfc", false) + c.output);
            EXPECT_EQ(names_in(dir), std::set<std::string>{"rom.smc"});
        }
    }
}

// Another program that takes over the claim of the name while the run is
// slowed right after making it, where the name is claimed first: it moves
// an empty file of its own there, or writes into the claim. The name is
// then taken; what the other program put there stays, and the hidden copy
// goes.
TEST(Copy, AClaimAnotherProgramTookOverIsLeftAlone) {
    if (const std::string why = why_proc_stays(); !why.empty()) GTEST_SKIP() << why;
    struct claim_race_case {
        const char* name;
        bool writes_into_it;  // else moves its own empty file onto it
    };
    const claim_race_case cases[] = {
        {"an_empty_file_moved_onto_it", false},
        {"bytes_written_into_it", true},
    };
    const bytes theirs = {'t', 'h', 'e', 'i', 'r', 's'};
    for (const claim_race_case& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        write_file(dir.file("rom.smc"), make_image({.copier_header = true}));
        tool_result result;
        std::thread run([&] {
            // The claim is the seventh open: the image takes three without
            // /proc, then the folder, the hidden file and its read back.
            result =
                run_tool({"rom.smc", "-o", "out.sfc"},
                         {.directory = dir.path(),
                          .injected = {"inject=linkat:error=EPERM", "inject=renameat2:error=EINVAL",
                                       "inject=openat:delay_exit=300000:when=7"},
                          .injected_path = "",
                          .no_proc = true});
        });
        ASSERT_FALSE(name_that_appears(dir, "out.sfc").empty());
        if (c.writes_into_it) {
            std::ofstream(dir.file("out.sfc"), std::ios::app | std::ios::binary)
                .write(reinterpret_cast<const char*>(theirs.data()),
                       static_cast<std::streamsize>(theirs.size()));
        } else {
            write_file(dir.file("other.bin"), {});
            std::filesystem::rename(utf8_path(dir.file("other.bin")),
                                    utf8_path(dir.file("out.sfc")));
        }
        run.join();
        EXPECT_EQ(result.output, expected_banner() + announced("out.sfc", false) +
                                     "\nsomething has that name already; nothing was written. ");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(read_file(dir.file("out.sfc")), c.writes_into_it ? theirs : bytes{});
        EXPECT_EQ(names_in(dir), (std::set<std::string>{"out.sfc", "rom.smc"}));
    }
}

// The folder moved while the copy is made: the copy lands whole in the
// folder that was opened, under its new name, and nothing is left where
// the folder was.
TEST(Copy, AFolderMovedDuringTheRunGetsTheWholeCopy) {
    // The hidden name, which only a run without /proc makes, shows the start.
    if (const std::string why = why_proc_stays(); !why.empty()) GTEST_SKIP() << why;
    temp_dir dir;
    const bytes image = make_image({});
    write_file(dir.file("rom.sfc"), image);
    std::filesystem::create_directory(utf8_path(dir.file("sub")));
    tool_result result;
    std::thread run([&] {
        result = run_tool({"rom.sfc", "-o", "sub/out.sfc"},
                          {.directory = dir.path(),
                           .injected = {"inject=pwrite64:delay_enter=300000:when=1"},
                           .injected_path = "",
                           .no_proc = true});
    });
    for (int tries = 0; tries < 500 && std::filesystem::is_empty(utf8_path(dir.file("sub")));
         ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::filesystem::rename(utf8_path(dir.file("sub")), utf8_path(dir.file("moved")));
    run.join();
    EXPECT_EQ(result.output,
              expected_banner() + announced("sub/out.sfc", false) + written_text(image, 0));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(names_in(dir), (std::set<std::string>{"moved", "rom.sfc"}));
    EXPECT_EQ(read_file(dir.file("moved/out.sfc")), image);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(utf8_path(dir.file("moved"))),
                            std::filesystem::directory_iterator()),
              1);
}

// A folder that may be written but not listed (a drop box): the copy is made
// and named, and only its folder cannot be opened for a sync.
TEST(Copy, AFolderThatCannotBeListedKeepsTheCopy) {
    if (tool_runs_on_emulated_system()) GTEST_SKIP() << "POSIX modes";
    // Root reads every folder: it runs the tool as another user, for whom
    // the folder is the drop box; anyone else is that user.
    const bool as_root = ::geteuid() == 0;
    temp_dir dir;
    const bytes image = make_image({});
    write_file(dir.file("rom.sfc"), image);
    std::filesystem::permissions(utf8_path(dir.file("rom.sfc")),
                                 std::filesystem::perms::others_read,
                                 std::filesystem::perm_options::add);
    std::filesystem::create_directory(utf8_path(dir.file("box")));
    std::filesystem::permissions(utf8_path(dir.file("box")),
                                 std::filesystem::perms(as_root ? 0733 : 0333));
    std::filesystem::permissions(utf8_path(dir.path()), std::filesystem::perms(0755));
    const tool_result result = run_tool({"rom.sfc", "-o", "box/out.sfc"},
                                        {.unprivileged = as_root, .directory = dir.path()});
    EXPECT_EQ(result.output, expected_banner() + announced("box/out.sfc", false) +
                                 written_text(image, 0) +
                                 "\nits folder could not be opened to make the new name durable: "
                                 "the name may not survive a power loss. ");
    EXPECT_EQ(result.status, 0);
    std::filesystem::permissions(utf8_path(dir.file("box")), std::filesystem::perms(0755));
    EXPECT_EQ(read_file(dir.file("box/out.sfc")), image);
}

// Killed at each system call in turn: the copy is not there or it is whole,
// and the image is as it was. Made unnamed, and, where root can hide /proc,
// under a hidden name moved into place, or moved over a claim of its name,
// as on FAT and exFAT: a kill may leave the hidden file and there an empty
// claim, never a part of a copy under its name.
TEST(Copy, AKillAtAnyCallLeavesNoCopyOrAWholeOne) {
    if (tool_runs_through_a_runner()) GTEST_SKIP() << "strace would see the emulator's calls";
    const bytes image = make_image({.copier_header = true});
    const bytes expected_copy(image.begin() + header_size, image.end());
    const char* const calls[] = {"openat",  "statx",    "newfstatat", "fcntl",  "flock",
                                 "pread64", "pwrite64", "fsync",      "linkat", "renameat2",
                                 "rename",  "unlinkat", "readlink",   "close",  "write"};
    struct kill_mode {
        const char* name;
        bool no_proc;
        std::vector<std::string> rules;  // besides the kill
    };
    const kill_mode modes[] = {
        {"unnamed", false, {}},
        {"hidden", true, {}},
        {"claimed", true, {"inject=linkat:error=EPERM", "inject=renameat2:error=EINVAL"}},
    };
    for (const kill_mode& mode : modes) {
        if (mode.no_proc && !why_proc_stays().empty()) {
            std::cout << "skipped " << mode.name << ": " << why_proc_stays() << "\n";
            continue;
        }
        int kills = 0;
        for (const char* call : calls) {
            for (int when = 1;; ++when) {
                SCOPED_TRACE(std::string(mode.name) + " " + call + " " + std::to_string(when));
                temp_dir dir;
                write_file(dir.file("rom.smc"), image);
                std::vector<std::string> rules = mode.rules;
                rules.push_back("inject=" + std::string(call) +
                                ":signal=SIGKILL:when=" + std::to_string(when));
                const tool_result result =
                    run_tool({"rom.smc", "-o", "out.sfc"}, {.directory = dir.path(),
                                                            .injected = rules,
                                                            .injected_path = "",
                                                            .no_proc = mode.no_proc});
                EXPECT_EQ(read_file(dir.file("rom.smc")), image);
                std::set<std::string> names = names_in(dir);
                if (names.contains("out.sfc")) {
                    const bytes copy = read_file(dir.file("out.sfc"));
                    // An empty claim, only where a claim is made.
                    if (!(mode.no_proc && copy.empty())) {
                        EXPECT_EQ(copy, expected_copy);
                    }
                }
                std::erase_if(
                    names, [](const std::string& name) { return name.starts_with(".quandrel-"); });
                EXPECT_LE(names.size(), 2u);
                if (result.status != -1) {
                    // Not killed: the call was made fewer times than that.
                    EXPECT_EQ(result.status, 0) << result.output;
                    EXPECT_EQ(names_in(dir), (std::set<std::string>{"out.sfc", "rom.smc"}));
                    break;
                }
                ++kills;
            }
        }
        EXPECT_GT(kills, 20) << mode.name << ": the kills reached too few calls to mean much";
    }
}

// A disk through FUSE, as an SD card is mounted: the copy is written whole
// and byte for byte. A headered image kept as it is ends in a part of a
// cluster of its own, which fusefat reads wrongly through the descriptor
// that wrote it (with clusters of 512 bytes it refuses the read).
TEST(Copy, IsWrittenWholeThroughFuse) {
    if (tool_runs_on_emulated_system()) GTEST_SKIP() << "a FUSE mount of this system";
    if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse to mount with";
    struct fuse_case {
        const char* name;
        const char* make;   // makes the file system in the image file
        const char* mount;  // mounts it
    };
    const fuse_case cases[] = {
        {"fat32_clusters_of_512_bytes", "mkfs.vfat -F 32 -s 1", "fusefat -o rw+"},
        {"fat32_clusters_of_32_kib", "mkfs.vfat -F 32 -s 64", "fusefat -o rw+"},
    };
    const bytes image = make_image({.copier_header = true});
    for (const fuse_case& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        write_file(dir.file("rom.smc"), image);
        std::filesystem::create_directory(utf8_path(dir.file("disk")));
        // FAT32 needs some 65,525 clusters: a sparse file of 4 GiB holds them.
        write_file(dir.file("disk.img"), bytes{});
        std::filesystem::resize_file(utf8_path(dir.file("disk.img")),
                                     std::uintmax_t{4} * 1024 * 1024 * 1024);
        const std::string quiet = " >/dev/null 2>&1";
        if (std::system((std::string(c.make) + " " + dir.file("disk.img") + quiet).c_str()) != 0 ||
            std::system(
                (std::string(c.mount) + " " + dir.file("disk.img") + " " + dir.file("disk") + quiet)
                    .c_str()) != 0) {
            std::cout << "skipped " << c.name << ": " << c.make << " or " << c.mount
                      << " is missing or cannot mount here\n";
            continue;
        }
        tool_result result;
        std::optional<bytes> copy;
        std::set<std::string> names;
        {
            // Unmounted whatever happens, before the folder goes; the file
            // system's program may still be busy for a moment.
            struct unmount {
                std::string folder;
                ~unmount() {
                    const std::string command = "fusermount -u " + folder +
                                                " >/dev/null 2>&1 || umount " + folder +
                                                " >/dev/null 2>&1";
                    for (int tries = 0; tries < 50 && std::system(command.c_str()) != 0; ++tries) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    }
                }
            } const mounted{dir.file("disk")};
            result = run_tool({"rom.smc", "-o", "disk/out.smc"}, {.directory = dir.path()});
            if (std::filesystem::exists(utf8_path(dir.file("disk/out.smc")))) {
                copy = read_file(dir.file("disk/out.smc"));
            }
            names = names_in_folder(dir.file("disk"));
        }
        EXPECT_EQ(result.output, expected_banner() + announced("disk/out.smc", true) +
                                     written_text(image, header_size));
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(copy, image);
        EXPECT_EQ(names, std::set<std::string>{"out.smc"});
    }
}

}  // namespace
}  // namespace quandrel::testing
