// Records each test that skipped, with its reason, in the file that
// QUANDREL_SKIP_RECORD names: ctest shows a skipped test's output nowhere,
// so the build's CTestCustom.cmake prints this file after the run
// (cmake/print-skip-reasons) and empties it before the next.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#ifndef QUANDREL_SKIP_RECORD
#error "QUANDREL_SKIP_RECORD must name the file of skipped tests"
#endif

namespace quandrel::testing {
namespace {

class skip_recorder : public ::testing::EmptyTestEventListener {
public:
    void OnTestPartResult(const ::testing::TestPartResult& part) override {
        if (part.skipped()) reason_ = part.message();
    }

    void OnTestEnd(const ::testing::TestInfo& test) override {
        if (test.result()->Skipped()) {
            std::string line = std::string(test.test_suite_name()) + "." + test.name() + ": " +
                               (reason_.empty() ? "(no reason given)" : reason_);
            std::replace(line.begin(), line.end(), '\n', ' ');
            line += '\n';
            // One short append a test: tests that run at once do not mix
            // their lines.
            if (std::FILE* record = std::fopen(QUANDREL_SKIP_RECORD, "a")) {
                std::fputs(line.c_str(), record);
                std::fclose(record);
            }
        }
        reason_.clear();
    }

private:
    std::string reason_;
};

const bool recorder_added = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new skip_recorder);
    return true;
}();

}  // namespace
}  // namespace quandrel::testing
