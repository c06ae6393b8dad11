// End-to-end: the built executable on generated images, its whole output,
// its exit status and the image's bytes afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testing/expected_texts.h"
#include "testing/test_image.h"
#include "testing/tool_run.h"

namespace quandrel::testing {
namespace {

// Also the name that "IMAGE" turns into unless a case sets `file_name`. It is relative: the tool
// runs inside the case's temporary directory, and the report quotes the path just as it was given,
// so the expected text need not know where that directory lies.
constexpr const char* image_name = "rom.sfc";

using expected::copying;
using expected::not_game_image;
using expected::open_failed;
using expected::restoring;
using expected::too_small;
using expected::usage;

// Builds what "-d" prints after the banner. The checksums come in as finished text, not as
// numbers, because their width varies: the tool prints plain hexadecimal without padding, so the
// cases expect "8e9" as well as "fffffeff". `mbits` counts whole megabits, so a file of a few
// kilobytes shows 0.
std::string report(const std::string& path, const std::string& header, int mbits,
                   const std::string& checksum, const std::string& complement,
                   const std::string& region) {
    // The region ends the text with no line break after it. The output is compared whole, so one
    // added here would fail each report case.
    return "\nInformation about \"" + path + "\": \nROM 512 Byte Header: " + header +
           "\nROM Size: " + std::to_string(mbits) + " Mbits\nROM Internal Checksum: $" + checksum +
           "\nROM Internal Inverse Checksum: $" + complement + "\nROM Region: " + region;
}

// What stands at the image's name when the tool runs.
enum class file_kind {
    // The bytes of `make_image` for the case's plan, cut to `length` if that is set.
    image,
    // Nothing is placed, and the test also checks that the run did not create the file.
    missing,
    directory,
    // Opening a pipe that has no other end can block for good, so this kind shows that the tool
    // gives up on it at once.
    fifo,
    read_only,        // run as another user, who may not write it
    others_writable,  // run as another user, who may write it but does not own it
    // An ordinary image that the test itself keeps locked, through `file_holder`, while the tool
    // runs.
    locked,
    text,  // a text file, long enough to hold an internal header
};

// Tells `place` what to put at the path. Image, locked and text are all plain files to it: they
// differ in their bytes, or in a lock that the test takes afterwards. The switch has no default,
// so that a compiler can warn when a new kind is not handled here.
placed placed_for(file_kind kind) {
    switch (kind) {
        case file_kind::missing:
            return placed::nothing;
        case file_kind::directory:
            return placed::directory;
        case file_kind::fifo:
            return placed::fifo;
        case file_kind::read_only:
            return placed::read_only;
        case file_kind::others_writable:
            return placed::others_writable;
        case file_kind::image:
        case file_kind::locked:
        case file_kind::text:
            break;
    }
    return placed::file;
}

// Lines of text, as a file that is no image at all holds them.
bytes text_file() {
    // The wording and the length of this line matter: "report_of_a_text_file" expects figures that
    // are letters of it. The line is 62 bytes long, so offset 0x7FDC (32732) falls on its byte 58,
    // and the four bytes from there are "ne.\n". Read as two little-endian words they are $656e,
    // the inverse checksum, and $a2e, the checksum.
    const std::string line = "The quick brown fox jumps over the lazy dog, line after line.\n";
    // Whole lines are added until 0x9000 (36864) bytes are reached: 595 lines, 36890 bytes. That
    // is past the title's place both without a copier header (0x7FC0) and with one (0x81C0), so a
    // title is refused for what the file holds and not for its length.
    bytes text;
    while (text.size() < 0x9000) text.insert(text.end(), line.begin(), line.end());
    return text;
}

// One run of the tool and what must come of it. The cases fill the fields by position, so a new
// field belongs at the end, or each case that reaches past its place must change. A case that sets
// a late field spells out the ones before it, with {} for the default plan.
struct command_case {
    // Also the last part of the test's name in GoogleTest, so it may hold only letters, digits and
    // underscores and must be unique within its suite.
    const char* name;
    std::vector<std::string> arguments;  // "IMAGE" stands for the image's name
    std::string output;                  // expected after the banner
    // 0 when the work was done or help was asked for, 1 when the file was refused, 2 when the
    // arguments were wrong.
    int status;
    // The full 21 bytes expected at the title's place, padding included. A custom title gives at
    // most 20 bytes and spaces fill the rest: 26 letters end up as "A" to "T" and one space. The
    // cut counts bytes, not characters, so a Japanese title of seven three-byte characters keeps
    // six of them and two bytes of the seventh, then a space.
    std::optional<std::string> title_written;  // nothing: the file is left as it was
    image_plan plan = {};
    file_kind kind = file_kind::image;
    // The cut is made after the image is built, so the header stays where the plan put it. A
    // length beyond the image's own would lengthen it with zero bytes instead.
    std::size_t length = 0;  // cut the image to this length; 0 leaves it whole
    // UTF-8, relative to the temporary directory, and it may name directories, which the test
    // creates. The long-path case has two of 150 characters and a file name of 34, which makes 336
    // with the slashes.
    std::string file_name = image_name;
};

// Names the case, not its bytes, in test reports.
void PrintTo(const command_case& c, std::ostream* out) { *out << c.name; }

// Holds no state: each case works in a temporary directory of its own, so the cases can run in any
// order.
class CommandLine : public ::testing::TestWithParam<command_case> {};

// Places the file, runs the tool on it once, then compares the output, the exit status and the
// file's bytes with the case. The three are checked with EXPECT, so that one failing run shows all
// its differences together.
TEST_P(CommandLine, PrintsExitsAndWritesAsExpected) {
    const command_case& c = GetParam();
    // Both kinds are about permissions, which do not hold back a privileged user: run as root, the
    // tool could write the read-only file too.
    const bool as_other_user =
        c.kind == file_kind::read_only || c.kind == file_kind::others_writable;
    if (as_other_user && tool_runs_on_emulated_system()) {
        GTEST_SKIP() << "the emulated tool cannot run as another user";
    }
    if (c.kind == file_kind::locked && tool_runs_on_emulated_system()) {
        GTEST_SKIP() << "flock is a POSIX lock that the emulated tool does not see";
    }
    temp_dir dir;
    // The test uses this full path; the tool is given only `c.file_name`.
    const std::string path = dir.file(c.file_name);
    // For a plain name the parent is the temporary directory, which exists, and nothing happens.
    std::filesystem::create_directories(utf8_path(path).parent_path());
    // Kept until the end, as the bytes that the file is compared with after the run.
    bytes before = c.kind == file_kind::text ? text_file() : make_image(c.plan);
    if (c.length != 0) before.resize(c.length);

    place(path, placed_for(c.kind), before);
    // Optional, so that only the locked case takes the lock and so that it can be given up before
    // the file is read back.
    std::optional<file_holder> holder;
    if (c.kind == file_kind::locked) {
        holder.emplace(path);
        // Without the lock the tool would find the file free and write the title, and the failure
        // would look like the tool's.
        ASSERT_TRUE(holder->holds());
    }

    // A copy, since the parameter is const and "IMAGE" has to be replaced.
    std::vector<std::string> arguments = c.arguments;
    for (std::string& argument : arguments) {
        // Only an argument that is exactly "IMAGE" is replaced, so a title that merely contains
        // the word would stay as it is.
        if (argument == "IMAGE") argument = c.file_name;
    }
    // The input is empty, so a run that asked for a line would find the end of input.
    const tool_result result =
        run_tool(arguments, {.input = {}, .unprivileged = as_other_user, .directory = dir.path()});
    // After the run, which must meet the lock, and before `read_file` below, which should not.
    holder.reset();

    // A tool that blocks, for instance on opening the fifo, shows up here.
    EXPECT_FALSE(result.timed_out);
    // The whole text is compared, so a message too many fails as surely as a missing one.
    EXPECT_EQ(result.output, expected_banner() + c.output);
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(result.status, c.status);
    if (c.kind == file_kind::missing) {
        EXPECT_FALSE(std::filesystem::exists(utf8_path(path))) << "a missing file was created";
    }
    // These three leave no regular file to read back, and reading the fifo could block the test
    // itself.
    if (c.kind != file_kind::missing && c.kind != file_kind::directory &&
        c.kind != file_kind::fifo) {
        // The expected file is the old one with only the title's bytes replaced. A stray write
        // elsewhere or a changed length therefore fails too, as does any write in a case without a
        // title.
        const bytes expected = c.title_written
                                   ? with_bytes_at(before, header_base_of(c.plan), *c.title_written)
                                   : before;
        EXPECT_EQ(read_file(path), expected);
    }
}

// A copier header stands before the image and moves the title by 512 bytes, from 0x7FC0 to 0x81C0.
const image_plan with_copier_header{.copier_header = true};

// Runs that succeed, with status 0: titles written, and reports, which leave the file as it was.
// The size reported leaves out the copier header: 1048576 bytes are 8 Mbits with or without it.
// For an empty file both checksums read fffffeff, which is what two missing bytes give when each
// counts as -1: -1 * 256 - 1 = -257.
INSTANTIATE_TEST_SUITE_P(
    Options, CommandLine,
    ::testing::Values(
        command_case{"restore", {"IMAGE", "-r"}, restoring, 0, "SUPER MARIOWORLD     "},
        command_case{"restore_with_copier_header",
                     {"IMAGE", "-r"},
                     restoring,
                     0,
                     "SUPER MARIOWORLD     ",
                     with_copier_header},
        command_case{"restore_ignores_a_further_argument",
                     {"IMAGE", "-r", "IGNORED"},
                     restoring,
                     0,
                     "SUPER MARIOWORLD     "},
        command_case{
            "custom_title", {"IMAGE", "-t", "My Hack"}, copying, 0, "My Hack              "},
        command_case{"custom_title_with_copier_header",
                     {"IMAGE", "-t", "My Hack"},
                     copying,
                     0,
                     "My Hack              ",
                     with_copier_header},
        command_case{"empty_custom_title", {"IMAGE", "-t", ""}, copying, 0, std::string(21, ' ')},
        command_case{"long_custom_title_keeps_twenty_bytes",
                     {"IMAGE", "-t", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
                     copying,
                     0,
                     "ABCDEFGHIJKLMNOPQRST "},
        command_case{"custom_title_cut_inside_a_character",
                     {"IMAGE", "-t",
                      "\xE3\x83\x9E\xE3\x83\xAA\xE3\x82\xAA\xE3\x83\xAF\xE3\x83"
                      "\xBC\xE3\x83\xAB\xE3\x83\x89"},
                     copying,
                     0,
                     "\xE3\x83\x9E\xE3\x83\xAA\xE3\x82\xAA\xE3\x83\xAF\xE3\x83\xBC\xE3\x83\xAB"
                     "\xE3\x83 "},
        command_case{"report",
                     {"IMAGE", "-d"},
                     report(image_name, "NO", 2, "5a3c", "a5c3", "North America [NTSC]"),
                     0,
                     std::nullopt},
        command_case{"report_with_copier_header",
                     {"IMAGE", "-d", "IGNORED"},
                     report(image_name, "YES", 8, "1234", "edcb", "Japan [NTSC]"),
                     0,
                     std::nullopt,
                     {.rom_size = 1048576,
                      .copier_header = true,
                      .destination_code = 0,
                      .checksum = 0x1234,
                      .complement = 0xEDCB}},
        // Past the classic limit of 260 characters.
        command_case{"restore_into_a_file_with_a_long_path",
                     {"IMAGE", "-r"},
                     restoring,
                     0,
                     "SUPER MARIOWORLD     ",
                     {},
                     file_kind::image,
                     0,
                     std::string(150, 'd') + "/" + std::string(150, 'e') + "/" +
                         std::string(30, 'f') + ".sfc"},
        // A name outside every ANSI code page: "マリオ.sfc".
        command_case{"custom_title_into_a_file_with_a_japanese_name",
                     {"IMAGE", "-t", "My Hack"},
                     copying,
                     0,
                     "My Hack              ",
                     {},
                     file_kind::image,
                     0,
                     "\xE3\x83\x9E\xE3\x83\xAA\xE3\x82\xAA.sfc"},
        command_case{"report_of_a_file_with_a_japanese_name",
                     {"IMAGE", "-d"},
                     report("\xE3\x83\x9E\xE3\x83\xAA\xE3\x82\xAA.sfc", "NO", 2, "5a3c", "a5c3",
                            "North America [NTSC]"),
                     0,
                     std::nullopt,
                     {},
                     file_kind::image,
                     0,
                     "\xE3\x83\x9E\xE3\x83\xAA\xE3\x82\xAA.sfc"},
        command_case{"report_of_an_empty_file",
                     {"IMAGE", "-d"},
                     report(image_name, "NO", 0, "fffffeff", "fffffeff", "Unknown [???]"),
                     0,
                     std::nullopt,
                     {.rom_size = 0}},
        command_case{"report_of_another_game_with_a_copier_header",
                     {"IMAGE", "-d"},
                     report(image_name, "NO", 2, "8e9", "caab", "Unknown [???]"),
                     0,
                     std::nullopt,
                     {.copier_header = true, .game_signature = false, .destination_code = 0x99}}),
    [](const auto& info) { return std::string(info.param.name); });

// Shows which check comes first. A path alone gives the usage text without the file being opened,
// even when it is missing. With an option the file is opened before the option is judged, so "-x",
// or "-t" without a title, gives status 2 on an image but the open error and status 1 on a missing
// file. Options match exactly: "-D" and "--d" are unknown. Help has status 0 only as the first
// argument; after a path it is a usage error.
INSTANTIATE_TEST_SUITE_P(
    Usage, CommandLine,
    ::testing::Values(
        command_case{"path_alone", {"IMAGE"}, usage, 2, std::nullopt},
        command_case{"path_alone_of_a_missing_file_is_not_opened",
                     {"IMAGE"},
                     usage,
                     2,
                     std::nullopt,
                     {},
                     file_kind::missing},
        command_case{"too_many_arguments", {"IMAGE", "-t", "A", "B"}, usage, 2, std::nullopt},
        command_case{"help_short", {"-h"}, usage, 0, std::nullopt},
        command_case{"help_long", {"--help"}, usage, 0, std::nullopt},
        command_case{"title_option_without_title", {"IMAGE", "-t"}, usage, 2, std::nullopt},
        command_case{"title_option_without_title_on_a_missing_file",
                     {"IMAGE", "-t"},
                     open_failed,
                     1,
                     std::nullopt,
                     {},
                     file_kind::missing},
        command_case{"capital_option", {"IMAGE", "-D"}, usage, 2, std::nullopt},
        command_case{"two_dashes", {"IMAGE", "--d"}, usage, 2, std::nullopt},
        command_case{"help_after_a_path", {"IMAGE", "-h"}, usage, 2, std::nullopt},
        command_case{"unknown_option_on_a_missing_file",
                     {"IMAGE", "-x"},
                     open_failed,
                     1,
                     std::nullopt,
                     {},
                     file_kind::missing}),
    [](const auto& info) { return std::string(info.param.name); });

// Refusals, with status 1 and the file unchanged, next to runs that just pass. "-d" opens for
// writing too, so a read-only file is refused even for a report. The title needs 21 bytes: a file
// of 0x7FC0 + 20 is too small, one more is enough. Another game is refused as such even when it is
// also too short. At 0x7FC0 + 31 the file ends inside the checksum 5a3c: its low byte 3c is there,
// the missing high byte counts as -1, and 0x3c - 256 prints as ffffff3c.
INSTANTIATE_TEST_SUITE_P(
    Refusals, CommandLine,
    ::testing::Values(
        command_case{
            "missing_file", {"IMAGE", "-d"}, open_failed, 1, std::nullopt, {}, file_kind::missing},
        command_case{
            "directory", {"IMAGE", "-r"}, open_failed, 1, std::nullopt, {}, file_kind::directory},
        command_case{"fifo_does_not_block",
                     {"IMAGE", "-d"},
                     open_failed,
                     1,
                     std::nullopt,
                     {},
                     file_kind::fifo},
        command_case{"read_only_file_even_for_the_report",
                     {"IMAGE", "-d"},
                     open_failed,
                     1,
                     std::nullopt,
                     {},
                     file_kind::read_only},
        command_case{"read_only_file",
                     {"IMAGE", "-r"},
                     open_failed,
                     1,
                     std::nullopt,
                     {},
                     file_kind::read_only},
        command_case{"file_of_another_owner_that_may_be_written",
                     {"IMAGE", "-r"},
                     restoring,
                     0,
                     "SUPER MARIOWORLD     ",
                     {},
                     file_kind::others_writable},
        command_case{"file_busy_in_another_program",
                     {"IMAGE", "-t", "X"},
                     open_failed,
                     1,
                     std::nullopt,
                     {},
                     file_kind::locked},
        command_case{"restore_into_a_file_too_short",
                     {"IMAGE", "-r"},
                     too_small,
                     1,
                     std::nullopt,
                     {},
                     file_kind::image,
                     0x7FC0 + 20},
        command_case{"custom_title_into_a_copier_headed_file_too_short",
                     {"IMAGE", "-t", "X"},
                     too_small,
                     1,
                     std::nullopt,
                     with_copier_header,
                     file_kind::image,
                     0x81C0 + 20},
        command_case{"restore_into_a_file_just_long_enough",
                     {"IMAGE", "-r"},
                     restoring,
                     0,
                     "SUPER MARIOWORLD     ",
                     {},
                     file_kind::image,
                     0x7FC0 + 21},
        // A title goes only into an image of the game.
        command_case{"restore_into_a_text_file",
                     {"IMAGE", "-r"},
                     not_game_image,
                     1,
                     std::nullopt,
                     {},
                     file_kind::text},
        command_case{"custom_title_into_a_text_file",
                     {"IMAGE", "-t", "X"},
                     not_game_image,
                     1,
                     std::nullopt,
                     {},
                     file_kind::text},
        command_case{"restore_into_another_game",
                     {"IMAGE", "-r"},
                     not_game_image + expected::other_game_kind(),
                     1,
                     std::nullopt,
                     {.game_signature = false}},
        command_case{"restore_into_another_game_with_a_copier_header",
                     {"IMAGE", "-r"},
                     not_game_image + expected::other_game_kind(),
                     1,
                     std::nullopt,
                     {.copier_header = true, .game_signature = false}},
        command_case{"custom_title_into_another_game_with_a_copier_header",
                     {"IMAGE", "-t", "X"},
                     not_game_image + expected::other_game_kind(),
                     1,
                     std::nullopt,
                     {.copier_header = true, .game_signature = false}},
        command_case{"another_game_too_short_is_not_the_game",
                     {"IMAGE", "-r"},
                     not_game_image,
                     1,
                     std::nullopt,
                     {.game_signature = false},
                     file_kind::image,
                     0x7FC0 + 20},
        command_case{"report_of_a_text_file",
                     {"IMAGE", "-d"},
                     report(image_name, "NO", 0, "a2e", "656e", "Unknown [???]"),
                     0,
                     std::nullopt,
                     {},
                     file_kind::text},
        command_case{"report_of_a_file_too_short_for_the_words",
                     {"IMAGE", "-d"},
                     report(image_name, "NO", 0, "ffffff3c", "a5c3", "North America [NTSC]"),
                     0,
                     std::nullopt,
                     {},
                     file_kind::image,
                     0x7FC0 + 31}),
    [](const auto& info) { return std::string(info.param.name); });

// "/?" asks for help on Windows alone; elsewhere it is a path.
// Standard output appended to a file, as a POSIX shell's ">>" opens it (for
// a Windows build, one that Wine lends the program): onto the image itself
// it makes the image busy, with not one byte of the run in it; onto
// another file it is output like any other.
struct appended_output_case {
    const char* name;
    // When false, the output goes to a log file beside the image.
    bool onto_the_image = false;
};

void PrintTo(const appended_output_case& c, std::ostream* out) { *out << c.name; }

// A fixture of its own, since `command_case` cannot say where the output goes.
class CommandLineAppendedOutput : public ::testing::TestWithParam<appended_output_case> {};

// Runs the same "-r" with its output appended to one of two files. Both files exist in both runs,
// so the choice of `output_path` is the only difference.
TEST_P(CommandLineAppendedOutput, IsTheImageOnlyWhenItIsTheImage) {
    const appended_output_case& c = GetParam();
    temp_dir dir;
    const std::string image = dir.file(image_name);
    const bytes before = make_image({});
    write_file(image, before);
    const std::string log = dir.file("log.txt");
    // Created empty, so that afterwards it holds this run's output and nothing else.
    write_file(log, {});
    // Appending leaves the bytes already in the file alone, so anything printed onto the image
    // would make it longer, and the comparison with `before` would show it.
    const tool_result result =
        run_tool({image_name, "-r"}, {.directory = dir.path(),
                                      .output = output_end::file,
                                      .output_path = c.onto_the_image ? image : log,
                                      .output_appends = true});
    // The output goes to the file, so none is left for the test to capture.
    EXPECT_EQ(result.output, "");
    if (c.onto_the_image) {
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(read_file(image), before);
        // What follows holds only for the run that restores the title.
        return;
    }
    EXPECT_EQ(result.status, 0);
    const std::string shown = expected_banner() + restoring;
    EXPECT_EQ(read_file(log), bytes(shown.begin(), shown.end()));
    // `make_image({})` builds an image without a copier header, hence the headerless offset.
    EXPECT_EQ(read_file(image),
              with_bytes_at(before, expected::headerless_title, expected::original_title));
}

// The second run is the control: it shows that the refusal comes from the file being the image,
// not from appending as such.
INSTANTIATE_TEST_SUITE_P(Runs, CommandLineAppendedOutput,
                         ::testing::Values(appended_output_case{.name = "onto_the_image",
                                                                .onto_the_image = true},
                                           appended_output_case{.name = "onto_another_file"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Elsewhere "/?" is a path alone, which gives the same usage text without opening anything, so
// only the status tells the two systems apart.
TEST(CommandLineWindowsHelp, SlashQuestionMarkIsHelpOnWindows) {
    const tool_result result = run_tool({"/?"});
    EXPECT_EQ(result.output, expected_banner() + usage);
    EXPECT_EQ(result.status, tool_is_for_windows() ? 0 : 2);
}

// The version is the project's, wherever it shows.
TEST(CommandLineVersion, BannerAndManPageCarryTheProjectVersion) {
    const tool_result result = run_tool({"--help"});
    // Only the start is compared, because what follows names the system the tool runs on. The
    // version macro must be a string literal, since it is joined to its neighbours at compile
    // time.
    EXPECT_TRUE(result.output.starts_with("quandrel " QUANDREL_PROJECT_VERSION ", running on "))
        << result.output;
    // The page's date is the one its source states; the version is filled in.
    const auto first_line = [](const bytes& page) {
        // Without a line break `find` gives the end, and the whole page counts as its first line.
        return std::string(page.begin(),
                           std::find(page.begin(), page.end(), static_cast<unsigned char>('\n')));
    };
    // Read from the source at run time, so the page's date is not repeated here and can change
    // without touching the test.
    std::string source_line = first_line(read_file(QUANDREL_MAN_PAGE_SOURCE));
    const std::string placeholder = "@PROJECT_VERSION@";
    const std::size_t at = source_line.find(placeholder);
    // Must stop the test: `replace` throws when it is given `npos` as a position.
    ASSERT_NE(at, std::string::npos) << source_line;
    // Does by hand what the build does to the page, for the first placeholder on this line.
    source_line.replace(at, placeholder.size(), QUANDREL_PROJECT_VERSION);
    // Makes sure that the line compared is the page's title line; otherwise two equal first lines
    // of another kind would pass.
    EXPECT_TRUE(source_line.starts_with(".TH QUANDREL 1 \"")) << source_line;
    EXPECT_EQ(first_line(read_file(QUANDREL_MAN_PAGE)), source_line);
}

}  // namespace
}  // namespace quandrel::testing
