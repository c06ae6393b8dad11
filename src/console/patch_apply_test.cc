// End-to-end: -p PATCH -o OUT on generated images and patches made by the
// tests' own writers: the patched copy's bytes, the output, the status, and
// the image and the patch unchanged.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/expected_texts.h"
#include "testing/patch_writers.h"
#include "testing/test_image.h"
#include "testing/tool_run.h"

namespace quandrel::testing {
namespace {

constexpr std::uint32_t usa_crc = usa_release_crc;
constexpr std::uint32_t japan_crc = japan_release_crc;
using format = patch_format;

const char* patch_name(format kind) {
    switch (kind) {
        case format::ips:
            return "hack.ips";
        case format::bps:
            return "hack.bps";
        case format::ups:
            return "hack.ups";
    }
    return "";
}

struct apply_run {
    tool_result result;
    bool out_exists = false;
    bytes out;
};

apply_run run_apply(const temp_dir& dir, const std::string& image_name, const bytes& image,
                    const std::string& patch, const bytes& patch_bytes, const std::string& out) {
    write_file(dir.file(image_name), image);
    write_file(dir.file(patch), patch_bytes);
    apply_run run;
    run.result = run_tool({image_name, "-p", patch, "-o", out}, {.directory = dir.path()});
    run.out_exists = std::filesystem::exists(utf8_path(dir.file(out)));
    if (run.out_exists) run.out = read_file(dir.file(out));
    EXPECT_EQ(read_file(dir.file(image_name)), image);
    EXPECT_EQ(read_file(dir.file(patch)), patch_bytes);
    return run;
}

const std::string custom_title_line =
    "\nPatched Copy: its title \"MY LEVEL EDITOR HACK \" is custom: run quandrel on it with -r "
    "before you open it in Lunar Magic.";

// Each format, made from the headered and the headerless base, applied
// from a headered and a headerless image, into OUT named .sfc and .smc:
// the bytes are the hack as made, with the copier header OUT's name asks.
TEST(Copy, APatchIsAppliedToTheCopyItFitsAndWrittenAsOutsNameSays) {
    const bytes base = release_data(usa_crc);
    const bytes hack = make_hack(base);
    const bytes headed_base = with_common_copier_header(base);
    const bytes headed_hack = with_common_copier_header(hack);
    for (const format kind : {format::ips, format::bps, format::ups}) {
        for (const bool made_headered : {false, true}) {
            const bytes patch = made_headered ? make_patch(kind, headed_base, headed_hack)
                                              : make_patch(kind, base, hack);
            for (const bool image_headered : {false, true}) {
                for (const std::string out : {"out.sfc", "out.smc"}) {
                    SCOPED_TRACE(std::string(patch_name(kind)) +
                                 (made_headered ? " made headered" : "") +
                                 (image_headered ? ", from a headered image" : "") + ", " + out);
                    temp_dir dir;
                    const std::string image_name = image_headered ? "base.smc" : "base.sfc";
                    const apply_run run =
                        run_apply(dir, image_name, image_headered ? headed_base : base,
                                  patch_name(kind), patch, out);
                    const bool out_headered = out.ends_with(".smc");
                    const bytes& expected = out_headered ? headed_hack : hack;
                    EXPECT_EQ(run.out, expected);
                    const bytes& made = made_headered ? headed_hack : hack;
                    const std::string way = made_headered == image_headered ? "the file as it is"
                                            : made_headered ? "the file with a copier header put on"
                                                            : "the file without its copier header";
                    const std::string applied =
                        kind == format::ips
                            ? "\nthe patch was applied: " + std::to_string(made.size()) +
                                  " bytes; an IPS patch names no CRC32, so the result could not "
                                  "be verified. "
                            : "\nthe patch was applied: " + std::to_string(made.size()) +
                                  " bytes, CRC32 " + hex8(crc32_of(made)) +
                                  ", as the patch names. ";
                    EXPECT_EQ(
                        run.result.output,
                        expected_banner() + "\napplying \"" + patch_name(kind) + "\" to " + way +
                            "..." + applied + "\nwriting a copy " +
                            (out_headered ? "with" : "without") + " a copier header into \"" + out +
                            "\"...\nthe copy was written: " + std::to_string(expected.size()) +
                            " bytes, ROM data CRC32 " + hex8(crc32_of(hack)) + ", file CRC32 " +
                            hex8(crc32_of(expected)) + ". " + custom_title_line);
                    EXPECT_EQ(run.result.status, 0);
                }
            }
        }
    }
}

// A .smc OUT gets the copier header the patch wrote, and where it wrote
// none, the common one for the patched data's size, never the image's
// stale one.
TEST(Copy, APatchedSmcCopyHasTheHeaderThePatchWroteOrTheCommonOne) {
    const bytes base = release_data(usa_crc);
    const bytes hack = make_hack(base);
    const bytes headed_base = with_common_copier_header(base);
    // Made from a headered base whose header the hack left as it was: the
    // size word still says 512 KiB.
    bytes stale = headed_base;
    stale.resize(512);
    stale.insert(stale.end(), hack.begin(), hack.end());
    // A header of its own that the patch writes.
    bytes own = with_common_copier_header(hack);
    own[8] = 0xAA;
    struct row {
        const char* name;
        bytes target;
        bytes out;
    };
    for (const row& r : {row{"the header left stale", stale, with_common_copier_header(hack)},
                         row{"a header the patch wrote", own, own}}) {
        SCOPED_TRACE(r.name);
        temp_dir dir;
        const apply_run run = run_apply(dir, "base.smc", headed_base, "hack.bps",
                                        make_bps(headed_base, r.target), "out.smc");
        EXPECT_EQ(run.out, r.out);
        EXPECT_EQ(run.result.status, 0);
    }
}

// A patch that takes the copier header off, or puts one on, makes a file
// whose header is told by its bytes, not by the copy it was applied to: no
// 512 bytes of the hack lost, none taken for a header.
TEST(Copy, APatchThatTakesTheCopierHeaderOffOrPutsOneOnIsWrittenByWhatItMade) {
    const bytes base = release_data(usa_crc);
    const bytes hack = make_hack(base);
    const bytes headed_base = with_common_copier_header(base);
    const bytes headed_hack = with_common_copier_header(hack);
    struct row {
        const char* name;
        bytes image;
        bytes patch;
    };
    for (const row& r : {row{"taken off", headed_base, make_bps(headed_base, hack)},
                         row{"put on", base, make_bps(base, headed_hack)}}) {
        for (const std::string out : {"out.sfc", "out.smc"}) {
            SCOPED_TRACE(std::string(r.name) + ", " + out);
            temp_dir dir;
            const apply_run run = run_apply(dir, r.image == base ? "base.sfc" : "base.smc", r.image,
                                            "hack.bps", r.patch, out);
            EXPECT_EQ(run.out, out.ends_with(".smc") ? headed_hack : hack);
            EXPECT_EQ(run.result.status, 0);
        }
    }
}

bytes text_bytes(std::string_view s) { return {s.begin(), s.end()}; }

// What is refused writes nothing; an IPS patch whose header could not be
// told is applied as it is, and says so with status 3.
TEST(Copy, APatchThatDoesNotFitWritesNothingAndOneThatCannotBeToldSaysSo) {
    const bytes usa = release_data(usa_crc);
    const bytes japan = release_data(japan_crc);
    const bytes usa_bps = make_bps(usa, make_hack(usa));
    // Cut short by 20 bytes.
    const bytes cut(usa_bps.begin(), usa_bps.end() - 20);
    const bytes quiet_ips =
        text_bytes(std::string("PATCH\x02\x00\x00\x00\x03\x01\x02\x03", 13) + "EOF");
    // Patches made from files that are no image of the game: each fits its
    // file exactly, and is still not applied to it.
    const bytes other_game = make_image({.game_signature = false});
    bytes other_game_changed = other_game;
    other_game_changed[0x100] ^= 1;
    const bytes text = text_bytes("Apply to a clean ROM.\n");
    bytes quietly_patched = usa;
    quietly_patched[0x20000] = 1;
    quietly_patched[0x20001] = 2;
    quietly_patched[0x20002] = 3;
    struct row {
        const char* name;
        bytes image;
        std::string patch;
        bytes patch_bytes;
        std::string output;  // after the banner
        int status;
        bool out_taken = false;
        bytes out{};  // the copy, when one is written
    };
    const std::vector<row> rows{
        {.name = "the USA patch on the Japan release",
         .image = japan,
         .patch = "hack.bps",
         .patch_bytes = usa_bps,
         .output = "\nno copy of this file fits the patch: it needs Super Mario World (USA), "
                   "without a copier header; nothing was written. ",
         .status = 1},
        {.name = "a BPS cut short",
         .image = usa,
         .patch = "hack.bps",
         .patch_bytes = cut,
         .output = "\nthe patch was not applied: it is cut short: it ends before its records do; "
                   "nothing was written. ",
         .status = 1},
        {.name = "a text file as the patch",
         .image = usa,
         .patch = "readme.txt",
         .patch_bytes = text_bytes("Apply to a clean ROM.\n"),
         .output = "\nthe patch was not applied: it is not an IPS, BPS or UPS patch; nothing was "
                   "written. ",
         .status = 1},
        {.name = "another game's image, with a patch made from it",
         .image = other_game,
         .patch = "hack.bps",
         .patch_bytes = make_bps(other_game, other_game_changed),
         .output = expected::not_game_image + expected::other_game_kind(),
         .status = 1},
        {.name = "a text file, with a patch made from it",
         .image = text,
         .patch = "hack.ups",
         .patch_bytes = make_ups(text, text_bytes("Apply to any file.\n")),
         .output = expected::not_game_image,
         .status = 1},
        {.name = "OUT taken",
         .image = usa,
         .patch = "hack.bps",
         .patch_bytes = usa_bps,
         .output = "\napplying \"hack.bps\" to the file as it is...\nthe patch was applied: "
                   "1048576 bytes, CRC32 " +
                   hex8(crc32_of(make_hack(usa))) +
                   ", as the patch names. \nwriting a copy without a copier header into "
                   "\"out.sfc\"...\nsomething has that name already; nothing was written. ",
         .status = 1,
         .out_taken = true},
        {.name = "an IPS that shows no sign",
         .image = usa,
         .patch = "hack.ips",
         .patch_bytes = quiet_ips,
         .output = "\napplying \"hack.ips\" to the file as it is, as other patchers do: whether "
                   "it expects a copier header could not be told...\nthe patch was applied: "
                   "524288 bytes; an IPS patch names no CRC32, so the result could not be "
                   "verified. \nwriting a copy without a copier header into \"out.sfc\"...\nthe "
                   "copy was written: 524288 bytes, ROM data CRC32 " +
                   hex8(crc32_of(quietly_patched)) + ", file CRC32 " +
                   hex8(crc32_of(quietly_patched)) +
                   ". \nPatched Copy: its title is the original: Lunar Magic opens it.",
         .status = 3,
         .out = quietly_patched},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        temp_dir dir;
        const bytes taken{9, 9, 9};
        if (r.out_taken) write_file(dir.file("out.sfc"), taken);
        const apply_run run =
            run_apply(dir, "base.sfc", r.image, r.patch, r.patch_bytes, "out.sfc");
        EXPECT_EQ(run.result.output, expected_banner() + r.output);
        EXPECT_EQ(run.result.status, r.status);
        if (r.out_taken) {
            EXPECT_EQ(run.out, taken);
        } else {
            EXPECT_EQ(run.out_exists, !r.out.empty());
            EXPECT_EQ(run.out, r.out);
        }
    }
}

// The patch, the image and what applying makes are held in memory: where
// the system gives less than that, the check and the apply say so, status
// 1, with nothing written (a 64 MiB target from a 32-byte patch; an IPS
// record near 16 MiB).
TEST(Copy, APatchTooLargeForTheMemoryGivenIsRefusedInWords) {
    if (tool_runs_through_a_runner()) {
        GTEST_SKIP() << "the emulator's own memory would count against the limit";
    }
    if (tool_is_sanitized) {
        GTEST_SKIP() << "AddressSanitizer's shadow memory needs more address space than any limit";
    }
    constexpr long long memory_limit = 16LL * 1024 * 1024;
    const bytes usa = release_data(usa_crc);
    bps_writer large(usa, 64 * 1024 * 1024);
    large.source_read(usa.size());
    large.target_copy(0, large.target().size() - usa.size());
    bytes far = text_bytes("PATCH");
    far.insert(far.end(), {0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x01});
    far.insert(far.end(), {'E', 'O', 'F'});
    struct row {
        std::vector<std::string> arguments;
        bytes patch;
        std::string output_end;
    };
    for (const row& r :
         {row{{"base.sfc", "-p", "hack.bps", "-o", "out.sfc"},
              large.finish(),
              "\nthere is not enough memory to apply the patch; nothing was written. "},
          row{{"base.sfc", "-c", "hack.bps"},
              far,
              "\nPatch of \"hack.bps\": \nthere is not enough memory to hold the patch against "
              "the file. "}}) {
        SCOPED_TRACE(r.arguments[1]);
        temp_dir dir;
        write_file(dir.file("base.sfc"), usa);
        write_file(dir.file("hack.bps"), r.patch);
        const tool_result result =
            run_tool(r.arguments, {.directory = dir.path(), .address_space_limit = memory_limit});
        EXPECT_TRUE(result.output.ends_with(r.output_end)) << result.output;
        EXPECT_EQ(result.status, 1);
        EXPECT_FALSE(std::filesystem::exists(utf8_path(dir.file("out.sfc"))));
        EXPECT_EQ(read_file(dir.file("base.sfc")), usa);
    }
}

// -p comes with -o OUT after it, and only so.
TEST(Copy, APatchWithoutOutOrAfterItIsAUsageError) {
    temp_dir dir;
    const bytes usa = release_data(usa_crc);
    write_file(dir.file("base.sfc"), usa);
    write_file(dir.file("hack.bps"), make_bps(usa, make_hack(usa)));
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"base.sfc", "-p", "hack.bps"},
          std::vector<std::string>{"base.sfc", "-o", "out.sfc", "-p", "hack.bps"},
          std::vector<std::string>{"base.sfc", "-p", "hack.bps", "-x", "out.sfc"},
          std::vector<std::string>{"base.sfc", "-p", "hack.bps", "-o", ""}}) {
        std::string line;
        for (const std::string& argument : arguments) line += argument + " ";
        SCOPED_TRACE(line);
        const tool_result result = run_tool(arguments, {.directory = dir.path()});
        EXPECT_EQ(result.status, 2);
        EXPECT_TRUE(result.output.ends_with("as -o writes a copy"));
        EXPECT_FALSE(std::filesystem::exists(utf8_path(dir.file("out.sfc"))));
    }
    EXPECT_EQ(read_file(dir.file("base.sfc")), usa);
}

