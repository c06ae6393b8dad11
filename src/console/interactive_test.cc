// End-to-end: the dialogue of the built executable, driven through its
// standard input, and once on a terminal.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testing/expected_texts.h"
#include "testing/test_image.h"
#include "testing/tool_run.h"

namespace quandrel::testing {
namespace {

using expected::confirm_restore;
using expected::confirm_title;
using expected::copying;
using expected::file_prompt;
using expected::goodbye;
using expected::not_game_image;
using expected::open_failed;
using expected::opened;
using expected::restoring;
using expected::title_prompt;
using expected::too_small;
using expected::until_title;

// A relative path of more than 254 bytes, through two directories.
const std::string long_directory(200, 'd');
// 200 + 1 + 100 + 4 = 305 bytes in all, while each of the two names stays below the 255 bytes that
// common file systems allow for one name.
const std::string long_path = long_directory + "/" + std::string(100, 'f') + ".sfc";

// One run of the dialogue: the files laid out beforehand, the bytes typed, and what must come of
// it. Many cases fill the leading fields by position, so a new field belongs at the end with a
// default; one put in the middle would shift their values.
struct dialogue_case {
    // Becomes the last part of the GoogleTest name, so it may hold only letters, digits and
    // underscores and must be unique within its suite.
    const char* name;
    // The whole of standard input, one line for each prompt. Where it stops early, the tool meets
    // the end of its input at the next prompt.
    std::string input;
    std::string output;  // expected after the banner
    // Cancelling, leaving with "exit" and running out of input all end with 0; the confirmed write
    // that fails ends with 1.
    int status;
    // Given as the full 21 bytes of the title field, padded with spaces. The bytes are laid over
    // the old image as they stand, so a shorter string would leave the tail of the old title in
    // the expected file.
    std::optional<std::string> title_written;  // nothing: the file is left as it was
    // Relative to the case's temporary directory, which is also where the tool runs, so the input
    // can name the file in the same way. It may lead through directories of its own.
    std::string image_path = "rom.sfc";
    // With 0x7FC0 + 20 the file holds 20 of the 21 title bytes: enough to be taken for the game,
    // one byte too few for the write.
    std::size_t length = 0;           // cut the image to this length; 0 leaves it whole
    // Shows which of two similar names was opened: its title differs from the main image's, and a
    // write that went to the wrong file would change it.
    std::string also_present{};       // another image beside it, which must stay as it is
    std::string directory_present{};  // a directory made beside it
    // The case names files that only POSIX systems allow (quotes in them, a
    // blank at the end, which Windows drops from every name it is given).
    bool posix_names = false;
    // Built without the game's signature, so the tool refuses it straight after the open and
    // returns to the file prompt.
    bool other_game = false;     // the image is one of another game
    // Replaces the image's bytes entirely, so `other_game` has no effect together with it.
    bool ips_patch = false;      // the file is an IPS patch instead
    std::string link_present{};  // a symbolic link to nothing made beside it
};

// Names the case, not its bytes, in test reports.
void PrintTo(const dialogue_case& c, std::ostream* out) { *out << c.name; }

// Needs no state of its own: each case builds its files in a fresh temporary directory inside the
// test body.
class Dialogue : public ::testing::TestWithParam<dialogue_case> {};

// Lays out the case's files, runs the tool once with the whole input ready, then compares the
// output, the exit status and the bytes left on disk. Checking the files as well as the text
// catches a write that was announced but not made, and one that was made without being announced.
TEST_P(Dialogue, AnswersLeadToTheExpectedEnd) {
    const dialogue_case& c = GetParam();
    // Comes before any file is made, since creating such a name could itself fail there.
    if (c.posix_names && tool_runs_on_emulated_system()) {
        GTEST_SKIP() << "Windows allows no such file name";
    }
    temp_dir dir;
    // Goes through a UTF-8 path rather than a plain string, so that the Japanese names come out
    // right whatever the system's own narrow encoding is.
    const std::filesystem::path path = utf8_path(dir.file(c.image_path));
    // Needed for the long path, whose file lies in a subdirectory. For a plain name the parent is
    // the temporary directory itself, and an existing directory is no error here.
    std::filesystem::create_directories(path.parent_path());
    const std::u8string path_text = path.u8string();
    const std::string image_file(path_text.begin(), path_text.end());
    // Kept for the whole test: it is what gets written to disk and also the base of what is
    // expected there afterwards.
    bytes before = make_image({.game_signature = !c.other_game});
    // 100 bytes that open with the five-byte signature of an IPS patch and are zero after it:
    // enough for the tool to name the kind.
    if (c.ips_patch) before = with_bytes_at(bytes(100, 0), 0, "PATCH");
    // Cuts the bytes before they are placed, so the expected file is equally short and a failed
    // write must not have lengthened it.
    if (c.length != 0) before.resize(c.length);
    place(image_file, placed::file, before);
    const bytes other = make_image({.title = "THE OTHER IMAGE      "});
    if (!c.also_present.empty()) place(dir.file(c.also_present), placed::file, other);
    // The target "nowhere" is never created, so the link's name exists while opening it fails.
    if (!c.link_present.empty()) {
        std::filesystem::create_symlink("nowhere", utf8_path(dir.file(c.link_present)));
    }
    if (!c.directory_present.empty()) place(dir.file(c.directory_present), placed::directory);

    // No arguments start the dialogue. The working directory is the temporary one, so names such
    // as rom.sfc resolve to this case's files.
    const tool_result result = run_tool({}, {.input = c.input, .directory = dir.path()});

    // Checked first: after a timeout the mismatches below are only consequences of it.
    EXPECT_FALSE(result.timed_out);
    // An exact comparison, so an extra or missing prompt fails too. Piped input is not echoed,
    // which is why prompts follow one another in the expected text with no answers between them.
    EXPECT_EQ(result.output, expected_banner() + c.output);
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(result.status, c.status);
    // Only the title bytes may differ, so any stray change elsewhere in the image, or in its
    // length, fails the comparison. A case without a title expects the file byte for byte as it
    // was placed.
    const bytes expected =
        c.title_written ? with_bytes_at(before, header_base_of({}), *c.title_written) : before;
    EXPECT_EQ(read_file(image_file), expected);
    // The tool may read this second image, as when it is opened after a refusal, but no case
    // writes to it.
    if (!c.also_present.empty()) {
        EXPECT_EQ(read_file(dir.file(c.also_present)), other);
    }
}

// The ways through the dialogue: leaving at either prompt, asking again after a failed open, and
// both kinds of title, each confirmed and cancelled. A cancelled write ends without the goodbye
// text, which belongs to "exit" and to input that ends at the file prompt. "Yes" cancels because
// the answer must match "yes" exactly.
INSTANTIATE_TEST_SUITE_P(
    StateTable, Dialogue,
    ::testing::Values(
        dialogue_case{"exit_at_the_file_prompt", "exit\n", file_prompt + goodbye, 0, std::nullopt},
        dialogue_case{"a_file_that_does_not_open_asks_again", "missing.sfc\nexit\n",
                      file_prompt + open_failed + file_prompt + goodbye, 0, std::nullopt},
        dialogue_case{"exit_at_the_title_prompt", "rom.sfc\nexit\n", until_title + goodbye, 0,
                      std::nullopt},
        dialogue_case{"restore_confirmed", "rom.sfc\nrestore\nyes\n",
                      until_title + confirm_restore + restoring, 0, "SUPER MARIOWORLD     "},
        dialogue_case{"custom_title_confirmed", "rom.sfc\nMy Hack\nyes\n",
                      until_title + confirm_title + copying, 0, "My Hack              "},
        dialogue_case{"restore_cancelled", "rom.sfc\nrestore\nno\n", until_title + confirm_restore,
                      0, std::nullopt},
        dialogue_case{"custom_title_cancelled_by_a_capital", "rom.sfc\nMy Hack\nYes\n",
                      until_title + confirm_title, 0, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// How exactly answers are matched, and what becomes of unusual ones. A title keeps at most 20
// bytes and the 21st stays a space, so 26 letters end at T; an empty answer is a title of 21
// spaces. The path with a zero byte passes its length, 18, because a string built from the literal
// alone would stop at that byte. After a refused image, "restore" and "yes" are read as file
// names, fail to open, and the ended input then brings the goodbye.
INSTANTIATE_TEST_SUITE_P(
    Answers, Dialogue,
    ::testing::Values(
        dialogue_case{"exit_with_a_capital_is_a_file_name", "Exit\nexit\n",
                      file_prompt + open_failed + file_prompt + goodbye, 0, std::nullopt},
        dialogue_case{"exit_without_a_line_break", "exit", file_prompt + goodbye, 0, std::nullopt},
        dialogue_case{"empty_file_name", "\nexit\n",
                      file_prompt + open_failed + file_prompt + goodbye, 0, std::nullopt},
        // Cut at the zero byte, the path would name another file: rom.sfc.
        dialogue_case{"a_path_with_a_zero_byte_opens_nothing",
                      std::string("rom.sfc\0.bak\nexit\n", 18),
                      file_prompt + open_failed + file_prompt + goodbye, 0, std::nullopt},
        dialogue_case{"empty_title_confirmed", "rom.sfc\n\nyes\n",
                      until_title + confirm_title + copying, 0, std::string(21, ' ')},
        dialogue_case{"long_title_keeps_twenty_bytes", "rom.sfc\nABCDEFGHIJKLMNOPQRSTUVWXYZ\nyes\n",
                      until_title + confirm_title + copying, 0, "ABCDEFGHIJKLMNOPQRST "},
        dialogue_case{"restore_with_a_capital_is_a_title", "rom.sfc\nRestore\nyes\n",
                      until_title + confirm_title + copying, 0, "Restore              "},
        dialogue_case{"restore_with_a_trailing_space_is_a_title", "rom.sfc\nrestore \nyes\n",
                      until_title + confirm_title + copying, 0, "restore              "},
        dialogue_case{"exit_at_a_confirmation_cancels_silently", "rom.sfc\nrestore\nexit\n",
                      until_title + confirm_restore, 0, std::nullopt},
        // Refused right after the open: the prompt asks for another file.
        dialogue_case{.name = "another_game_is_refused_and_another_file_asked_for",
                      .input = "rom.sfc\nrestore\nyes\n",
                      .output = file_prompt + not_game_image + expected::other_game_kind() + "\n" +
                                file_prompt + open_failed + file_prompt + open_failed +
                                file_prompt + goodbye,
                      .status = 0,
                      .title_written = std::nullopt,
                      .other_game = true},
        dialogue_case{.name = "a_patch_is_refused_with_its_kind_on_a_line_of_its_own",
                      .input = "rom.sfc\nexit\n",
                      .output = file_prompt + not_game_image + "\nFile Kind: an IPS patch\n" +
                                file_prompt + goodbye,
                      .status = 0,
                      .title_written = std::nullopt,
                      .ips_patch = true},
        dialogue_case{.name = "after_another_game_an_image_of_the_game_opens",
                      .input = "other.sfc\nrom.sfc\nexit\n",
                      .output = file_prompt + not_game_image + expected::other_game_kind() + "\n" +
                                file_prompt + opened + title_prompt + goodbye,
                      .status = 0,
                      .title_written = std::nullopt,
                      .image_path = "other.sfc",
                      .also_present = "rom.sfc",
                      .other_game = true},
        dialogue_case{"confirmed_write_into_a_file_too_short", "rom.sfc\nrestore\nyes\n",
                      until_title + confirm_restore + too_small, 1, std::nullopt, "rom.sfc",
                      0x7FC0 + 20}),
    [](const auto& info) { return std::string(info.param.name); });

// What pasting a path adds around it: Explorer's "Copy as path" and a drag
// into a console window put it in double quotes, a Linux terminal in
// single quotes with a space behind.
INSTANTIATE_TEST_SUITE_P(
    PastedPaths, Dialogue,
    ::testing::Values(
        dialogue_case{"double_quoted", "\"rom.sfc\"\nrestore\nyes\n",
                      until_title + confirm_restore + restoring, 0, "SUPER MARIOWORLD     "},
        dialogue_case{"single_quoted_with_a_trailing_space", "'rom.sfc' \nrestore\nyes\n",
                      until_title + confirm_restore + restoring, 0, "SUPER MARIOWORLD     "},
        dialogue_case{"blanks_around", " \t rom.sfc\t \nexit\n", until_title + goodbye, 0,
                      std::nullopt},
        dialogue_case{"blanks_around_a_quoted_path", "  \"rom.sfc\"  \nexit\n",
                      until_title + goodbye, 0, std::nullopt},
        dialogue_case{"unmatched_quote", "\"rom.sfc\nexit\n",
                      file_prompt + open_failed + file_prompt + goodbye, 0, std::nullopt},
        dialogue_case{"mixed_quotes", "\"rom.sfc'\nexit\n",
                      file_prompt + open_failed + file_prompt + goodbye, 0, std::nullopt},
        dialogue_case{"only_one_pair_of_quotes_goes", "\"\"rom.sfc\"\"\nexit\n",
                      file_prompt + open_failed + file_prompt + goodbye, 0, std::nullopt},
        dialogue_case{"blanks_inside_the_quotes_stay", "\" rom.sfc \"\nexit\n",
                      file_prompt + open_failed + file_prompt + goodbye, 0, std::nullopt},
        dialogue_case{.name = "a_name_with_quotes_in_it_opens_as_typed",
                      .input = "\"rom.sfc\"\nrestore\nyes\n",
                      .output = until_title + confirm_restore + restoring,
                      .status = 0,
                      .title_written = "SUPER MARIOWORLD     ",
                      .image_path = "\"rom.sfc\"",
                      .also_present = "rom.sfc",
                      .posix_names = true},
        dialogue_case{.name = "a_name_with_blanks_in_it_opens_as_typed",
                      .input = "rom.sfc \nrestore\nyes\n",
                      .output = until_title + confirm_restore + restoring,
                      .status = 0,
                      .title_written = "SUPER MARIOWORLD     ",
                      .image_path = "rom.sfc ",
                      .also_present = "rom.sfc",
                      .posix_names = true},
        // What the name names exists, so it is not swapped for another file.
        dialogue_case{.name = "a_name_that_exists_but_does_not_open_is_not_unquoted",
                      .input = "\"rom.sfc\"\nexit\n",
                      .output = file_prompt + open_failed + file_prompt + goodbye,
                      .status = 0,
                      .title_written = std::nullopt,
                      .directory_present = "\"rom.sfc\"",
                      .posix_names = true},
        // "exit" ends the dialogue; with blanks around it, it is tried as a
        // name as typed, and never without them.
        dialogue_case{"a_file_named_exit_is_not_opened_through_blanks", " exit\nexit\n",
                      file_prompt + open_failed + file_prompt + goodbye, 0, std::nullopt, "exit"},
        // A link to nothing is a name that exists: it is not unquoted.
        dialogue_case{.name = "a_link_to_nothing_is_not_unquoted",
                      .input = "\"rom.sfc\"\nexit\n",
                      .output = file_prompt + open_failed + file_prompt + goodbye,
                      .status = 0,
                      .title_written = std::nullopt,
                      .posix_names = true,
                      .link_present = "\"rom.sfc\""},
        dialogue_case{"a_japanese_name_in_quotes",
                      "\"\xE3\x83\x9E\xE3\x83\xAA\xE3\x82\xAA.sfc\"\nrestore\nyes\n",
                      until_title + confirm_restore + restoring, 0, "SUPER MARIOWORLD     ",
                      "\xE3\x83\x9E\xE3\x83\xAA\xE3\x82\xAA.sfc"}),
    [](const auto& info) { return std::string(info.param.name); });

// Where lines stop and input runs out. Input that ends at the title prompt counts as an empty
// title, so the confirmation is still asked, and the missing answer to it cancels. In the
// long-line case 254 x's and "yes" form one line of 257 bytes: if its tail were left for the next
// read, it would confirm the write. A carriage return is dropped just before the line feed, but
// one inside a line becomes a byte of the title.
INSTANTIATE_TEST_SUITE_P(
    LinesAndEnds, Dialogue,
    ::testing::Values(
        dialogue_case{"no_input_at_all", "", file_prompt + goodbye, 0, std::nullopt},
        dialogue_case{"input_ends_after_a_failed_open", "missing.sfc\n",
                      file_prompt + open_failed + file_prompt + goodbye, 0, std::nullopt},
        dialogue_case{"input_ends_at_the_title_prompt", "rom.sfc\n", until_title + confirm_title, 0,
                      std::nullopt},
        dialogue_case{"input_ends_at_a_confirmation", "rom.sfc\nrestore\n",
                      until_title + confirm_restore, 0, std::nullopt},
        dialogue_case{"a_long_line_never_answers_the_next_prompt",
                      "rom.sfc\n" + std::string(254, 'x') + "yes\n", until_title + confirm_title, 0,
                      std::nullopt},
        dialogue_case{"a_long_title_line_keeps_its_first_twenty_bytes",
                      "rom.sfc\n" + std::string(300, 'L') + "\nyes\n",
                      until_title + confirm_title + copying, 0, std::string(20, 'L') + " "},
        dialogue_case{"a_long_path_opens_whole", long_path + "\nexit\n", until_title + goodbye, 0,
                      std::nullopt, long_path},
        dialogue_case{"a_japanese_path_opens",
                      "\xE3\x83\x9E\xE3\x83\xAA\xE3\x82\xAA.sfc\nrestore\nyes\n",
                      until_title + confirm_restore + restoring, 0, "SUPER MARIOWORLD     ",
                      "\xE3\x83\x9E\xE3\x83\xAA\xE3\x82\xAA.sfc"},
        dialogue_case{"crlf_line_breaks", "rom.sfc\r\nrestore\r\nyes\r\n",
                      until_title + confirm_restore + restoring, 0, "SUPER MARIOWORLD     "},
        dialogue_case{"a_carriage_return_inside_a_line_stays", "rom.sfc\r\nA\rB\r\nyes\r\n",
                      until_title + confirm_title + copying, 0, "A\rB                  "}),
    [](const auto& info) { return std::string(info.param.name); });

// Covers what the piped cases cannot: there all answers are ready from the start, while here each
// one is tied to the prompt it belongs to. One run takes in a failed open, a second file name, a
// custom title and its confirmation.
TEST(DialogueOnATerminal, EachPromptIsAnsweredAfterItAppears) {
    if (tool_runs_on_emulated_system()) {
        GTEST_SKIP() << "an emulated console redraws the terminal with escape sequences of "
                        "its own, so its bytes are not the program's";
    }
    // An empty string means that a terminal can be had; otherwise the text is the reason shown for
    // the skip.
    if (const std::string why = why_no_pseudo_terminal(); !why.empty()) GTEST_SKIP() << why;
    temp_dir dir;
    // The copier header in front moves the title further into the file, so this run also checks
    // that the write follows it there.
    const bytes before = make_image({.copier_header = true});
    write_file(dir.file("rom.sfc"), before);

    // Pairs of a prompt and the answer to it, in the order of the dialogue. The file prompt stands
    // twice because the first name opens nothing.
    const tool_result result = run_tool_on_terminal({{file_prompt, "missing.sfc"},
                                                     {file_prompt, "rom.sfc"},
                                                     {title_prompt, "Terminal Title"},
                                                     {confirm_title, "yes"}},
                                                    dir.path());

    EXPECT_FALSE(result.timed_out);
    // Holds the program's own text alone, with none of the typed answers in it.
    EXPECT_EQ(result.output, expected_banner() + file_prompt + open_failed + file_prompt + opened +
                                 title_prompt + confirm_title + copying);
    EXPECT_EQ(result.status, 0);
    // The title's place must be worked out with the same options the image was made with; the
    // default ones would point to where it lies without a copier header. "Terminal Title" is 14
    // bytes, so 7 spaces fill the field.
    EXPECT_EQ(
        read_file(dir.file("rom.sfc")),
        with_bytes_at(before, header_base_of({.copier_header = true}), "Terminal Title       "));
}

}  // namespace
}  // namespace quandrel::testing
