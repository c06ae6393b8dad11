// The console's output buffer, in-process, on a scratch file: what reaches
// the file, and what never does.
#include "console/console_output.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "console/surroundings.h"
#include "testing/test_image.h"

namespace quandrel::console {
namespace {

std::string contents(std::FILE* stream) {
    std::rewind(stream);
    std::string text;
    for (int c = std::getc(stream); c != EOF; c = std::getc(stream)) {
        text.push_back(static_cast<char>(c));
    }
    return text;
}

TEST(ConsoleOutput, WritesWhatIsPrintedAndNothingDroppedOrLost) {
    struct output_case {
        const char* name;
        void (*steps)();
        std::string written;
        bool delivered;
    };
    const output_case cases[] = {
        {"printed", [] { print("abc"); }, "abc", true},
        // Far more than the buffer holds, in one piece.
        {"longer_than_the_buffer", [] { print(std::string(10000, 'x') + "end"); },
         std::string(10000, 'x') + "end", true},
        {"longer_than_the_room_left",
         [] {
             print("abc");
             print(std::string(10000, 'x'));
         },
         "abc" + std::string(10000, 'x'), true},
        {"formatted", [] { print_formatted("%s %lld $%x", "a", 12LL, 255u); }, "a 12 $ff", true},
        {"dropped_before_it_was_written",
         [] {
             print("banner");
             drop_output();
             print("after");
         },
         "after", true},
        {"lost",
         [] {
             print("shown");
             flush_output();
             mark_output_lost();
             print("never");
         },
         "shown", false},
    };
    for (const output_case& c : cases) {
        std::FILE* stream = testing::scratch_stream();
        ASSERT_NE(stream, nullptr);
        use_console_streams(stdin, stream);
        c.steps();
        const bool delivered = output_delivered();
        use_console_streams(stdin, stdout);
        EXPECT_EQ(delivered, c.delivered) << c.name;
        EXPECT_EQ(contents(stream), c.written) << c.name;
        std::fclose(stream);
    }
}

}  // namespace
}  // namespace quandrel::console
