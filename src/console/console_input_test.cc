// The console's line reader and what a failing console does to a run's
// exit status, in-process.
#include "console/console_input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "console/command_line.h"
#include "console/console_output.h"
#include "console/surroundings.h"
#include "rom/platform_file.h"
#include "testing/file_calls_guard.h"
#include "testing/test_image.h"

namespace quandrel::console {
namespace {

// Every line `input` holds, read with a limit of `limit` bytes; a cut line
// is marked with a '+' behind it.
std::vector<std::string> lines_of(const std::string& input, std::size_t limit) {
    std::FILE* stream = testing::scratch_stream();
    std::fwrite(input.data(), 1, input.size(), stream);
    std::rewind(stream);
    std::vector<char> buffer(limit);
    bool failed = false;
    std::vector<std::string> lines;
    while (const std::optional<typed_line> line =
               read_line_from(stream, buffer.data(), limit, failed)) {
        lines.push_back(std::string(line->text) + (line->cut ? "+" : ""));
    }
    std::fclose(stream);
    EXPECT_FALSE(failed);
    return lines;
}

TEST(LineReader, KeepsAtMostItsLimitAndDropsTheRest) {
    struct line_case {
        const char* name;
        std::string input;
        std::vector<std::string> lines;
    };
    const std::vector<line_case> cases{
        {"empty_input", "", {}},
        {"one_line", "rom.sfc\n", {"rom.sfc"}},
        {"last_line_without_break", "a\nb", {"a", "b"}},
        {"empty_lines", "\n\n", {"", ""}},
        {"crlf", "a\r\nb\r\n", {"a", "b"}},
        {"carriage_return_at_the_end_of_input", "exit\r", {"exit"}},
        {"carriage_return_inside_stays", "a\rb\n", {"a\rb"}},
        {"only_one_carriage_return_goes", "a\r\r\n", {"a\r"}},
        {"a_lone_carriage_return_is_an_empty_line", "\r\n\r", {"", ""}},
        {"zero_bytes_are_kept", std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
        {"exactly_the_limit", "12345678\nnext\n", {"12345678", "next"}},
        {"one_past_the_limit", "123456789\nnext\n", {"12345678+", "next"}},
        {"far_past_the_limit", std::string(1000, 'x') + "\nyes\n", {"xxxxxxxx+", "yes"}},
        {"cut_line_at_the_end_of_input", "123456789", {"12345678+"}},
        // The carriage return past the limit belongs to the dropped rest.
        {"cut_before_the_carriage_return", "12345678\r\n", {"12345678+"}},
    };
    for (const line_case& c : cases) {
        EXPECT_EQ(lines_of(c.input, 8), c.lines) << c.name;
    }
}

TEST(LineReader, AReadErrorEndsTheInputForGood) {
#if defined(_WIN32)
    GTEST_SKIP() << "a directory cannot be opened as a stream on Windows";
#else
    // Reading a directory fails with an error, not with the end.
    std::FILE* directory = std::fopen("/", "r");
    ASSERT_NE(directory, nullptr);
    std::array<char, 8> buffer{};
    bool failed = false;
    EXPECT_FALSE(read_line_from(directory, buffer.data(), buffer.size(), failed).has_value());
    EXPECT_TRUE(failed);
    EXPECT_FALSE(read_line_from(directory, buffer.data(), buffer.size(), failed).has_value());
    std::fclose(directory);
#endif
}

#if defined(__GLIBC__)
// A stream that gives `before`, then fails once with EIO, then would give
// `after`: a read error that does not last.
struct failing_once {
    std::string before;
    std::string after;
    bool failed = false;
    std::size_t given = 0;
};

std::FILE* failing_once_stream(failing_once& source) {
    cookie_io_functions_t functions{};
    functions.read = [](void* cookie, char* buffer, std::size_t size) -> ssize_t {
        failing_once& from = *static_cast<failing_once*>(cookie);
        const std::string& text = from.failed ? from.after : from.before;
        if (!from.failed && from.given == text.size()) {
            from.failed = true;
            from.given = 0;
            errno = EIO;
            return -1;
        }
        const std::size_t n = std::min(size, text.size() - from.given);
        text.copy(buffer, n, from.given);
        from.given += n;
        return static_cast<ssize_t>(n);
    };
    return ::fopencookie(&source, "r", functions);
}

// A read error that passes still ends the input for good; a read that fails
// halfway through a line ends it there, and what came before the failure is
// no answer, as its line was never ended.
TEST(LineReader, AFailedReadEndsTheInputForGood) {
    struct failure_case {
        const char* name;
        const char* before;              // given before the failure
        const char* after;               // what a read after it would give
        std::vector<std::string> lines;  // the answers taken
    };
    const failure_case cases[] = {
        {.name = "an_error_that_passes", .before = "first\n", .after = "yes\n", .lines = {"first"}},
        {.name = "a_line_cut_by_a_failed_read", .before = "ye", .after = "s\n", .lines = {}},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.name);
        failing_once source{c.before, c.after};
        std::FILE* stream = failing_once_stream(source);
        ASSERT_NE(stream, nullptr);
        std::array<char, 8> buffer{};
        bool failed = false;
        std::vector<std::string> taken;
        while (const std::optional<typed_line> line =
                   read_line_from(stream, buffer.data(), buffer.size(), failed)) {
            taken.emplace_back(line->text);
        }
        EXPECT_EQ(taken, c.lines);
        EXPECT_TRUE(failed);
        EXPECT_FALSE(read_line_from(stream, buffer.data(), buffer.size(), failed).has_value())
            << "a line after the failure was taken as an answer";
        std::fclose(stream);
    }
}
#endif

// Runs the whole program in-process on `input` and `output`.
exit_status run_on(std::vector<const char*> words, std::FILE* input, std::FILE* output) {
    return run(static_cast<int>(words.size()), words.data(), console_kind::shared, {input, output});
}

TEST(LostOutput, TurnsSuccessIntoFailureAndLeavesOtherStatuses) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows has no device that is always full";
#else
    testing::temp_dir dir;
    const std::string path = dir.file("rom.sfc");
    const testing::bytes before = testing::make_image({});
    testing::write_file(path, before);
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    std::FILE* no_input = testing::scratch_stream();

