// The console's output buffer, in-process, on a scratch file: what reaches
// the file, and what never does.
#include "console/console_output.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "testing/test_image.h"

namespace quandrel::console {
namespace {

using testing::contents;

TEST(ConsoleOutput, WritesWhatIsPrintedAndNothingDroppedOrLost) {
    struct output_case {
        const char* name;
        void (*steps)(console_output& output);
        std::string written;
        bool delivered;
    };
    const output_case cases[] = {
        {"printed", [](console_output& output) { output.print("abc"); }, "abc", true},
        // Far more than the buffer holds, in one piece.
        {"longer_than_the_buffer",
         [](console_output& output) { output.print(std::string(10000, 'x') + "end"); },
         std::string(10000, 'x') + "end", true},
        {"longer_than_the_room_left",
         [](console_output& output) {
             output.print("abc");
             output.print(std::string(10000, 'x'));
         },
         "abc" + std::string(10000, 'x'), true},
        {"formatted",
         [](console_output& output) { output.print_formatted("%s %lld $%x", "a", 12LL, 255u); },
         "a 12 $ff", true},
        // The rest of the program's own conversions, at their edges: a count
        // of none and of part of a text, a negative number, a zero-padded
        // width the digits fill or do not, and a percent sign.
        {"formatted_at_the_edges",
         [](console_output& output) {
             output.print_formatted("[%.*s][%.*s] %lld %02X %02X %x 100%%", 0, "abc", 2, "abc",
                                    -42LL, 10u, 0x1ABu, 0u);
         },
         "[][ab] -42 0A 1AB 0 100%", true},
        {"dropped_before_it_was_written",
         [](console_output& output) {
             output.print("banner");
             output.drop();
             output.print("after");
         },
         "after", true},
        {"lost",
         [](console_output& output) {
             output.print("shown");
             output.flush();
             output.mark_lost();
             output.print("never");
         },
         "shown", false},
    };
    for (const output_case& c : cases) {
        std::FILE* stream = testing::scratch_stream();
        ASSERT_NE(stream, nullptr);
        bool delivered = false;
        {
            console_output output(stream);
            c.steps(output);
            delivered = output.delivered();
        }
        EXPECT_EQ(delivered, c.delivered) << c.name;
        EXPECT_EQ(contents(stream), c.written) << c.name;
        std::fclose(stream);
    }
}

}  // namespace
}  // namespace quandrel::console