// Killed at each system call of one apply in turn: OUT is not there or it
// is whole, and the image and the patch are as they were.
TEST(Copy, AKillAtAnyCallOfAnApplyLeavesNoCopyOrAWholeOne) {
    if (tool_runs_through_a_runner()) GTEST_SKIP() << "strace would see the emulator's calls";
    const bytes base = release_data(usa_crc);
    const bytes hack = make_hack(base);
    const bytes image = with_common_copier_header(base);
    const bytes patch = make_bps(base, hack);
    const char* const calls[] = {"openat",  "statx",    "newfstatat", "fcntl",  "flock",
                                 "pread64", "pwrite64", "fsync",      "linkat", "renameat2",
                                 "rename",  "unlinkat", "readlink",   "close",  "write"};
    int kills = 0;
    for (const char* call : calls) {
        for (int when = 1;; ++when) {
            SCOPED_TRACE(std::string(call) + " " + std::to_string(when));
            temp_dir dir;
            write_file(dir.file("base.smc"), image);
            write_file(dir.file("hack.bps"), patch);
            const tool_result result =
                run_tool({"base.smc", "-p", "hack.bps", "-o", "out.sfc"},
                         {.directory = dir.path(),
                          .injected = {"inject=" + std::string(call) +
                                       ":signal=SIGKILL:when=" + std::to_string(when)},
                          .injected_path = ""});
            EXPECT_EQ(read_file(dir.file("base.smc")), image);
            EXPECT_EQ(read_file(dir.file("hack.bps")), patch);
            if (std::filesystem::exists(utf8_path(dir.file("out.sfc")))) {
                EXPECT_EQ(read_file(dir.file("out.sfc")), hack);
            }
            if (result.status != -1) {
                // Not killed: the call was made fewer times than that.
                EXPECT_EQ(result.status, 0) << result.output;
                EXPECT_EQ(read_file(dir.file("out.sfc")), hack);
                break;
            }
            ++kills;
        }
    }
    EXPECT_GT(kills, 20) << "the kills reached too few calls to mean much";
}

}  // namespace
}  // namespace quandrel::testing
