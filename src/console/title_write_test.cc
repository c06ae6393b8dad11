// The failure paths of the open and of a title write, with the system's
// own call made to fail: each prints its message, ends with status 1 and
// leaves the file as it was.
#include "console/title_write.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "console/command_line.h"
#include "console/console_input.h"
#include "console/console_output.h"
#include "console/surroundings.h"
#include "rom/platform_file.h"
#include "testing/expected_texts.h"
#include "testing/file_calls_guard.h"
#include "testing/test_image.h"

namespace quandrel::console {
namespace {

using platform::file_calls;
using platform::file_handle;

const file_calls& real() { return platform::system_file_calls(); }

// How many more times a call that fails "once" still fails, and how many
// calls a fault that depends on the count has seen; both start afresh with
// each test.
int failures_left = 0;
int calls_seen = 0;
bool fail_now() {
    if (failures_left <= 0) return false;
    --failures_left;
    return true;
}

constexpr std::size_t partial_write_size = 10;

file_calls with_open_failing() {
    file_calls calls = real();
    calls.open_exclusive = [](const char*, file_handle, file_handle*) { return false; };
    return calls;
}
file_calls with_size_failing() {
    file_calls calls = real();
    calls.size = [](file_handle) -> std::int64_t { return -1; };
    return calls;
}
file_calls with_read_failing() {
    file_calls calls = real();
    calls.read_at = [](file_handle, std::int64_t, unsigned char*, std::size_t) -> std::int64_t {
        return -1;
    };
    return calls;
}
file_calls with_reads_failing_after_the_open() {
    file_calls calls = real();
    // The open reads the signature; every later read fails.
    calls.read_at = [](file_handle file, std::int64_t offset, unsigned char* buffer,
                       std::size_t size) -> std::int64_t {
        return calls_seen++ == 0 ? real().read_at(file, offset, buffer, size) : -1;
    };
    return calls;
}
file_calls with_write_failing() {
    file_calls calls = real();
    calls.write_at = [](file_handle, std::int64_t, const unsigned char*,
                        std::size_t) -> std::int64_t { return -1; };
    return calls;
}
file_calls with_write_partial_then_failing() {
    file_calls calls = real();
    // Ten bytes really reach the file, then the next write fails; the
    // put-back that follows is let through.
    calls.write_at = [](file_handle file, std::int64_t offset, const unsigned char* bytes,
                        std::size_t size) -> std::int64_t {
        switch (calls_seen++ % 3) {
            case 0:
                return real().write_at(file, offset, bytes, std::min(size, partial_write_size));
            case 1:
                return -1;
            default:
                return real().write_at(file, offset, bytes, size);
        }
    };
    return calls;
}
file_calls with_write_writing_nothing() {
    file_calls calls = real();
    calls.write_at = [](file_handle file, std::int64_t offset, const unsigned char* bytes,
                        std::size_t size) -> std::int64_t {
        return fail_now() ? 0 : real().write_at(file, offset, bytes, size);
    };
    return calls;
}
file_calls with_file_shrinking_after_the_check() {
    file_calls calls = real();
    // The first look finds the whole file; by the write it is empty.
    calls.size = [](file_handle file) -> std::int64_t {
        return calls_seen++ == 0 ? real().size(file) : 0;
    };
    return calls;
}
file_calls with_sync_failing_once() {
    file_calls calls = real();
    calls.sync = [](file_handle file) { return !fail_now() && real().sync(file); };
    return calls;
}
file_calls with_sync_failing() {
    file_calls calls = real();
    calls.sync = [](file_handle) { return false; };
    return calls;
}
file_calls with_close_failing_once() {
    file_calls calls = real();
    // The handle is released all the same, as the systems do.
    calls.close = [](file_handle file) { return real().close(file) && !fail_now(); };
    return calls;
}
file_calls with_close_failing() {
    file_calls calls = real();
    calls.close = [](file_handle file) {
        real().close(file);
        return false;
    };
    return calls;
}
// The title's own write goes through; every later one (the put-back) fails.
std::int64_t first_write_only(file_handle file, std::int64_t offset, const unsigned char* bytes,
                              std::size_t size) {
    return calls_seen++ == 0 ? real().write_at(file, offset, bytes, size) : -1;
}
file_calls with_close_and_put_back_failing() {
    file_calls calls = with_close_failing();
    calls.write_at = first_write_only;
    return calls;
}
file_calls with_sync_and_put_back_failing() {
    file_calls calls = with_sync_failing();
    calls.write_at = first_write_only;
    return calls;
}
file_calls with_duplicate_failing() {
    file_calls calls = real();
    calls.duplicate = [](file_handle, file_handle*) { return false; };
    return calls;
}

using testing::expected::copying;
using testing::expected::open_failed;
using testing::expected::read_failed;
using testing::expected::too_small;
using testing::expected::write_failed;
using testing::expected::write_failed_new_title_may_remain;

struct fault_case {
    const char* name;
    file_calls (*calls)();
    std::string output;
    const char* option = "-t";
    // The title the file holds afterwards; null: the file is as it was.
    const char* title_left = nullptr;
};

void PrintTo(const fault_case& c, std::ostream* out) { *out << c.name; }

class InjectedFault : public ::testing::TestWithParam<fault_case> {
protected:
    void TearDown() override {
        failures_left = 0;
        calls_seen = 0;
    }
};

TEST_P(InjectedFault, PrintsItsMessageChangesNothingAndFails) {
    testing::temp_dir dir;
    const std::string path = dir.file("rom.sfc");
    const testing::bytes before = testing::make_image({.copier_header = true});
    testing::write_file(path, before);
    std::FILE* output = testing::scratch_stream();
    ASSERT_NE(output, nullptr);

    const file_calls calls = GetParam().calls();
    failures_left = 1;
    calls_seen = 0;
    exit_status status = exit_status::success;
    {
        console con(stdin, output);
        const testing::file_calls_guard faulty(calls);
        status = run_command_line(con, path.c_str(), GetParam().option, "FAULTY TITLE").status;
        con.output().flush();
    }
    const std::string printed = testing::contents(output);
    std::fclose(output);

    EXPECT_EQ(printed, GetParam().output);
    EXPECT_EQ(status, exit_status::failure);
    const char* left = GetParam().title_left;
    EXPECT_EQ(testing::read_file(path),
              left == nullptr
                  ? before
                  : testing::with_bytes_at(before, testing::expected::copier_headed_title, left));
}

INSTANTIATE_TEST_SUITE_P(
    Calls, InjectedFault,
    ::testing::Values(
        fault_case{"open", with_open_failing, open_failed},
        fault_case{"size", with_size_failing, read_failed},
        fault_case{"size_for_the_report", with_size_failing, read_failed, "-d"},
        fault_case{"reads_for_the_report", with_reads_failing_after_the_open, read_failed, "-d"},
        fault_case{"file_shrinks_before_the_write", with_file_shrinking_after_the_check,
                   copying + too_small},
        fault_case{"read_of_the_signature", with_read_failing, open_failed},
        fault_case{"read_of_the_old_title", with_reads_failing_after_the_open,
                   copying + read_failed},
        fault_case{"write", with_write_failing, copying + write_failed},
        fault_case{"partial_write_then_an_error", with_write_partial_then_failing,
                   copying + write_failed},
        fault_case{"write_of_nothing", with_write_writing_nothing, copying + write_failed},
        fault_case{"sync_once", with_sync_failing_once, copying + write_failed},
        fault_case{"sync_always", with_sync_failing, copying + write_failed},
        fault_case{"close_once", with_close_failing_once, copying + write_failed},
        fault_case{"close_always", with_close_failing, copying + write_failed},
        fault_case{"duplicate_for_the_close", with_duplicate_failing, copying + write_failed},
        // Nothing could be undone: the run says what may be in the file.
        fault_case{.name = "close_and_its_put_back",
                   .calls = with_close_and_put_back_failing,
                   .output = copying + write_failed_new_title_may_remain,
                   .title_left = "FAULTY TITLE         "},
        fault_case{.name = "sync_and_its_put_back",
                   .calls = with_sync_and_put_back_failing,
                   .output = copying + write_failed_new_title_may_remain,
                   .title_left = "FAULTY TITLE         "}),
    [](const auto& info) { return std::string(info.param.name); });

// A refused file's kind is named from whole reads only: when a read of the
// places a header may be fails, no kind line follows the refusal, even for
// a file whose first bytes tell a patch.
TEST(RefusedFile, NamesNoKindWhenAReadFails) {
    file_calls calls = real();
    calls.read_at = [](file_handle file, std::int64_t offset, unsigned char* buffer,
                       std::size_t size) -> std::int64_t {
        constexpr std::int64_t first_header_place = 0x7FC0;
        return offset >= first_header_place ? -1 : real().read_at(file, offset, buffer, size);
    };
    testing::temp_dir dir;
    const std::string path = dir.file("patch.sfc");
    testing::bytes patch(64 * testing::kib, 0);
    const std::string magic = "PATCH";
    std::copy(magic.begin(), magic.end(), patch.begin());
    testing::write_file(path, patch);
    std::FILE* output = testing::scratch_stream();
    ASSERT_NE(output, nullptr);
    exit_status status = exit_status::success;
    {
        console con(stdin, output);
        const testing::file_calls_guard failing(calls);
        status = run_command_line(con, path.c_str(), "-r", nullptr).status;
        con.output().flush();
    }
    const std::string printed = testing::contents(output);
    std::fclose(output);
    EXPECT_EQ(printed, testing::expected::not_game_image);
    EXPECT_EQ(status, exit_status::failure);
    EXPECT_EQ(testing::read_file(path), patch);
}

}  // namespace
}  // namespace quandrel::console
