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

// Runs the whole program in-process on `input` and `output`.
exit_status run_on(std::vector<const char*> words, std::FILE* input, std::FILE* output) {
    return run(static_cast<int>(words.size()), words.data(), console_kind::shared, {input, output});
}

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
