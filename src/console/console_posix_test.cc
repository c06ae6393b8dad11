// What only a POSIX system's streams (and glibc's own streams) can do to
// the console: a read that fails, a device that is always full, a stream
// that notes what was shown when it is read. In-process; built for POSIX
// systems alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "console/command_line.h"
#include "console/console_input.h"
#include "console/title_write.h"
#include "rom/platform_file.h"
#include "testing/expected_texts.h"
#include "testing/file_calls_guard.h"
#include "testing/test_image.h"

namespace quandrel::console {
namespace {

using platform::file_calls;
using platform::file_handle;
using testing::contents;
namespace expected = testing::expected;

const file_calls& real() { return platform::system_file_calls(); }

// Runs the whole program in-process on `input` and `output`.
exit_status run_on(std::vector<const char*> words, std::FILE* input, std::FILE* output) {
    return run(static_cast<int>(words.size()), words.data(), console_kind::shared, {input, output});
}

TEST(LineReader, AReadErrorEndsTheInputForGood) {
    // Reading a directory fails with an error, not with the end.
    std::FILE* directory = std::fopen("/", "r");
    ASSERT_NE(directory, nullptr);
    std::array<char, 8> buffer{};
    bool failed = false;
    EXPECT_FALSE(read_line_from(directory, buffer.data(), buffer.size(), failed).has_value());
    EXPECT_TRUE(failed);
    EXPECT_FALSE(read_line_from(directory, buffer.data(), buffer.size(), failed).has_value());
    std::fclose(directory);
}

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

TEST(LostOutput, TurnsSuccessIntoFailureAndLeavesOtherStatuses) {
    testing::temp_dir dir;
    const std::string path = dir.file("rom.sfc");
    const testing::bytes before = testing::make_image({});
    testing::write_file(path, before);
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    std::FILE* no_input = testing::scratch_stream();

    EXPECT_EQ(run_on({"quandrel", path.c_str(), "-d"}, no_input, full), exit_status::failure);
    // Findings the reader never saw are no findings shown.
    EXPECT_EQ(run_on({"quandrel", path.c_str(), "-c"}, no_input, full), exit_status::failure);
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
}

TEST(FailedInput, EndsTheDialogueWithFailure) {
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
}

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

// The window's last words are on the screen before the wait for Enter
// begins, not only once the run ends.
std::string shown_at_the_wait;
std::FILE* waiting_output = nullptr;

TEST(OwnConsoleOutcome, IsShownBeforeTheWait) {
    testing::temp_dir dir;
    const std::string path = dir.file("rom.sfc");
    testing::write_file(path, testing::make_image({}));
    waiting_output = testing::scratch_stream();
    ASSERT_NE(waiting_output, nullptr);
    cookie_io_functions_t functions{};
    // The only read is the wait for Enter: it notes what was shown by then.
    functions.read = [](void*, char* buffer, std::size_t) -> ssize_t {
        shown_at_the_wait = contents(waiting_output);
        buffer[0] = '\n';
        return 1;
    };
    std::FILE* input = ::fopencookie(nullptr, "r", functions);
    ASSERT_NE(input, nullptr);
    const std::vector<const char*> argv{"quandrel", path.c_str(), "-r", nullptr};
    run(3, argv.data(), console_kind::own, {input, waiting_output});
    std::fclose(input);
    std::fclose(waiting_output);
    EXPECT_TRUE(shown_at_the_wait.ends_with(expected::written_press_enter)) << shown_at_the_wait;
}

// What the console shows by the time the write starts: the announcement,
// so that a run that dies in the write has said what it was doing. The
// output the run writes to, which the write looks at.
std::string shown_at_the_write;
std::FILE* output_of_the_run = nullptr;

TEST(TitleWrite, AnnouncesTheWriteBeforeItStarts) {
    testing::temp_dir dir;
    const std::string path = dir.file("rom.sfc");
    testing::write_file(path, testing::make_image({}));
    std::FILE* output = testing::scratch_stream();
    ASSERT_NE(output, nullptr);
    console con(stdin, output);
    file_calls calls = real();
    calls.write_at = [](file_handle file, std::int64_t offset, const unsigned char* bytes,
                        std::size_t size) -> std::int64_t {
        // What has reached the output file itself, past any buffer.
        std::array<char, 256> shown{};
        const ssize_t got = ::pread(::fileno(output_of_the_run), shown.data(), shown.size(), 0);
        shown_at_the_write.assign(shown.data(), got > 0 ? static_cast<std::size_t>(got) : 0);
        return real().write_at(file, offset, bytes, size);
    };
    output_of_the_run = output;
    exit_status status = exit_status::success;
    {
        const testing::file_calls_guard announced(calls);
        status = run_command_line(con, path.c_str(), "-r", nullptr).status;
    }
    std::fclose(output);

    EXPECT_EQ(status, exit_status::success);
    EXPECT_EQ(shown_at_the_write, "\nrestoring original title...");
}

}  // namespace
}  // namespace quandrel::console
