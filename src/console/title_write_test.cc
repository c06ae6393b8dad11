// The failure paths of the open and of a title write, with the system's
// own call made to fail: each prints its message, ends with status 1 and
// leaves the file as it was.
#include "console/title_write.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "console/command_line.h"
#include "console/console_io.h"
#include "rom/platform_file.h"
#include "testing/test_image.h"

namespace quandrel::console {
namespace {

using platform::file_calls;
using platform::file_handle;

const file_calls& real() { return platform::system_file_calls(); }

// How many more times a call that fails "once" still fails.
int failures_left = 0;
bool fail_now() {
    if (failures_left <= 0) return false;
    --failures_left;
    return true;
}

constexpr std::size_t partial_write_size = 10;

file_calls with_open_failing() {
    file_calls calls = real();
    calls.open_exclusive = [](const char*, file_handle*) { return false; };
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
file_calls with_write_failing() {
    file_calls calls = real();
    calls.write_at = [](file_handle, std::int64_t, const unsigned char*,
                        std::size_t) -> std::int64_t { return -1; };
    return calls;
}
file_calls with_write_partial_once() {
    file_calls calls = real();
    // Ten bytes really reach the file before the write gives up.
    calls.write_at = [](file_handle file, std::int64_t offset, const unsigned char* bytes,
                        std::size_t size) -> std::int64_t {
        if (!fail_now()) return real().write_at(file, offset, bytes, size);
        return real().write_at(file, offset, bytes, std::min(size, partial_write_size));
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
file_calls with_duplicate_failing() {
    file_calls calls = real();
    calls.duplicate = [](file_handle, file_handle*) { return false; };
    return calls;
}

const std::string open_failed = "\ninvalid file name or file is busy. ";
const std::string copying = "\ncopying custom title into ROM...";
const std::string write_failed = "\nthe title could not be written. ";
const std::string too_small = "\nthe file is too small to hold a ROM header; nothing was written. ";

struct fault_case {
    const char* name;
    file_calls (*calls)();
    std::string output;
};

void PrintTo(const fault_case& c, std::ostream* out) { *out << c.name; }

class InjectedFault : public ::testing::TestWithParam<fault_case> {
protected:
    void TearDown() override {
        platform::active_file_calls = &real();
        failures_left = 0;
    }
};

TEST_P(InjectedFault, PrintsItsMessageChangesNothingAndFails) {
    testing::temp_dir dir;
    const std::string path = dir.file("rom.sfc");
    const testing::bytes before = testing::make_image({.copier_header = true});
    testing::write_file(path, before);
    std::FILE* output = std::tmpfile();
    ASSERT_NE(output, nullptr);
    use_console_streams(stdin, output);

    const file_calls calls = GetParam().calls();
    failures_left = 1;
    platform::active_file_calls = &calls;
    const exit_status status = run_command_line(path.c_str(), "-t", "FAULTY TITLE");
    platform::active_file_calls = &real();

    flush_output();
    std::rewind(output);
    std::string printed;
    for (int c = std::getc(output); c != EOF; c = std::getc(output)) {
        printed.push_back(static_cast<char>(c));
    }
    std::fclose(output);
    use_console_streams(stdin, stdout);

    EXPECT_EQ(printed, GetParam().output);
    EXPECT_EQ(status, exit_status::failure);
    EXPECT_EQ(testing::read_file(path), before);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, InjectedFault,
    ::testing::Values(
        fault_case{"open", with_open_failing, open_failed},
        fault_case{"size", with_size_failing, too_small},
        fault_case{"read_of_the_old_title", with_read_failing, copying + write_failed},
        fault_case{"write", with_write_failing, copying + write_failed},
        fault_case{"partial_write", with_write_partial_once, copying + write_failed},
        fault_case{"sync_once", with_sync_failing_once, copying + write_failed},
        fault_case{"sync_always", with_sync_failing, copying + write_failed},
        fault_case{"close_once", with_close_failing_once, copying + write_failed},
        fault_case{"close_always", with_close_failing, copying + write_failed},
        fault_case{"duplicate_for_the_close", with_duplicate_failing, copying + write_failed}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quandrel::console
