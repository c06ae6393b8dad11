// A run in a console window of its own, as a double-click or a file dropped
// onto the program starts it on Windows, and a run in a console it shares.
// The decision is handed to `run`, so both answers are driven here, on any
// system, in-process.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "console/command_line.h"
#include "console/console_input.h"
#include "console/console_output.h"
#include "console/surroundings.h"
#include "rom/platform_file.h"
#include "testing/expected_texts.h"
#include "testing/file_calls_guard.h"
#include "testing/patch_writers.h"
#include "testing/test_image.h"

namespace quandrel::console {
namespace {

namespace expected = testing::expected;

// What stands at the image's path.
enum class at_the_path {
    image,
    text_file,               // a text file
    image_whose_sync_fails,  // an image, and the system cannot make a write durable
};

// One run and all that must come of it: the fields up to `input` drive it, the later ones are
// compared with what it printed, returned and left in the file. `file` is chosen before the run
// and has a default, so only cases with something else at the path name it.
struct console_case {
    const char* name;
    console_kind console;
    std::vector<std::string> arguments;  // "IMAGE" stands for the image's path
    // A last line "LEFT" is bait: the run must end without reading it. An input that does not end
    // so must be read to its end.
    std::string input;                   // "IMAGE" stands for the image's path
    std::string output;                  // after the banner
    exit_status status;
    // Without a value, the file must come back byte for byte as it was; with one, only the title's
    // bytes may differ.
    std::optional<std::string> title_written;
    at_the_path file = at_the_path::image;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the type's own
// namespace. Without it a failure would show the case as raw bytes.
void PrintTo(const console_case& c, std::ostream* out) { *out << c.name; }

// Puts the path in for each "IMAGE"; a text without the word comes back as it was. Arguments,
// input and expected output all go through here, so they agree on a path known only once the
// folder exists.
std::string replaced(std::string text, const std::string& path) {
    // The search goes on behind the path just put in, not at its start: a folder whose own name
    // held "IMAGE" would otherwise be replaced again and again without end.
    for (std::size_t at = text.find("IMAGE"); at != std::string::npos;
         at = text.find("IMAGE", at + path.size())) {
        // 5 is the length of "IMAGE".
        text.replace(at, 5, path);
    }
    return text;
}

using testing::contents;

class OwnConsole : public ::testing::TestWithParam<console_case> {};

// Sets up the file, the arguments and the input, makes one run in-process, and then checks text,
// status, unread input and file, in that order. The banner is checked for its start only, since
// the system it names differs from machine to machine.
TEST_P(OwnConsole, WaitsForEnterAndTakesADroppedFile) {
    const console_case& c = GetParam();
    testing::temp_dir dir;
    const std::string path = dir.file("rom.sfc");
    const std::string text = "a text file, long enough to hold a header\n";
    testing::bytes before = testing::make_image({});
    // The text is repeated whole until it reaches 0x8000 + 64 = 32832 bytes. At 42 bytes a time
    // that takes 782 rounds and gives 32844 bytes, so the file ends with a full line.
    if (c.file == at_the_path::text_file) {
        before.clear();
        while (before.size() < 0x8000 + 64) before.insert(before.end(), text.begin(), text.end());
    }
    testing::write_file(path, before);
    // A copy of the system's calls in which only `sync` is replaced, so opening, reading and
    // writing still work and the run gets as far as making its write durable.
    platform::file_calls failing_sync = platform::system_file_calls();
    failing_sync.sync = [](platform::file_handle) { return false; };
    // Optional, because a guard acts for as long as it exists: most cases must have none, and the
    // one that does must be able to end it before the test's scope does.
    std::optional<testing::file_calls_guard> swapped;
    if (c.file == at_the_path::image_whose_sync_fails) swapped.emplace(failing_sync);

    // `words` owns the texts and `argv` only points into them. All words are added before the
    // first pointer is taken, as a growing vector moves its strings and would leave earlier
    // pointers dangling.
    std::vector<std::string> words{"quandrel"};
    for (const std::string& argument : c.arguments) words.push_back(replaced(argument, path));
    std::vector<const char*> argv;
    for (const std::string& word : words) argv.push_back(word.c_str());
    // Ends the array with a null pointer, as the system does for `main`. It is not an argument, so
    // the count handed over is `words.size()`, not `argv.size()`.
    argv.push_back(nullptr);
    std::FILE* input = testing::scratch_stream();
    std::FILE* output = testing::scratch_stream();
    ASSERT_NE(input, nullptr);
    ASSERT_NE(output, nullptr);
    std::fputs(replaced(c.input, path).c_str(), input);
    // Goes back to the start so that the run reads what was just written. C also requires such a
    // repositioning between writing to a stream and reading from it.
    std::rewind(input);

    const exit_status status =
        run(static_cast<int>(words.size()), argv.data(), c.console, {input, output});
    // Ends the failing sync as soon as the run is over, so that the checks below do not work under
    // it.
    swapped.reset();
    const std::string printed = contents(output);
    // Whatever follows the pause was never read: the run ended at it.
    const bool input_left = std::getc(input) != EOF;
    std::fclose(input);
    std::fclose(output);

    const std::string banner_start = "quandrel " QUANDREL_PROJECT_VERSION ", running on ";
    ASSERT_TRUE(printed.starts_with(banner_start)) << printed;
    // The search begins behind "running on ", so nothing in the version can be taken for the
    // banner's end. The 2 steps over the full stop and the space, and what is left is the run's
    // own text.
    const std::size_t banner_end = printed.find(". ", banner_start.size()) + 2;
    EXPECT_EQ(printed.substr(banner_end), replaced(c.output, path));
    EXPECT_EQ(status, c.status);
    // Holds both ways. For "restore\nyes\n\nLEFT\n" the empty line answers the pause and "LEFT"
    // must remain; for "exit\n\n" nothing may remain, which shows that the pause did take its
    // line.
    EXPECT_EQ(input_left, c.input.ends_with("LEFT\n"));
    // Built from the bytes written before the run, with the title laid over them where one is
    // expected. Comparing the whole file also catches a changed byte outside the title.
    const testing::bytes expected_image =
        c.title_written
            ? testing::with_bytes_at(before, expected::headerless_title, *c.title_written)
            : before;
    EXPECT_EQ(testing::read_file(path), expected_image);
}

using expected::confirm_restore;
using expected::copying;
using expected::file_prompt;
using expected::goodbye;
using expected::not_game_image;
using expected::nothing_written_press_enter;
using expected::open_failed;
using expected::opened;
using expected::original_title;
using expected::restoring;
using expected::title_prompt;
using expected::usage;
using expected::write_failed;
using expected::written_press_enter;

// The values follow the order of the fields in `console_case`. The same argument can mean
// different things: "IMAGE" alone opens the title dialogue in a console of the run's own but is a
// usage error in a shared one. Expected texts are joined in the order they are printed, and with
// an own console the last is one of the two that ask for Enter. The function at the end turns
// `name` into the test's name, so each has to be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Runs, OwnConsole,
    ::testing::Values(
        console_case{"dropped_file_goes_straight_to_the_title_prompt",
                     console_kind::own,
                     {"IMAGE"},
                     "restore\nyes\n\nLEFT\n",
                     opened + expected::dropped_summary(false, expected::unknown_release) +
                         title_prompt + confirm_restore + restoring + written_press_enter,
                     exit_status::success,
                     original_title},
        console_case{"dropped_file_that_does_not_open_asks_for_another",
                     console_kind::own,
                     {"missing.sfc"},
                     "IMAGE\nexit\n\n",
                     open_failed + file_prompt + opened + title_prompt + goodbye +
                         nothing_written_press_enter,
                     exit_status::success,
                     std::nullopt},
        console_case{"dropped_file_in_quotes",
                     console_kind::own,
                     {"\"IMAGE\""},
                     "exit\n\n",
                     opened + expected::dropped_summary(false, expected::unknown_release) +
                         title_prompt + goodbye + nothing_written_press_enter,
                     exit_status::success,
                     std::nullopt},
        console_case{
            "double_click_dialogue",
            console_kind::own,
            {},
            "IMAGE\nrestore\nyes\n\nLEFT\n",
            file_prompt + opened + title_prompt + confirm_restore + restoring + written_press_enter,
            exit_status::success,
            original_title},
        // Longer than any line the dialogue keeps: it names no file that opens.
        console_case{"dropped_path_just_too_long",
                     console_kind::own,
                     {std::string(line_limit + 1, 'd')},
                     "exit\n\n",
                     open_failed + file_prompt + goodbye + nothing_written_press_enter,
                     exit_status::success,
                     std::nullopt},
        console_case{"dropped_path_far_too_long",
                     console_kind::own,
                     {std::string(2 * line_limit, 'd')},
                     "exit\n\n",
                     open_failed + file_prompt + goodbye + nothing_written_press_enter,
                     exit_status::success,
                     std::nullopt},
        console_case{
            "double_click_cancelled",
            console_kind::own,
            {},
            "IMAGE\nrestore\nno\n\n",
            file_prompt + opened + title_prompt + confirm_restore + nothing_written_press_enter,
            exit_status::success,
            std::nullopt},
        console_case{"double_click_with_the_input_ended",
                     console_kind::own,
                     {},
                     "",
                     file_prompt + goodbye + nothing_written_press_enter,
                     exit_status::success,
                     std::nullopt},
        console_case{"command_line_waits_too",
                     console_kind::own,
                     {"IMAGE", "-r"},
                     "\nLEFT\n",
                     restoring + written_press_enter,
                     exit_status::success,
                     original_title},
        console_case{"a_failure_waits_too",
                     console_kind::own,
                     {"missing.sfc", "-d"},
                     "\n",
                     open_failed + nothing_written_press_enter,
                     exit_status::failure,
                     std::nullopt},
        console_case{"three_files_dropped",
                     console_kind::own,
                     {"IMAGE", "b.sfc", "c.sfc"},
                     "\n",
                     usage + nothing_written_press_enter,
                     exit_status::usage_error,
                     std::nullopt},
        // The first of two dropped items is a folder: none of them is
        // opened, as which one was meant is not known.
        console_case{"two_items_dropped_the_first_a_folder",
                     console_kind::own,
                     {".", "IMAGE"},
                     "\n",
                     usage + nothing_written_press_enter,
                     exit_status::usage_error,
                     std::nullopt},
        console_case{"four_files_dropped",
                     console_kind::own,
                     {"IMAGE", "b.sfc", "c.sfc", "d.sfc"},
                     "\n",
                     usage + nothing_written_press_enter,
                     exit_status::usage_error,
                     std::nullopt},
        console_case{"help_waits",
                     console_kind::own,
                     {"-h"},
                     "\n",
                     usage + nothing_written_press_enter,
                     exit_status::success,
                     std::nullopt},
        console_case{"report_writes_nothing",
                     console_kind::own,
                     {"IMAGE", "-d"},
                     "\n",
                     "\nInformation about \"IMAGE\": \nROM 512 Byte Header: NO\nROM Size: 2 "
                     "Mbits\nROM Internal Checksum: $5a3c\nROM Internal Inverse Checksum: "
                     "$a5c3\nROM Region: North America [NTSC]" +
                         nothing_written_press_enter,
                     exit_status::success,
                     std::nullopt},
        console_case{"dropped_text_file_is_refused",
                     console_kind::own,
                     {"IMAGE"},
                     "exit\n\n",
                     not_game_image + file_prompt + goodbye + nothing_written_press_enter,
                     exit_status::success,
                     std::nullopt,
                     at_the_path::text_file},
        console_case{"command_line_on_a_text_file",
                     console_kind::own,
                     {"IMAGE", "-t", "X"},
                     "\n",
                     not_game_image + nothing_written_press_enter,
                     exit_status::failure,
                     std::nullopt,
                     at_the_path::text_file},
        console_case{"a_write_put_back_writes_nothing",
                     console_kind::own,
                     {},
                     "IMAGE\nrestore\nyes\n\n",
                     file_prompt + opened + title_prompt + confirm_restore + restoring +
                         write_failed + nothing_written_press_enter,
                     exit_status::failure,
                     std::nullopt,
                     at_the_path::image_whose_sync_fails},
        console_case{"shared_console_one_argument_is_a_usage_error",
                     console_kind::shared,
                     {"IMAGE"},
                     "restore\nyes\nLEFT\n",
                     usage,
                     exit_status::usage_error,
                     std::nullopt},
        console_case{"shared_console_dialogue_does_not_wait",
                     console_kind::shared,
                     {},
                     "exit\nLEFT\n",
                     file_prompt + goodbye,
                     exit_status::success,
                     std::nullopt},
        console_case{"shared_console_command_line_does_not_wait",
                     console_kind::shared,
                     {"IMAGE", "-r"},
                     "LEFT\n",
                     restoring,
                     exit_status::success,
                     original_title}),
    [](const auto& info) { return std::string(info.param.name); });

// Each run says its own outcome: a title written by an earlier run in the
// same process is not this one's.
TEST(OwnConsoleOutcome, IsThisRunsAlone) {
    // The order of the two runs is the point: -r writes a title first, then -d, which only
    // reports, must not repeat that outcome. The other way round, a result kept from one run to
    // the next would go unnoticed.
    testing::temp_dir dir;
    const std::string path = dir.file("rom.sfc");
    testing::write_file(path, testing::make_image({}));
    const auto printed_by = [&path](const char* option) {
        std::FILE* input = testing::scratch_stream();
        std::FILE* output = testing::scratch_stream();
        // One empty line, the Enter that the pause waits for.
        std::fputs("\n", input);
        std::rewind(input);
        const std::vector<const char*> argv{"quandrel", path.c_str(), option, nullptr};
        // The count is 3, for the name, the path and the option; the null pointer at the end is
        // left out of it.
        run(3, argv.data(), console_kind::own, {input, output});
        const std::string text = contents(output);
        std::fclose(input);
        std::fclose(output);
        return text;
    };
    EXPECT_TRUE(printed_by("-r").ends_with(expected::written_press_enter));
    EXPECT_TRUE(printed_by("-d").ends_with(expected::nothing_written_press_enter));
}

// A dropped file that is the run's own standard input is refused, and not
// one more answer is taken from it, even what its stream already holds.
TEST(OwnConsoleOutcome, InputThatIsTheImageGivesNoAnswer) {
    testing::temp_dir dir;
    const std::string path = dir.file("rom.sfc");
    const testing::bytes before = testing::make_image({});
    testing::write_file(path, before);
    // The image is opened a second time, as the run's input, so the file named in the arguments
    // and the one answers would come from are the same.
    std::FILE* input = std::fopen(path.c_str(), "rb");
    std::FILE* output = testing::scratch_stream();
    ASSERT_NE(input, nullptr);
    // The stream holds the image's first bytes before the run begins.
    std::ungetc(std::getc(input), input);
    // The path alone, as when a file is dropped: were it accepted, the title prompt would be next
    // and would take the image's bytes as an answer.
    const std::vector<const char*> argv{"quandrel", path.c_str(), nullptr};
    const exit_status status = run(2, argv.data(), console_kind::own, {input, output});
    const std::string printed = contents(output);
    std::fclose(input);
    std::fclose(output);
    // The whole text after the banner: not one answer is taken from the image.
    ASSERT_TRUE(printed.starts_with("quandrel " QUANDREL_PROJECT_VERSION ", running on "));
    // The dropped file is refused, the prompt for another gets no answer and ends in the goodbye,
    // and the closing text follows. This is the text that an input already at its end would give
    // after a refused file.
    EXPECT_EQ(printed.substr(printed.find(". ") + 2),
              expected::open_failed + expected::file_prompt + expected::goodbye +
                  expected::nothing_written_press_enter);
    // A dialogue that ends for want of input is not a failure, even though the dropped file was
    // refused on the way.
    EXPECT_EQ(status, exit_status::success);
    EXPECT_EQ(testing::read_file(path), before);
}

// What a run in-process printed after its banner, its status, and whether
// input was left after it ended.
struct in_process_run {
    std::string output;
    // This value stands only in a result that no run has filled, such as the one the drop test
    // makes for its usage cases.
    exit_status status = exit_status::failure;
    bool input_left = false;
};

// Makes one run over scratch streams and gathers what it leaves behind. `arguments` leaves out the
// program's name, which is added here. The pointers go into the caller's strings, which outlive
// the call.
in_process_run run_in_process(const std::vector<std::string>& arguments, console_kind kind,
                              const std::string& input = {}) {
    std::vector<const char*> argv{"quandrel"};
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    std::FILE* in = testing::scratch_stream();
    std::FILE* out = testing::scratch_stream();
    std::fputs(input.c_str(), in);
    std::rewind(in);
    in_process_run result;
    // One less than the array's size, for the null pointer at its end.
    result.status = run(static_cast<int>(argv.size()) - 1, argv.data(), kind, {in, out});
    const std::string printed = contents(out);
    // Reads one character after the run has ended: getting one means that some input was not
    // consumed. It has to come before the stream is closed.
    result.input_left = std::getc(in) != EOF;
    std::fclose(in);
    std::fclose(out);
    // The first ". " ends the banner. A text without one is returned whole, so a failed comparison
    // shows what was printed in its place.
    const std::size_t banner_end = printed.find(". ");
    result.output = banner_end == std::string::npos ? printed : printed.substr(banner_end + 2);
    return result;
}

// The names a folder holds.
std::set<std::string> names_in(const std::string& folder) {
    // A set, because a folder is listed in no particular order; two listings can then be compared
    // directly. Folders inside are named but not entered.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// A file dropped beside the other.
struct dropped_file {
    std::string name;
    testing::bytes content;
};

// One drop of two files. The cases name their fields, so one that expects no question leaves out
// `answer`, `copy_name` and `copy`, and the empty `copy_name` then tells the test that nothing is
// asked.
struct drop_case {
    const char* name;
    // The order is part of the case: image and patch may come either way round and must be told
    // apart by the run.
    std::vector<dropped_file> files;   // in the order they are dropped
    // Files are made under these names before the run, so that the offered name has to avoid them.
    std::vector<std::string> taken{};  // names beside them that are taken already
    // Without its line break, which the test adds.
    std::string answer{};              // to the question, when it is asked
    // The patched copy's name the question gives: empty when it asks
    // nothing; and what is written under it on "y".
    std::string copy_name{};
    // Compared only when the answer is "y"; the cases that answer otherwise leave it empty.
    testing::bytes copy{};
    exit_status status = exit_status::success;
    bool usage = false;  // not an image and a patch: the usage text, as for other drops
};

void PrintTo(const drop_case& c, std::ostream* out) { *out << c.name; }

class DroppedPatch : public ::testing::TestWithParam<drop_case> {};

// The window shows the check's and the fit's lines exactly as -c PATCH
// prints them, asks only when a copy fits, and on "y" writes and says
// exactly what -p PATCH -o NAME does.
TEST_P(DroppedPatch, OffersThePatchedCopyBesideThePatch) {
    // The expected text is not spelled out but taken from other runs: first one with -c in a
    // shared console, then, when a copy was written, one with -p. The window is thus held to
    // whatever the command line prints, and a change to those texts needs no change here.
    const drop_case& c = GetParam();
    testing::temp_dir dir;
    std::vector<std::string> paths;
    for (const dropped_file& file : c.files) {
        paths.push_back(dir.file(file.name));
        testing::write_file(paths.back(), file.content);
    }
    // Three bytes are enough, since only the name has to be taken.
    for (const std::string& name : c.taken) testing::write_file(dir.file(name), {1, 2, 3});
    // Listed once the dropped files and the taken names are in place, so that any difference later
    // on was made by a run.
    const std::set<std::string> names_before = names_in(dir.path());
    // The image is the larger of the two.
    const bool image_first =
        !c.usage && testing::read_file(paths[0]).size() > testing::read_file(paths[1]).size();
    // The command line wants the image before its option and the patch after it, whatever the
    // order of the drop. In a usage case the sizes are not compared and neither name is used.
    const std::string& image = image_first ? paths[0] : paths[1];
    const std::string& patch = image_first ? paths[1] : paths[0];
    // Run in a shared console so that its text carries no request for Enter. It comes before the
    // drop, while the folder is still as it was set up.
    const in_process_run check =
        c.usage ? in_process_run{} : run_in_process({image, "-c", patch}, console_kind::shared);

    // Makes sure that the check reached a verdict. Two runs that both stopped early with the same
    // message would otherwise agree and prove nothing.
    ASSERT_TRUE(c.usage || check.output.find("\nPatch Verdict: ") != std::string::npos)
        << check.output;
    const bool asked = !c.copy_name.empty();
    // With a question the input is, for instance, "y\n\nLEFT\n": the answer, the Enter for the
    // pause, and the bait. Without one it is "\nLEFT\n", so a question asked by mistake would
    // swallow the Enter and show up in the text.
    const in_process_run drop =
        run_in_process(paths, console_kind::own, (asked ? c.answer + "\n" : "") + "\nLEFT\n");

    const std::string out = dir.file(c.copy_name);
    // Exactly "y": the case that answers "yes" has to leave the folder unchanged.
    const bool written = asked && c.answer == "y";
    std::string expected = c.usage ? expected::usage : check.output;
    if (asked) expected += "\nwrite the patched copy as \"" + c.copy_name + "\"? (y/n)";
    if (written) {
        // Stops here if there is no copy, as the lines below read the file and remove it.
        ASSERT_TRUE(std::filesystem::exists(out));
        EXPECT_EQ(testing::read_file(out), c.copy);
        // What -p prints and writes, into the same name once it is free again.
        std::filesystem::remove(out);
        const in_process_run apply =
            run_in_process({image, "-p", patch, "-o", out}, console_kind::shared);
        // The same comparison again, now for the copy made by -p: the file was removed in between,
        // so these bytes come from the second run.
        EXPECT_EQ(testing::read_file(out), c.copy);
        expected += apply.output + "\nthe patched copy was written. press Enter to close. ";
    } else {
        expected += expected::nothing_written_press_enter;
        // No copy, and no other new file either, such as a half-finished one left under another
        // name.
        EXPECT_EQ(names_in(dir.path()), names_before);
    }
    EXPECT_EQ(drop.output, expected);
    EXPECT_EQ(drop.status, c.status);
    // Holds in every case, usage ones included: the run took its answer, if it asked, and one
    // Enter, and stopped before "LEFT".
    EXPECT_TRUE(drop.input_left);
    // Neither dropped file may change, whether or not a copy was written: the result goes into a
    // file of its own.
    for (std::size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(testing::read_file(paths[i]), c.files[i].content) << paths[i];
    }
}

// These are built once, before any test runs. Within a file such objects are initialized from top
// to bottom, so each may use those above it, and the cases below may use them all. Moving one
// above its source would read an object that is not built yet.
const testing::bytes usa = testing::release_data(testing::usa_release_crc);
const testing::bytes japan = testing::release_data(testing::japan_release_crc);
const testing::bytes hack = testing::make_hack(usa);
// The headered pair gets the same header on both sides, so the two still differ only where `usa`
// and `hack` do.
const testing::bytes headed_usa = testing::with_common_copier_header(usa);
const testing::bytes headed_hack = testing::with_common_copier_header(hack);
const testing::bytes bps = testing::make_bps(usa, hack);
// Most IPS patches of the game are made from a headered image.
const testing::bytes headed_ips = testing::make_ips(headed_usa, headed_hack);
// Sound in itself but made from the other release, so offering it with `usa` tests the fit and not
// the patch's form.
const testing::bytes japan_bps = testing::make_bps(japan, testing::make_hack(japan));
// A BPS patch ends in three checksums of 4 bytes each. Cutting 20 bytes takes those 12 and 8 more
// before them.
const testing::bytes cut_bps(bps.begin(), bps.end() - 20);

// The offered name joins the patch's stem to the image's extension: "hack.bps" with "smw.smc"
// gives "hack.smc", and "hack (2).smc" if that is taken. The copy has a header exactly when the
// image has one, whatever the patch was made from: `headed_ips` on `usa` gives `hack`, without a
// header. A patch that is refused or does not fit ends in `check_findings`, while a declined offer
// is still a success.
INSTANTIATE_TEST_SUITE_P(
    Drops, DroppedPatch,
    ::testing::Values(drop_case{.name = "image_then_patch_written",
                                .files = {{"smw.smc", headed_usa}, {"hack.bps", bps}},
                                .answer = "y",
                                .copy_name = "hack.smc",
                                .copy = headed_hack},
                      drop_case{.name = "patch_then_image_written",
                                .files = {{"hack.bps", bps}, {"smw.sfc", usa}},
                                .answer = "y",
                                .copy_name = "hack.sfc",
                                .copy = hack},
                      drop_case{.name = "headered_ips_onto_a_headerless_image",
                                .files = {{"smw.sfc", usa}, {"hack.ips", headed_ips}},
                                .answer = "y",
                                .copy_name = "hack.sfc",
                                .copy = hack},
                      drop_case{.name = "a_taken_name_gets_a_number",
                                .files = {{"hack.bps", bps}, {"smw.smc", headed_usa}},
                                .taken = {"hack.smc"},
                                .answer = "y",
                                .copy_name = "hack (2).smc",
                                .copy = headed_hack},
                      drop_case{.name = "answered_no",
                                .files = {{"smw.smc", headed_usa}, {"hack.bps", bps}},
                                .answer = "n",
                                .copy_name = "hack.smc"},
                      // Only "y" writes, as only "yes" writes a title.
                      drop_case{.name = "answered_yes_in_full",
                                .files = {{"smw.smc", headed_usa}, {"hack.bps", bps}},
                                .answer = "yes",
                                .copy_name = "hack.smc"},
                      drop_case{.name = "a_patch_for_another_release_asks_nothing",
                                .files = {{"hack.bps", japan_bps}, {"smw.sfc", usa}},
                                .status = exit_status::check_findings},
                      drop_case{.name = "a_refused_patch_asks_nothing",
                                .files = {{"smw.sfc", usa}, {"hack.bps", cut_bps}},
                                .status = exit_status::check_findings},
                      drop_case{.name = "two_images",
                                .files = {{"smw.sfc", usa}, {"japan.sfc", japan}},
                                .status = exit_status::usage_error,
                                .usage = true},
                      drop_case{.name = "two_patches",
                                .files = {{"hack.bps", bps}, {"hack.ips", headed_ips}},
                                .status = exit_status::usage_error,
                                .usage = true},
                      drop_case{.name = "an_image_and_a_text_file",
                                .files = {{"readme.txt", {'h', 'i', '\n'}}, {"smw.sfc", usa}},
                                .status = exit_status::usage_error,
                                .usage = true}),
    [](const auto& info) { return std::string(info.param.name); });

// -p in a window of its own says a patched copy was written only when one
// was: a second run onto the same name writes nothing, and says so.
TEST(OwnConsoleOutcome, SaysWhetherThePatchedCopyWasWritten) {
    testing::temp_dir dir;
    const std::string image = dir.file("smw.sfc");
    const std::string patch = dir.file("hack.bps");
    const std::string out = dir.file("out.sfc");
    testing::write_file(image, usa);
    testing::write_file(patch, bps);
    // Both runs get the same arguments; the only difference between them is that the first leaves
    // `out` behind.
    const std::vector<std::string> arguments{image, "-p", patch, "-o", out};
    const in_process_run first = run_in_process(arguments, console_kind::own, "\n");
    EXPECT_TRUE(first.output.ends_with("\nthe patched copy was written. press Enter to close. "))
        << first.output;
    EXPECT_EQ(first.status, exit_status::success);
    // Looks at the file as well as the message, so that the claim of a written copy is borne out
    // before the second run.
    EXPECT_EQ(testing::read_file(out), hack);
    const in_process_run again = run_in_process(arguments, console_kind::own, "\n");
    EXPECT_TRUE(again.output.ends_with(expected::nothing_written_press_enter)) << again.output;
    // A name already in use is a failure here, unlike in the drop dialogue, which offers a
    // numbered name instead: this name was given by the user.
    EXPECT_EQ(again.status, exit_status::failure);
}

// Which consoles are a run's own: only those whose window closes with it.
TEST(OwnConsoleDecision, OneProcessAloneOnAConsoleWithAWindow) {
    struct facts_case {
        const char* name;
        console_facts facts;
        bool own;
    };
    // The first case is the only one that counts as an own console. Most of the others change a
    // single fact of it, which shows that each fact can decide alone; `no_console_at_all` differs
    // in several and covers a count of 0 processes.
    const facts_case cases[] = {
        {"double_click",
         {.attached_processes = 1,
          .has_window = true,
          .input_is_console = true,
          .output_is_console = true},
         true},
        {"no_window",
         {.attached_processes = 1,
          .has_window = false,
          .input_is_console = true,
          .output_is_console = true},
         false},
        {"shared_with_a_shell",
         {.attached_processes = 2,
          .has_window = true,
          .input_is_console = true,
          .output_is_console = true},
         false},
        {"input_redirected",
         {.attached_processes = 1,
          .has_window = true,
          .input_is_console = false,
          .output_is_console = true},
         false},
        {"output_redirected",
         {.attached_processes = 1,
          .has_window = true,
          .input_is_console = true,
          .output_is_console = false},
         false},
        {"no_console_at_all",
         {.attached_processes = 0,
          .has_window = false,
          .input_is_console = false,
          .output_is_console = false},
         false},
        // Started with SW_HIDE: its window is there, but nobody sees it.
        {"started_hidden",
         {.attached_processes = 1,
          .has_window = true,
          .input_is_console = true,
          .output_is_console = true,
          .started_hidden = true},
         false},
    };
    // The name goes into the message, since every case fails on this same line.
    for (const facts_case& c : cases) EXPECT_EQ(console_is_own(c.facts), c.own) << c.name;
}

// A run in this process with `argv` (which may hold a null argument, as
// one that is not valid text on Windows becomes), its input `input`.
struct argv_run {
    std::string printed;  // after the banner
    exit_status status;
};
// Unlike `run_in_process`, this takes bare pointers, because a null argument cannot be held in a
// `std::string`. The caller gives the program's name too and leaves out the closing null pointer.
argv_run run_argv_in_process(const std::vector<const char*>& argv, console_kind kind,
                             const std::string& input) {
    // The end is added to a copy, so the caller's array stays as it is and can be used for a
    // second run.
    std::vector<const char*> terminated = argv;
    terminated.push_back(nullptr);
    std::FILE* in = testing::scratch_stream();
    std::FILE* out = testing::scratch_stream();
    std::fputs(input.c_str(), in);
    std::rewind(in);
    // The count comes from the array without its end. A null argument in last place is therefore
    // counted, and `run` can tell it from the null pointer that closes the array.
    const exit_status status =
        run(static_cast<int>(argv.size()), terminated.data(), kind, {in, out});
    std::string printed = contents(out);
    std::fclose(in);
    std::fclose(out);
    const std::string banner_start = "quandrel " QUANDREL_PROJECT_VERSION ", running on ";
    const std::size_t banner_end = printed.find(". ", banner_start.size()) + 2;
    return {printed.substr(banner_end), status};
}

// In a console of its own, -c and -o do as in a shared one, and then wait.
TEST(OwnConsoleOptions, CheckAndCopyDoAsInASharedConsoleThenWait) {
    struct option_case {
        const char* option;
        const char* copy;  // the copy's name after -o, or null
    };
    // -c is given without a patch here; the drop cases cover it with one.
    const option_case cases[] = {{"-c", nullptr}, {"-o", "copy.smc"}};
    for (const option_case& c : cases) {
        SCOPED_TRACE(c.option);
        testing::temp_dir dir;
        const std::string path = dir.file("rom.sfc");
        testing::write_file(path, testing::make_image({}));
        std::vector<std::string> words{"quandrel", path, c.option};
        if (c.copy != nullptr) words.push_back(dir.file(c.copy));
        // Filled only after the last word is in, so that the pointers stay valid for both runs.
        std::vector<const char*> argv;
        for (const std::string& word : words) argv.push_back(word.c_str());

        // The shared run sets the standard: its text and status are what the own console is
        // compared with below. It needs no input, as it does not wait.
        const argv_run shared = run_argv_in_process(argv, console_kind::shared, "");
        // Clears away what the first run may have written, so that the second finds the folder as
        // the first did. After -c there is no such file, and removing a missing one is not an
        // error.
        std::filesystem::remove(testing::utf8_path(dir.file("copy.smc")));
        const argv_run own = run_argv_in_process(argv, console_kind::own, "\n");

        // Two usage errors would also match each other, so both options must first be shown to
        // have been understood.
        EXPECT_EQ(shared.printed.find(usage), std::string::npos) << shared.printed;
        EXPECT_NE(shared.status, exit_status::usage_error);
        // The two texts may differ by the closing lines alone. Both runs use the same paths, so
        // any path printed is the same in each.
        EXPECT_EQ(own.printed, shared.printed + nothing_written_press_enter);
        EXPECT_EQ(own.status, shared.status);
    }
}

// A title that is not valid text reaches the program as a null argument: -t
// writes nothing and says why; after -o, also -p's, it names no copy.
TEST(CommandLineTitle, ThatIsNotTextWritesNothing) {
    struct null_case {
        // What stands between the image's path and the null argument.
        std::vector<const char*> before_null;
        std::string output;
        exit_status status;
    };
    const std::string not_text = "\nthe name is not valid text; nothing was written. ";
    // The third case names a patch that the test does not create, yet the expected text speaks
    // only of the name: the unusable name has to be found before a missing patch is reported.
    const null_case cases[] = {
        {{"-t"}, expected::title_not_text, exit_status::failure},
        {{"-o"}, not_text, exit_status::failure},
        {{"-p", "hack.bps", "-o"}, not_text, exit_status::failure},
    };
    for (const null_case& c : cases) {
        SCOPED_TRACE(c.before_null.front());
        testing::temp_dir dir;
        const std::string path = dir.file("rom.sfc");
        const testing::bytes before = testing::make_image({});
        testing::write_file(path, before);
        std::vector<const char*> argv{"quandrel", path.c_str()};
        argv.insert(argv.end(), c.before_null.begin(), c.before_null.end());
        // This null is an argument, not the end of the array. For "-t" the run gets four: the
        // program's name, the path, the option and the null; the helper adds the end behind it.
        argv.push_back(nullptr);
        // A shared console, so the expected text has no closing lines and no input is needed.
        const argv_run result = run_argv_in_process(argv, console_kind::shared, "");
        EXPECT_EQ(result.printed, c.output);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(testing::read_file(path), before);
        std::set<std::string> names;
        for (const auto& entry :
             std::filesystem::directory_iterator(testing::utf8_path(dir.path()))) {
            names.insert(entry.path().filename().string());
        }
        // Only the image may be there: no copy was made under some name put in place of the one
        // that could not be read.
        EXPECT_EQ(names, std::set<std::string>{"rom.sfc"});
    }
}

}  // namespace
}  // namespace quandrel::console
