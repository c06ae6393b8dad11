// End-to-end: -c PATCH on generated images and patches made by the tests'
// own writers: the check's lines as -c alone prints them, then the patch's,
// byte for byte, the status, and both files unchanged.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "testing/patch_writers.h"
#include "testing/test_image.h"
#include "testing/tool_run.h"

namespace quandrel::testing {
namespace {

constexpr std::uint32_t usa_crc = usa_release_crc;
// The release the USA patch must not fit: its data is held against that patch both bare and behind
// a copier header, so neither copy may be accepted.
constexpr std::uint32_t japan_crc = japan_release_crc;
using format = patch_format;

// A patch together with the two texts the expected output needs for it: the file name it is
// written under and the wording of the "Patch Kind" line. Both pointers refer to string literals,
// so copies of the struct stay valid.
struct made_patch {
    bytes patch;
    const char* name;
    const char* kind;
};

// The bytes come from make_patch in each case; the switch pairs them with a name and a kind.
// Callers pass source and target in the same form, both with a copier header or both without,
// because the expected "Made From" and "Makes" lines are worked out from that same pair.
made_patch made_of(format kind, const bytes& source, const bytes& target) {
    switch (kind) {
        case format::ips:
            return {make_patch(kind, source, target), "hack.ips", "an IPS patch"};
        case format::bps:
            return {make_patch(kind, source, target), "hack.bps", "a BPS patch"};
        case format::ups:
            return {make_patch(kind, source, target), "hack.ups", "a UPS patch"};
    }
    // Reached only for a value that none of the cases names. The name and kind are then null, so
    // the result must not be put into a std::string.
    return {};
}

struct patch_run {
    tool_result result;
    // Taken from a second run of the tool, not spelled out in the tests. Comparing it with the -c
    // PATCH output shows that naming a patch leaves the check's own lines as they were.
    std::string check_lines;  // what -c alone prints after the banner
};

// Runs -c PATCH, and -c alone for the check's lines; both files must be as
// they were.
patch_run run_patch_check(const temp_dir& dir, const std::string& image_name, const bytes& image,
                          const std::string& patch_name, const bytes& patch) {
    // The directory belongs to the caller and keeps both files afterwards, so a test can run the
    // tool again on them or place other files beside them first.
    write_file(dir.file(image_name), image);
    write_file(dir.file(patch_name), patch);
    patch_run run;
    run.result = run_tool({image_name, "-c", patch_name}, {.directory = dir.path()});
    const tool_result alone = run_tool({image_name, "-c"}, {.directory = dir.path()});
    // The banner is cut off by length alone; its text is compared by the callers, who put
    // expected_banner() in front of what they expect. The std::min keeps substr from throwing when
    // the output is shorter than the banner, and check_lines is then empty.
    run.check_lines = alone.output.substr(std::min(alone.output.size(), expected_banner().size()));
    // Read back after both runs, so a change made by either one fails here.
    EXPECT_EQ(read_file(dir.file(image_name)), image);
    EXPECT_EQ(read_file(dir.file(patch_name)), patch);
    return run;
}

// The signs are expected in this fixed order, joined by commas. For the end of the file, the
// headered hack is 1048576 + 512 = 1049088 bytes, which is 32 times 32 KiB with 512 left over.
const std::string ips_headered_signs =
    "it expects a copier header: a record writes the copier header's size word, its records "
    "place the internal header at the offsets of an image with a copier header, it ends 512 "
    "bytes past a multiple of 32 KiB, applied so, the checksum holds";
// One sign fewer than the headered list: an image without a copier header has no size word for a
// record to write. The hack ends at 1048576 bytes, exactly 32 times 32 KiB.
const std::string ips_headerless_signs =
    "it expects no copier header: its records place the internal header at the offsets of an "
    "image without one, it ends at a multiple of 32 KiB, applied so, the checksum holds";

// Each format, made from the headered and the headerless base, held
// against a headered and a headerless image of the same release.
TEST(Check, APatchSaysWhichCopyOfTheImageItFits) {
    const bytes base = release_data(usa_crc);
    const bytes hack = make_hack(base);
    const bytes headed_base = with_common_copier_header(base);
    const bytes headed_hack = with_common_copier_header(hack);
    // Three formats, two bases and two images give twelve cases. The patch depends on the first
    // two only, so it is made once and held against both images.
    for (const format kind : {format::ips, format::bps, format::ups}) {
        for (const bool made_headered : {false, true}) {
            const made_patch made =
                made_headered ? made_of(kind, headed_base, headed_hack) : made_of(kind, base, hack);
            for (const bool image_headered : {false, true}) {
                SCOPED_TRACE(std::string(made.name) + (made_headered ? " made headered" : "") +
                             (image_headered ? ", on a headered image" : ""));
                // A new directory for each case, so no file left by an earlier one can take the
                // name that the verdict suggests for the copy.
                temp_dir dir;
                const std::string image_name = image_headered ? "base.smc" : "base.sfc";
                const patch_run run = run_patch_check(
                    dir, image_name, image_headered ? headed_base : base, made.name, made.patch);
                // These are the files the patch was made from, not the image it is held against. A
                // patch made headered must name the headered size and CRC32 even when the image
                // beside it has no header.
                const bytes& source = made_headered ? headed_base : base;
                const bytes& target = made_headered ? headed_hack : hack;
                std::string made_from;
                std::string makes;
                // IPS stores neither sizes nor CRC32s, so the source can only be described by the
                // signs in its records, and the result by its size. BPS and UPS carry both
                // numbers, from which the release and its header are named.
                if (kind == format::ips) {
                    made_from = "not named (an IPS patch names no source); " +
                                (made_headered ? ips_headered_signs : ips_headerless_signs);
                    makes = std::to_string(target.size()) + " bytes (an IPS patch names no CRC32)";
                } else {
                    made_from =
                        std::to_string(source.size()) + " bytes, CRC32 " + hex8(crc32_of(source)) +
                        ": Super Mario World (USA), " +
                        (made_headered ? "with a copier header" : "without a copier header");
                    makes =
                        std::to_string(target.size()) + " bytes, CRC32 " + hex8(crc32_of(target));
                }
                // Equal flags mean nothing has to change. Otherwise the patch's side decides: made
                // headered but held against a bare image, a header has to be put on; the other way
                // round, it has to be taken off.
                const std::string fit = made_headered == image_headered ? "the file as it is"
                                        : made_headered
                                            ? "the file once a copier header is put on"
                                            : "the file once its copier header is taken off";
                // The suggested extension follows the image, not the patch: a patch made
                // headerless, held against base.smc, still gets hack.smc.
                const std::string out = std::string("hack") + (image_headered ? ".smc" : ".sfc");
                EXPECT_EQ(run.result.output, expected_banner() + run.check_lines + "\nPatch of \"" +
                                                 made.name + "\": \nPatch Kind: " + made.kind +
                                                 "\nMade From: " + made_from + "\nMakes: " + makes +
                                                 "\nFit: " + fit + "\nPatch Verdict: quandrel \"" +
                                                 image_name + "\" -p \"" + made.name + "\" -o \"" +
                                                 out + "\" writes the patched copy.");
                // Status 0 is kept for a patch that fits the file untouched. One that fits only
                // after a header change gives 3, though the verdict still offers the -p command.
                EXPECT_EQ(run.result.status, made_headered == image_headered ? 0 : 3);
            }
        }
    }
}

bytes text_bytes(std::string_view s) { return {s.begin(), s.end()}; }

// A BPS patch whose target is larger than 64 MiB, its CRC32s holding.
bytes huge_bps() {
    // The header is the magic, then the source size, the target size one byte over the limit, and
    // a metadata size of zero. No records follow, so the expected refusal has to come from the
    // declared size, before records are looked for.
    bytes patch = text_bytes("BPS1");
    append_number(patch, 524288);
    append_number(patch, (std::uint64_t{64} << 20) + 1);
    append_number(patch, 0);
    // Room for the three four-byte CRC32s that end a BPS file: source, target and the patch
    // itself. The last covers all bytes before it, so fix_patch_crc must run after everything else
    // is in place.
    patch.resize(patch.size() + 12, 0);
    fix_patch_crc(patch);
    return patch;
}

// Refused patches, patches for another copy, and IPS patches that do not
// tell their header: one row a case.
TEST(Check, APatchThatDoesNotFitOrCannotBeReadSaysSo) {
    const bytes usa = release_data(usa_crc);
    const bytes japan = release_data(japan_crc);
    const bytes usa_bps = make_bps(usa, make_hack(usa));
    // Cut short by 20 bytes.
    const bytes cut(usa_bps.begin(), usa_bps.end() - 20);
    bytes changed = usa_bps;
    // Flips one bit and keeps the length, so the refusal must be for damage and not for being cut
    // short.
    changed[changed.size() / 2] ^= 0x10;
    // One record: offset 0x020000, length 3, bytes 1, 2, 3. The explicit count of 13 keeps the
    // zero bytes, which would otherwise end the string. EOF is joined separately because its E is
    // a hex digit and would be read as part of the \x03 escape.
    const bytes quiet_ips =
        text_bytes(std::string("PATCH\x02\x00\x00\x00\x03\x01\x02\x03", 13) + "EOF");
    // The first record writes two bytes at offset 0, where a copier header would be, on the size
    // word. The second writes a 21-byte title (0x15) at 0x7FC0, where the internal header lies in
    // an image without one. Each points the other way, so neither answer can win.
    const bytes disagreeing_ips =
        text_bytes(std::string("PATCH\x00\x00\x00\x00\x02\x40\x00", 12) +
                   std::string("\x00\x7F\xC0\x00\x15", 5) + "MY HACK              EOF");
    // Follows the "Patch Refused" line directly: a patch that cannot be read gets no kind, source,
    // result or fit lines.
    const std::string refused_verdict =
        "\nPatch Verdict: this patch cannot be applied: download it again, or use another.";
    // Shared by both undecided IPS rows. The size stays 524288 because their records write inside
    // the base and do not lengthen it.
    const std::string not_told =
        "\nMakes: 524288 bytes (an IPS patch names no CRC32)\nFit: the file as it is, as other "
        "patchers apply it; whether the patch expects a copier header could not be told\nPatch "
        "Verdict: quandrel \"base.sfc\" -p \"hack.ips\" -o \"hack.sfc\" writes the patched copy; "
        "try it in an emulator first, as the copier header could not be told.";
    // The image is written as base.sfc in each row, whatever it holds, and the expected commands
    // rely on that name.
    struct row {
        const char* name;
        bytes image;
        std::string patch_name;
        bytes patch;
        std::string lines;  // after the patch's head
        int status;
    };
    // Describes the patch alone, so it is the same for the bare and the headered Japan image. It
    // ends without a line break because what follows begins with one.
    const std::string usa_from =
        "\nPatch Kind: a BPS patch\nMade From: 524288 bytes, CRC32 "
        "B19ED489: Super Mario World (USA), without a copier header\n"
        "Makes: 1048576 bytes, CRC32 " +
        hex8(crc32_of(make_hack(usa)));
    // A patch made from a text file fits it, and still names no -p.
    const bytes text = text_bytes("Apply to a clean ROM.\n");
    const bytes other_text = text_bytes("Apply to any file.\n");
    const std::vector<row> rows{
        {"a patch made from the text file it is held against", text, "hack.bps",
         make_bps(text, other_text),
         "\nPatch Kind: a BPS patch\nMade From: " + std::to_string(text.size()) + " bytes, CRC32 " +
             hex8(crc32_of(text)) + ": not a known release\nMakes: " +
             std::to_string(other_text.size()) + " bytes, CRC32 " + hex8(crc32_of(other_text)) +
             "\nFit: the file as it is\nPatch Verdict: this file is no image of SUPER MARIOWORLD, "
             "and quandrel makes a patched copy only of one.",
         3},
        {"the USA patch on the Japan release", japan, "hack.bps", usa_bps,
         usa_from +
             "\nFit: not at all: it needs Super Mario World (USA), without a copier header, and "
             "no copy of this file is that\nPatch Verdict: this patch is not for this file: apply "
             "it to Super Mario World (USA).",
         3},
        {"the USA patch on the headered Japan release", with_common_copier_header(japan),
         "hack.bps", usa_bps,
         usa_from +
             "\nFit: not at all: it needs Super Mario World (USA), without a copier header, and "
             "no copy of this file is that\nPatch Verdict: this patch is not for this file: apply "
             "it to Super Mario World (USA).",
         3},
        {"a BPS cut short", usa, "hack.bps", cut,
         "\nPatch Refused: it is cut short: it ends before its records do." + refused_verdict, 3},
        {"a BPS with one byte changed", usa, "hack.bps", changed,
         "\nPatch Refused: its own CRC32 is not the one it ends with: it is damaged." +
             refused_verdict,
         3},
        {"an IPS without EOF", usa, "hack.ips", text_bytes("PATCH\x01\x02\x03\x00\x01\x05"),
         "\nPatch Refused: it is cut short: it ends before its records do." + refused_verdict, 3},
        {"a target past 64 MiB", usa, "hack.bps", huge_bps(),
         "\nPatch Refused: what it makes would be larger than 64 MiB." + refused_verdict, 3},
        {"a text file as the patch", usa, "readme.txt", text_bytes("Apply to a clean ROM.\n"),
         "\nPatch Refused: it is not an IPS, BPS or UPS patch." + refused_verdict, 3},
        {"an IPS that shows no sign", usa, "hack.ips", quiet_ips,
         "\nPatch Kind: an IPS patch\nMade From: not named (an IPS patch names no source); "
         "whether it expects a copier header could not be told: its records show no sign" +
             not_told,
         3},
        {"an IPS whose signs disagree", usa, "hack.ips", disagreeing_ips,
         "\nPatch Kind: an IPS patch\nMade From: not named (an IPS patch names no source); "
         "whether it expects a copier header could not be told: its signs disagree" +
             not_told,
         3},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        temp_dir dir;
        const patch_run run = run_patch_check(dir, "base.sfc", r.image, r.patch_name, r.patch);
        // The whole output is compared, so an extra or missing line fails as well as a wrong one.
        EXPECT_EQ(run.result.output, expected_banner() + run.check_lines + "\nPatch of \"" +
                                         r.patch_name + "\": " + r.lines);
        EXPECT_EQ(run.result.status, r.status);
    }
}

TEST(Check, APatchThatIsNotThereEndsWithOneAndATakenCopyNameIsNumbered) {
    const bytes usa = release_data(usa_crc);
    temp_dir dir;
    write_file(dir.file("base.sfc"), usa);
    // A patch that cannot be opened gives status 1, unlike one that is opened and refused, which
    // gives 3.
    const tool_result missing = run_tool({"base.sfc", "-c", "nope.bps"}, {.directory = dir.path()});
    EXPECT_TRUE(missing.output.ends_with(
        "\nthe patch could not be opened: invalid file name or file is busy. "));
    EXPECT_EQ(missing.status, 1);

    // The plain name and the first numbered one are taken, so the suggestion has to move on to
    // "hack (3).sfc". Only the existence of these files matters, not their contents.
    write_file(dir.file("hack.sfc"), {1});
    write_file(dir.file("hack (2).sfc"), {2});
    const patch_run run =
        run_patch_check(dir, "base.sfc", usa, "hack.ups", make_ups(usa, make_hack(usa)));
    EXPECT_TRUE(run.result.output.ends_with(
        "\nPatch Verdict: quandrel \"base.sfc\" -p \"hack.ups\" -o \"hack (3).sfc\" writes the "
        "patched copy."));
    EXPECT_EQ(run.result.status, 0);

    // Every name tried taken: OUT is the user's to pick, never an empty one.
    for (int number = 3; number <= 99; ++number) {
        write_file(dir.file("hack (" + std::to_string(number) + ").sfc"), {3});
    }
    // Uses the base.sfc and hack.ups that run_patch_check left in the directory.
    const tool_result all_taken =
        run_tool({"base.sfc", "-c", "hack.ups"}, {.directory = dir.path()});
    EXPECT_TRUE(all_taken.output.ends_with(
        "\nPatch Verdict: quandrel \"base.sfc\" -p \"hack.ups\" -o OUT writes the patched copy, "
        "OUT a name nothing has (each one tried beside the patch is taken)."))
        << all_taken.output;
    // Having no free name to suggest does not change the fit, so the status is still 0.
    EXPECT_EQ(all_taken.status, 0);
}

}  // namespace
}  // namespace quandrel::testing