    EXPECT_EQ(run_on({"quandrel", path.c_str(), "-d"}, no_input, full), exit_status::failure);
    EXPECT_EQ(run_on({"quandrel", path.c_str()}, no_input, full), exit_status::usage_error);
    EXPECT_EQ(run_on({"quandrel", "--help"}, no_input, full), exit_status::failure);
    EXPECT_EQ(run_on({"quandrel"}, no_input, full), exit_status::failure);
    EXPECT_EQ(testing::read_file(path), before);
    // The job is still done: the title is written, and the run fails.
    EXPECT_EQ(run_on({"quandrel", path.c_str(), "-r"}, no_input, full), exit_status::failure);
    EXPECT_EQ(testing::read_file(path),
              testing::with_bytes_at(before, 0x7FC0, "SUPER MARIOWORLD     "));
    std::fclose(no_input);
    std::fclose(full);
#endif
}

TEST(FailedInput, EndsTheDialogueWithFailure) {
#if defined(_WIN32)
    GTEST_SKIP() << "a directory cannot be opened as a stream on Windows";
#else
    std::FILE* directory = std::fopen("/", "r");
    std::FILE* output = testing::scratch_stream();
    ASSERT_NE(directory, nullptr);
    EXPECT_EQ(run_on({"quandrel"}, directory, output), exit_status::failure);
    std::fclose(directory);
    // The failure is forgotten with the streams: a later run reads afresh.
    std::FILE* exit_typed = testing::scratch_stream();
    std::fputs("exit\n", exit_typed);
    std::rewind(exit_typed);
    EXPECT_EQ(run_on({"quandrel"}, exit_typed, output), exit_status::success);
    std::fclose(exit_typed);
    std::fclose(output);
#endif
}

#if defined(__GLIBC__)
// A "yes" that comes after a failed read confirms nothing: the title prompt's
// read failed, so the dialogue ends with nothing written.
TEST(FailedInput, NothingReadAfterTheFailureConfirmsAWrite) {
    testing::temp_dir dir;
    const std::string path = dir.file("rom.sfc");
    const testing::bytes before = testing::make_image({});
    testing::write_file(path, before);
    failing_once source{path + "\n", "yes\n"};
    std::FILE* input = failing_once_stream(source);
    std::FILE* output = testing::scratch_stream();
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(run_on({"quandrel"}, input, output), exit_status::failure);
    EXPECT_EQ(testing::read_file(path), before);
    std::fclose(input);
    std::fclose(output);
}
#endif

// A line longer than the tool keeps never reaches the open, whatever its
// first part names.
TEST(CutLine, IsNeverOpenedAsAPath) {
    static int opens;
    opens = 0;
    platform::file_calls counting = platform::system_file_calls();
    // A name is tried where it is first looked up.
    counting.resolve = [](const char* path, platform::file_handle* resolved) {
        ++opens;
        return platform::system_file_calls().resolve(path, resolved);
    };
    testing::temp_dir dir;
    const std::string path = dir.file("rom.sfc");
    testing::write_file(path, testing::make_image({}));
    std::FILE* input = testing::scratch_stream();
    const std::string overlong = path + std::string(line_limit, ' ') + "\nexit\n";
    std::fwrite(overlong.data(), 1, overlong.size(), input);
    std::rewind(input);
    std::FILE* output = testing::scratch_stream();

    const exit_status status = [&] {
        const testing::file_calls_guard counted(counting);
        return run_on({"quandrel"}, input, output);
    }();

    EXPECT_EQ(status, exit_status::success);
    EXPECT_EQ(opens, 0);
    std::fclose(input);

    // A line of just the limit is whole, and is tried.
    input = testing::scratch_stream();
    const std::string longest = std::string(line_limit, 'p') + "\nexit\n";
    std::fwrite(longest.data(), 1, longest.size(), input);
    std::rewind(input);
    {
        const testing::file_calls_guard counted(counting);
        run_on({"quandrel"}, input, output);
    }
    EXPECT_EQ(opens, 1);
    std::fclose(input);
    std::fclose(output);
}

}  // namespace
}  // namespace quandrel::console
