/*
 * Runs without_paste_marks over a table of typed lines and the paths they must give, including
 * quotes that have no partner and input that leaves nothing.
 */
#include "console/typed_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quandrel::console {
namespace {

TEST(PasteMarks, GoFromAroundAPathAndNothingElseChanges) {
    struct paste_case {
        std::string typed;
        std::string path;
    };
    // Blanks go first, then one pair of quotes: `" rom.sfc "` keeps its inner blanks, and a lone
    // quote is too short to be a pair.
    const std::vector<paste_case> cases{
        {"rom.sfc", "rom.sfc"},
        {"\"C:\\hacks\\rom.sfc\"", "C:\\hacks\\rom.sfc"},
        {"'/home/me/rom.sfc' ", "/home/me/rom.sfc"},
        {" \t rom.sfc \t", "rom.sfc"},
        {"  \"rom.sfc\"  ", "rom.sfc"},
        {"\" rom.sfc \"", " rom.sfc "},
        {"\"\"rom.sfc\"\"", "\"rom.sfc\""},
        {"\"rom.sfc", "\"rom.sfc"},
        {"rom.sfc'", "rom.sfc'"},
        {"\"rom.sfc'", "\"rom.sfc'"},
        {"'it''s.sfc'", "it''s.sfc"},
        {"my\\ rom.sfc", "my\\ rom.sfc"},  // no unescaping
        {"\"\"", ""},
        {"\"", "\""},
        {"   ", ""},
        {"", ""},
    };
    for (const paste_case& c : cases) {
        EXPECT_EQ(without_paste_marks(c.typed), c.path) << "typed: [" << c.typed << "]";
    }
}

}  // namespace
}  // namespace quandrel::console
