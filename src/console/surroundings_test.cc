// End-to-end: the built executable started in hostile surroundings (closed
// or failing standard streams, resource limits, locks of other programs,
// FIFOs, slow input). Whatever they do, the image changes only in its title
// field and only after a confirmed write, and a run that could not show or
// do its job does not end with 0.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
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
using expected::read_failed;
using expected::restoring;
using expected::title_prompt;
using expected::until_title;
using expected::write_failed;

using expected::copier_headed_title;
using expected::headerless_title;

// What else stands around the image while the tool runs.
enum class neighbour {
    none,
    flock_held,             // another program holds an flock on the image
    record_lock_held,       // ... a classic fcntl lock, as lockf takes
    first_byte_held,        // ... a classic fcntl lock on the file's first byte
    title_held,             // ... a classic fcntl lock on the title field alone
    ofd_lock_held,          // ... an open-file-description lock
    fifo_with_reader,       // the name is a FIFO that a process waits to read
    second_image_as_input,  // standard input reads another image of the game
};

// Whether the image begins with a copier header.
enum class image_header { none, copier };

struct surroundings_case {
    const char* name;
    // "IMAGE" stands for the image's name, "IMAGE_PATH" for its whole path.
    std::vector<std::string> arguments;
    tool_run_options run{};
    std::optional<std::string> output;  // after the banner; nothing: no output is seen
    int status;
    std::optional<std::string> title_written;  // nothing: the file is left as it was
    image_header header = image_header::none;
    neighbour around = neighbour::none;
    // When set, the input is `run.input`, this many 'L's, then `input_after`;
    // made only when the case runs.
    std::size_t long_line = 0;
    std::string input_after{};
    // What the run wrote over the image's first bytes before it knew (the
    // prompt, through a redirection the shell made).
    std::string written_at_start{};
};

void PrintTo(const surroundings_case& c, std::ostream* out) { *out << c.name; }

// A process blocked in opening a FIFO for reading, until a writer comes;
// ended with the test whatever happens in it.
struct fifo_reader_process {
    pid_t pid = -1;

    void start(const std::string& path) {
        pid = ::fork();
        if (pid != 0) return;
        // It must not keep the test's own output open after the test.
        const int null_device = ::open("/dev/null", O_WRONLY);
        ::dup2(null_device, STDOUT_FILENO);
        ::dup2(null_device, STDERR_FILENO);
        const int fd = ::open(path.c_str(), O_RDONLY);
        char byte = 0;
        while (fd >= 0 && ::read(fd, &byte, 1) > 0) {
        }
        ::_exit(0);
    }
    fifo_reader_process() = default;
    fifo_reader_process(const fifo_reader_process&) = delete;
    fifo_reader_process& operator=(const fifo_reader_process&) = delete;
    ~fifo_reader_process() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

lock_kind lock_of(neighbour around) {
    switch (around) {
        case neighbour::flock_held:
            return lock_kind::whole_file;
        case neighbour::record_lock_held:
            return lock_kind::records;
        case neighbour::first_byte_held:
            return lock_kind::first_byte;
        case neighbour::title_held:
            return lock_kind::title_field;
        default:
            return lock_kind::description;
    }
}

// Where the kernel has `process` wait, as /proc tells it: a process blocked
// in opening a FIFO waits in "wait_for_partner"; one that was let go, even
// if it has not run since, waits nowhere.
std::string waiting_in(pid_t process) {
    std::ifstream wchan("/proc/" + std::to_string(process) + "/wchan");
    std::string where;
    std::getline(wchan, where);
    return where;
}

constexpr const char* fifo_open_wait = "wait_for_partner";

// Until `process` is blocked in the open of its FIFO.
bool blocked_in_fifo_open(pid_t process) {
    for (int tries = 0; tries < 1000; ++tries) {
        if (waiting_in(process) == fifo_open_wait) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class Surroundings : public ::testing::TestWithParam<surroundings_case> {};

TEST_P(Surroundings, NeverHarmTheImageNorReportFailureAsSuccess) {
    const surroundings_case& c = GetParam();
    if (tool_runs_on_emulated_system()) {
        GTEST_SKIP() << "descriptors, limits, signals and POSIX locks of an emulated tool are "
                        "its emulator's";
    }
    if (c.run.unprivileged && ::geteuid() != 0) {
        GTEST_SKIP() << "only root can run the tool as another user";
    }
    if ((c.run.no_null_device || c.run.no_proc) &&
        (::geteuid() != 0 || tool_runs_through_a_runner())) {
        GTEST_SKIP() << "only root can give the tool a /dev of its own";
    }
    if (c.run.no_null_device || c.run.no_proc) {
        if (const std::string why = why_no_folder_of_its_own(); !why.empty()) GTEST_SKIP() << why;
    }
    if (c.run.old_kernel && tool_runs_through_a_runner()) {
        GTEST_SKIP() << "an emulator makes system calls of its own";
    }
    if (c.run.address_space_limit != 0 && tool_runs_through_a_runner()) {
        GTEST_SKIP() << "the emulator's own memory would count against the limit";
    }
    if ((c.run.failing_read != 0 || !c.run.injected.empty()) && tool_runs_through_a_runner()) {
        GTEST_SKIP() << "strace would see the emulator's reads, not the tool's";
    }
    if ((c.run.no_descriptors_left || c.run.descriptor_limit != 0) &&
        tool_runs_through_a_runner()) {
        GTEST_SKIP() << "the emulator opens files of its own";
    }
    // The tool is built as this test is.
    if (tool_is_sanitized && c.run.address_space_limit != 0) {
        GTEST_SKIP() << "AddressSanitizer's shadow memory needs more address space than any limit";
    }
    if (tool_is_sanitized && (c.run.no_descriptors_left || c.run.descriptor_limit != 0)) {
        GTEST_SKIP() << "a sanitized tool is linked dynamically and opens its libraries";
    }
    if (tool_is_sanitized && c.run.no_proc) {
        GTEST_SKIP() << "the sanitizers' runtime reads /proc";
    }
    temp_dir dir;
    const std::string path = dir.file("rom.sfc");
    const bytes before = make_image({.copier_header = c.header == image_header::copier});
    std::optional<file_holder> holder;
    fifo_reader_process fifo_reader;
    const std::string second_image = dir.file("other.sfc");
    switch (c.around) {
        case neighbour::second_image_as_input:
            place(path, placed::file, before);
            place(second_image, placed::file, before);
            break;
        case neighbour::fifo_with_reader:
            place(path, placed::fifo);
            fifo_reader.start(path);
            ASSERT_GT(fifo_reader.pid, 0);
            ASSERT_TRUE(blocked_in_fifo_open(fifo_reader.pid))
                << "the FIFO's reader never waited in its open";
            break;
        case neighbour::none:
            place(path, placed::file, before);
            break;
        case neighbour::flock_held:
        case neighbour::record_lock_held:
        case neighbour::first_byte_held:
        case neighbour::title_held:
        case neighbour::ofd_lock_held:
            place(path, placed::file, before);
            holder.emplace(path, lock_of(c.around));
            ASSERT_TRUE(holder->holds());
            break;
    }
    std::vector<std::string> arguments = c.arguments;
    for (std::string& argument : arguments) {
        if (argument == "IMAGE") argument = "rom.sfc";
        if (argument == "IMAGE_PATH") argument = path;
    }
    tool_run_options options = c.run;
    options.directory = dir.path();
    // "IMAGE" stands for the image's own path.
    if (options.output_path == "IMAGE") options.output_path = path;
    if (options.errors_path == "IMAGE") options.errors_path = path;
    if (options.input_path == "IMAGE") options.input_path = path;
    if (c.around == neighbour::second_image_as_input) options.input_path = second_image;
    if (c.long_line != 0) options.input += std::string(c.long_line, 'L') + c.input_after;

    const tool_result result = run_tool(arguments, options);
    holder.reset();

    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.output, c.output ? expected_banner() + *c.output : "");
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(result.status, c.status);
    if (c.run.input_delay_ms != 0) {
        // It waited for the input, and did not spin while it waited.
        EXPECT_LT(result.cpu_seconds, c.run.input_delay_ms / 2000.0) << "a busy wait";
    }
    if (c.run.output == output_end::full_pipe_read_late) {
        EXPECT_LT(result.cpu_seconds, 0.25) << "a busy wait for the output";
    }
    if (c.around == neighbour::fifo_with_reader) {
        // Opening the FIFO would have let its reader go on: from then on it
        // waits no longer in its open, whether or not it has run since.
        EXPECT_EQ(waiting_in(fifo_reader.pid), fifo_open_wait) << "the FIFO's reader was released";
        return;
    }
    const std::size_t title =
        c.header == image_header::copier ? copier_headed_title : headerless_title;
    const bytes expected =
        with_bytes_at(c.title_written ? with_bytes_at(before, title, *c.title_written) : before, 0,
                      c.written_at_start);
    EXPECT_EQ(read_file(path), expected);
    if (c.around == neighbour::second_image_as_input) {
        EXPECT_EQ(read_file(second_image), before) << "the image on standard input changed";
    }
}

const std::string& original = expected::original_title;

// The report of the image rom.sfc (made with no plan) under `path`.
std::string report_of(const std::string& path) {
    return "\nInformation about \"" + path +
           "\": \nROM 512 Byte Header: NO\nROM Size: 2 Mbits\nROM Internal Checksum: "
           "$5a3c\nROM Internal Inverse Checksum: $a5c3\nROM Region: North America [NTSC]";
}

// A name of rom.sfc whose report, banner included, is `size` bytes long.
std::string name_for_a_report_of(std::size_t size) {
    const std::size_t rest = expected_banner().size() + report_of("").size();
    const std::string file = "rom.sfc";
    // "./", then as many more slashes as it takes.
    std::string name = "./";
    while (rest + name.size() + file.size() < size) name += '/';
    return name + file;
}

// One more byte than the output buffer holds: its last write is one byte.
constexpr std::size_t one_past_the_buffer = 4097;

// A path of about 4 KB that names rom.sfc: more than the output buffer, so
// the report is written out while the image is still open.
std::string long_way_to_the_image() {
    std::string way;
    while (way.size() < 4000) way += "./";
    return way + "rom.sfc";
}

// A line much longer than the tool keeps, and far more than it may use.
constexpr std::size_t long_line_size = 64 * 1024 * 1024;
constexpr long long small_address_space = 32LL * 1024 * 1024;

INSTANTIATE_TEST_SUITE_P(
    StandardStreams, Surroundings,
    ::testing::Values(
        surroundings_case{"restore_with_standard_output_closed",
                          {"IMAGE", "-r"},
                          {.output = output_end::closed},
                          std::nullopt,
                          1,
                          original},
        surroundings_case{"report_of_a_long_path_with_standard_output_closed",
                          {long_way_to_the_image(), "-d"},
                          {.output = output_end::closed},
                          std::nullopt,
                          1,
                          std::nullopt,
                          image_header::copier},
        surroundings_case{"dialogue_exit_with_standard_output_closed",
                          {},
                          {.input = "rom.sfc\nexit\n", .output = output_end::closed},
                          std::nullopt,
                          1,
                          std::nullopt},
        surroundings_case{"dialogue_cancel_with_standard_output_closed",
                          {},
                          {.input = "rom.sfc\nrestore\nno\n", .output = output_end::closed},
                          std::nullopt,
                          1,
                          std::nullopt,
                          image_header::copier},
        surroundings_case{"custom_title_with_standard_error_closed",
                          {"IMAGE", "-t", "Quiet"},
                          {.errors_closed = true},
                          copying,
                          0,
                          "Quiet                "},
        surroundings_case{"dialogue_with_standard_input_closed",
                          {},
                          {.input_closed = true},
                          file_prompt + goodbye,
                          0,
                          std::nullopt},
        surroundings_case{
            "dialogue_with_every_standard_stream_closed",
            {},
            {.input_closed = true, .output = output_end::closed, .errors_closed = true},
            std::nullopt,
            1,
            std::nullopt},
        surroundings_case{"report_to_a_full_device",
                          {"IMAGE", "-d"},
                          {.output = output_end::full_device},
                          std::nullopt,
                          1,
                          std::nullopt},
        surroundings_case{"restore_to_a_full_device_still_writes",
                          {"IMAGE", "-r"},
                          {.output = output_end::full_device},
                          std::nullopt,
                          1,
                          original},
        surroundings_case{"restore_to_a_reader_gone_still_writes",
                          {"IMAGE", "-r"},
                          {.output = output_end::reader_gone},
                          std::nullopt,
                          1,
                          original},
        surroundings_case{"dialogue_restore_to_a_reader_gone_still_writes",
                          {},
                          {.input = "rom.sfc\nrestore\nyes\n", .output = output_end::reader_gone},
                          std::nullopt,
                          1,
                          original},
        surroundings_case{"dialogue_reading_a_directory_fails",
                          {},
                          {.input_path = "/"},
                          file_prompt + goodbye,
                          1,
                          std::nullopt},
        // A failed open is never taken for one: the run does not go on with
        // whatever file standard input is.
        surroundings_case{.name = "restore_of_a_file_others_may_not_write",
                          .arguments = {"IMAGE", "-r"},
                          .run = {.unprivileged = true, .input_read_write = true},
                          .output = open_failed,
                          .status = 1,
                          .title_written = std::nullopt,
                          .around = neighbour::second_image_as_input},
        surroundings_case{.name = "report_whose_last_write_is_one_byte",
                          .arguments = {name_for_a_report_of(one_past_the_buffer), "-d"},
                          .run = {},
                          .output = report_of(name_for_a_report_of(one_past_the_buffer)),
                          .status = 0,
                          .title_written = std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A standard stream that is the image: the image is busy, and not one byte
// of the run reaches it, the banner included.
INSTANTIATE_TEST_SUITE_P(
    StreamIsTheImage, Surroundings,
    ::testing::Values(
        surroundings_case{"report_with_output_read_write_onto_the_image",
                          {"IMAGE", "-d"},
                          {.output = output_end::file, .output_path = "IMAGE"},
                          std::nullopt,
                          1,
                          std::nullopt,
                          image_header::copier},
        surroundings_case{"restore_with_output_read_write_onto_the_image",
                          {"IMAGE", "-r"},
                          {.output = output_end::file, .output_path = "IMAGE"},
                          std::nullopt,
                          1,
                          std::nullopt,
                          image_header::copier},
        surroundings_case{
            "report_with_output_appended_to_the_image",
            {"IMAGE", "-d"},
            {.output = output_end::file, .output_path = "IMAGE", .output_appends = true},
            std::nullopt,
            1,
            std::nullopt},
        surroundings_case{
            "restore_with_output_appended_to_the_image",
            {"IMAGE", "-r"},
            {.output = output_end::file, .output_path = "IMAGE", .output_appends = true},
            std::nullopt,
            1,
            std::nullopt},
        // What was shown before the name was typed went where the shell
        // sent it; from then on nothing more goes there, and it counts as
        // lost output.
        surroundings_case{
            "dialogue_with_output_read_write_onto_the_image",
            {},
            {.input = "rom.sfc\nexit\n", .output = output_end::file, .output_path = "IMAGE"},
            std::nullopt,
            1,
            std::nullopt,
            image_header::copier,
            neighbour::none,
            0,
            {},
            expected_banner() + file_prompt},
        // The stream refused is let go: typed again, the same name opens.
        surroundings_case{
            .name = "dialogue_typed_again_after_errors_appended_to_the_image",
            .arguments = {},
            .run = {.input = "rom.sfc\nrom.sfc\nrestore\nyes\n", .errors_path = "IMAGE"},
            .output = file_prompt + open_failed + until_title + confirm_restore + restoring,
            .status = 0,
            .title_written = original},
        surroundings_case{.name = "dialogue_typed_again_after_output_read_write_onto_the_image",
                          .arguments = {},
                          .run = {.input = "rom.sfc\nrom.sfc\nrestore\nyes\n",
                                  .output = output_end::file,
                                  .output_path = "IMAGE"},
                          .output = std::nullopt,
                          .status = 1,
                          .title_written = original,
                          // The game's first bytes lie past what the shell wrote.
                          .header = image_header::copier,
                          .written_at_start = expected_banner() + file_prompt},
        surroundings_case{"restore_with_input_read_from_the_image",
                          {"IMAGE", "-r"},
                          {.input_path = "IMAGE"},
                          open_failed,
                          1,
                          std::nullopt,
                          image_header::copier},
        surroundings_case{"report_with_errors_appended_to_the_image",
                          {"IMAGE", "-d"},
                          {.errors_path = "IMAGE"},
                          open_failed,
                          1,
                          std::nullopt},
        surroundings_case{"restore_with_errors_appended_to_the_image",
                          {"IMAGE", "-r"},
                          {.errors_path = "IMAGE"},
                          open_failed,
                          1,
                          std::nullopt,
                          image_header::copier},
        // A stream that is a regular file but whose identity, or the
        // image's, cannot be asked counts as the image. Among the calls on
        // the image: the resolved name's identity (1), then the output's (2)
        // and the image's for the comparison (3).
        surroundings_case{"restore_when_the_identity_of_an_output_onto_the_image_fails",
                          {"IMAGE", "-r"},
                          {.output = output_end::file,
                           .output_path = "IMAGE",
                           .output_appends = true,
                           .injected = {"trace=statx", "inject=statx:error=EIO:when=2"}},
                          std::nullopt,
                          1,
                          std::nullopt},
        surroundings_case{"report_when_the_size_of_the_image_cannot_be_asked",
                          {"IMAGE", "-d"},
                          {.injected = {"trace=statx", "inject=statx:error=EIO:when=4"}},
                          read_failed,
                          1,
                          std::nullopt},
        surroundings_case{"restore_when_the_identity_of_the_image_fails",
                          {"IMAGE", "-r"},
                          {.output = output_end::file,
                           .output_path = "IMAGE",
                           .output_appends = true,
                           .injected = {"trace=statx", "inject=statx:error=ENOENT:when=3"}},
                          std::nullopt,
                          1,
                          std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A read of the file that fails (EIO) is never taken for its end: the
// image is left as it was, and the run fails.
INSTANTIATE_TEST_SUITE_P(
    FailedReads, Surroundings,
    ::testing::Values(
        // The check reads the 256 KiB image in four blocks, after the open's
        // read and before the game check's: any of them fails the check.
        surroundings_case{
            "check_open", {"IMAGE", "-c"}, {.failing_read = 1}, open_failed, 1, std::nullopt},
        surroundings_case{"check_first_block",
                          {"IMAGE", "-c"},
                          {.failing_read = 2},
                          read_failed,
                          1,
                          std::nullopt},
        surroundings_case{
            "check_last_block", {"IMAGE", "-c"}, {.failing_read = 5}, read_failed, 1, std::nullopt},
        surroundings_case{
            "check_game_data", {"IMAGE", "-c"}, {.failing_read = 6}, read_failed, 1, std::nullopt},
        surroundings_case{"report_signature",
                          {"IMAGE", "-d"},
                          {.failing_read = 1},
                          open_failed,
                          1,
                          std::nullopt,
                          image_header::copier},
        surroundings_case{"report_checksum",
                          {"IMAGE", "-d"},
                          {.failing_read = 2},
                          read_failed,
                          1,
                          std::nullopt,
                          image_header::copier},
        surroundings_case{"report_complement",
                          {"IMAGE", "-d"},
                          {.failing_read = 3},
                          read_failed,
                          1,
                          std::nullopt},
        surroundings_case{"report_region",
                          {"IMAGE", "-d"},
                          {.failing_read = 4},
                          read_failed,
                          1,
                          std::nullopt,
                          image_header::copier},
        surroundings_case{"restore_signature",
                          {"IMAGE", "-r"},
                          {.failing_read = 1},
                          open_failed,
                          1,
                          std::nullopt,
                          image_header::copier},
        surroundings_case{"restore_game_data_of_a_headerless_image",
                          {"IMAGE", "-r"},
                          {.failing_read = 2},
                          read_failed,
                          1,
                          std::nullopt},
        surroundings_case{"restore_old_title",
                          {"IMAGE", "-r"},
                          {.failing_read = 2},
                          restoring + read_failed,
                          1,
                          std::nullopt,
                          image_header::copier},
        surroundings_case{"custom_title_old_title",
                          {"IMAGE", "-t", "X"},
                          {.failing_read = 3},
                          copying + read_failed,
                          1,
                          std::nullopt},
        surroundings_case{"dialogue_signature",
                          {},
                          {.input = "rom.sfc\nexit\n", .failing_read = 1},
                          file_prompt + open_failed + file_prompt + goodbye,
                          0,
                          std::nullopt,
                          image_header::copier},
        surroundings_case{"dialogue_old_title",
                          {},
                          {.input = "rom.sfc\nrestore\nyes\n", .failing_read = 2},
                          until_title + confirm_restore + restoring + read_failed,
                          1,
                          std::nullopt,
                          image_header::copier}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Limits, Surroundings,
    ::testing::Values(
        surroundings_case{"restore_past_a_size_limit_inside_the_title",
                          {"IMAGE", "-r"},
                          {.file_size_limit = static_cast<long long>(headerless_title) + 10},
                          restoring + write_failed,
                          1,
                          std::nullopt},
        surroundings_case{"custom_title_past_a_size_limit_at_the_title",
                          {"IMAGE", "-t", "Limited"},
                          {.file_size_limit = static_cast<long long>(copier_headed_title)},
                          copying + write_failed,
                          1,
                          std::nullopt,
                          image_header::copier},
        surroundings_case{"restore_within_a_size_limit",
                          {"IMAGE", "-r"},
                          {.file_size_limit = static_cast<long long>(headerless_title) + 21},
                          restoring,
                          0,
                          original},
        // The standard streams, and two for the image: a typed name that is
        // no file must leave none of them taken.
        surroundings_case{"a_folder_typed_under_a_limit_of_five_descriptors",
                          {},
                          {.input = ".\nrom.sfc\nexit\n", .descriptor_limit = 5},
                          file_prompt + open_failed + until_title + goodbye,
                          0,
                          std::nullopt},
        surroundings_case{"a_long_title_line_under_a_memory_limit",
                          {},
                          {.input = "rom.sfc\n", .address_space_limit = small_address_space},
                          until_title + confirm_title + copying,
                          0,
                          std::string(20, 'L') + " ",
                          image_header::none,
                          neighbour::none,
                          long_line_size,
                          "\nyes\n"},
        surroundings_case{"a_long_line_without_end_under_a_memory_limit",
                          {},
                          {.address_space_limit = small_address_space},
                          file_prompt + open_failed + file_prompt + goodbye,
                          0,
                          std::nullopt,
                          image_header::none,
                          neighbour::none,
                          long_line_size}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    OtherPrograms, Surroundings,
    ::testing::Values(surroundings_case{"flock_held",
                                        {"IMAGE", "-r"},
                                        {},
                                        open_failed,
                                        1,
                                        std::nullopt,
                                        image_header::none,
                                        neighbour::flock_held},
                      surroundings_case{"record_lock_held",
                                        {"IMAGE", "-r"},
                                        {},
                                        open_failed,
                                        1,
                                        std::nullopt,
                                        image_header::none,
                                        neighbour::record_lock_held},
                      surroundings_case{"open_file_description_lock_held",
                                        {"IMAGE", "-t", "X"},
                                        {},
                                        open_failed,
                                        1,
                                        std::nullopt,
                                        image_header::none,
                                        neighbour::ofd_lock_held},
                      surroundings_case{"record_lock_on_the_first_byte_held",
                                        {"IMAGE", "-r"},
                                        {},
                                        open_failed,
                                        1,
                                        std::nullopt,
                                        image_header::none,
                                        neighbour::first_byte_held},
                      surroundings_case{"record_lock_on_the_title_field_held",
                                        {"IMAGE", "-r"},
                                        {},
                                        open_failed,
                                        1,
                                        std::nullopt,
                                        image_header::none,
                                        neighbour::title_held},
                      surroundings_case{"record_lock_held_in_the_dialogue",
                                        {},
                                        {.input = "rom.sfc\nexit\n"},
                                        file_prompt + open_failed + file_prompt + goodbye,
                                        0,
                                        std::nullopt,
                                        image_header::none,
                                        neighbour::record_lock_held},
                      surroundings_case{"fifo_with_a_blocked_reader_is_not_opened",
                                        {"IMAGE", "-d"},
                                        {},
                                        open_failed,
                                        1,
                                        std::nullopt,
                                        image_header::none,
                                        neighbour::fifo_with_reader},
                      surroundings_case{"fifo_typed_in_the_dialogue_is_not_opened",
                                        {},
                                        {.input = "rom.sfc\nexit\n"},
                                        file_prompt + open_failed + file_prompt + goodbye,
                                        0,
                                        std::nullopt,
                                        image_header::none,
                                        neighbour::fifo_with_reader}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a null device to take a closed descriptor's number, nothing is
// opened at all; with every descriptor open, none is needed.
INSTANTIATE_TEST_SUITE_P(
    NoNullDevice, Surroundings,
    ::testing::Values(surroundings_case{"restore_with_standard_output_closed",
                                        {"IMAGE", "-r"},
                                        {.output = output_end::closed, .no_null_device = true},
                                        std::nullopt,
                                        1,
                                        std::nullopt},
                      // Input that is the image cannot be
                      // taken from it: nothing to say it with.
                      surroundings_case{.name = "restore_with_input_read_from_the_image",
                                        .arguments = {"IMAGE", "-r"},
                                        .run = {.input_path = "IMAGE", .no_null_device = true},
                                        .output = std::nullopt,
                                        .status = 1,
                                        .title_written = std::nullopt},
                      surroundings_case{"restore_with_every_stream_open",
                                        {"IMAGE", "-r"},
                                        {.no_null_device = true},
                                        restoring,
                                        0,
                                        original}),
    [](const auto& info) { return std::string(info.param.name); });

// Without the system's list of descriptors, the name is opened once more,
// and only what was resolved is taken.
INSTANTIATE_TEST_SUITE_P(
    NoProc, Surroundings,
    ::testing::Values(surroundings_case{.name = "restore",
                                        .arguments = {"IMAGE", "-r"},
                                        .run = {.no_proc = true},
                                        .output = restoring,
                                        .status = 0,
                                        .title_written = original},
                      // Its open fails (after the name's lookup, the first): no second
                      // try without the access-time flag. Without /proc strace matches
                      // only a whole path.
                      surroundings_case{
                          .name = "restore_whose_open_fails",
                          .arguments = {"IMAGE_PATH", "-r"},
                          .run = {.injected = {"trace=openat", "inject=openat:error=EIO:when=2"},
                                  .no_proc = true},
                          .output = open_failed,
                          .status = 1,
                          .title_written = std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Where the system lacks newer calls, the program takes the older ones.
INSTANTIATE_TEST_SUITE_P(
    OldKernel, Surroundings,
    ::testing::Values(
        surroundings_case{
            "report",
            {"IMAGE", "-d"},
            {.old_kernel = true},
            "\nInformation about \"rom.sfc\": \nROM 512 Byte Header: YES\nROM Size: 2 "
            "Mbits\nROM Internal Checksum: $5a3c\nROM Internal Inverse Checksum: "
            "$a5c3\nROM Region: North America [NTSC]",
            0,
            std::nullopt,
            image_header::copier},
        surroundings_case{"restore", {"IMAGE", "-r"}, {.old_kernel = true}, restoring, 0, original},
        // Without poll, the closed descriptor is found by asking each: the
        // image's name must not take its number.
        surroundings_case{
            "report_with_standard_input_closed",
            {"IMAGE", "-d"},
            {.input_closed = true, .old_kernel = true},
            "\nInformation about \"rom.sfc\": \nROM 512 Byte Header: YES\nROM Size: 2 "
            "Mbits\nROM Internal Checksum: $5a3c\nROM Internal Inverse Checksum: "
            "$a5c3\nROM Region: North America [NTSC]",
            0,
            std::nullopt,
            image_header::copier},
        surroundings_case{"record_lock_held",
                          {"IMAGE", "-r"},
                          {.old_kernel = true},
                          open_failed,
                          1,
                          std::nullopt,
                          image_header::none,
                          neighbour::record_lock_held},
        surroundings_case{"fifo_with_a_blocked_reader_is_not_opened",
                          {"IMAGE", "-d"},
                          {.old_kernel = true},
                          open_failed,
                          1,
                          std::nullopt,
                          image_header::none,
                          neighbour::fifo_with_reader}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    SlowInput, Surroundings,
    ::testing::Values(
        surroundings_case{
            "non_blocking_input_answered_later",
            {},
            {.input = "rom.sfc\nrestore\nyes\n", .input_nonblocking = true, .input_delay_ms = 1000},
            until_title + confirm_restore + restoring,
            0,
            original},
        // The title is written while the output waits for its reader.
        surroundings_case{"restore_to_a_full_pipe_read_late",
                          {"IMAGE", "-r"},
                          {.output = output_end::full_pipe_read_late},
                          restoring,
                          0,
                          original},
        // Waiting for the output fails (poll, with no descriptor left): the
        // output is lost at once, not waited for in a spin.
        surroundings_case{"waiting_for_the_output_fails",
                          {"IMAGE", "-r"},
                          {.output = output_end::full_pipe_read_late, .no_descriptors_left = true},
                          std::nullopt,
                          1,
                          std::nullopt},
        // The end of a non-blocking input is its end, not a failure.
        surroundings_case{
            "non_blocking_input_that_ends",
            {},
            {.input = "missing.sfc\n", .input_nonblocking = true, .input_delay_ms = 300},
            file_prompt + open_failed + file_prompt + goodbye,
            0,
            std::nullopt},
        // Waiting for the input fails (poll, with no descriptor left): the
        // dialogue ends as a failed read does, at once, without spinning.
        surroundings_case{"waiting_for_input_fails",
                          {},
                          {.input = "exit\n",
                           .input_nonblocking = true,
                           .input_delay_ms = 400,
                           .no_descriptors_left = true},
                          file_prompt + goodbye,
                          1,
                          std::nullopt},
        surroundings_case{"input_ending_in_a_carriage_return",
                          {},
                          {.input = "exit\r"},
                          file_prompt + goodbye,
                          0,
                          std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Output to a file that takes less than it was given: each write goes on
// from where the one before ended, and a write that fails loses the rest,
// and the run's success with it.
TEST(OutputWrites, GoOnFromWhereTheLastEnded) {
    if (tool_runs_through_a_runner()) GTEST_SKIP() << "strace would see the emulator's calls";
    struct output_write_case {
        const char* name;
        std::vector<std::string> injected;  // strace's faults in the writes of the output
        long long file_size_limit;
        std::size_t skipped;  // bytes at the start that the output never got
        std::size_t kept;     // how many bytes from there it got
        int status;
    };
    const std::string shown = expected_banner() + report_of("rom.sfc");
    constexpr long long small_limit = 20;
    const output_write_case cases[] = {
        // The first write is said to take 10 bytes (and takes none).
        {"a_write_that_takes_ten_bytes",
         {"trace=write", "inject=write:retval=10:when=1"},
         0,
         10,
         std::string::npos,
         0},
        // A write that takes nothing is a failed one: nothing more is tried.
        {"a_write_that_takes_nothing", {"trace=write", "inject=write:retval=0:when=1"}, 0, 0, 0, 1},
        {"an_interrupted_write",
         {"trace=write", "inject=write:error=EINTR:when=1"},
         0,
         0,
         std::string::npos,
         0},
        {"past_a_file_size_limit", {}, small_limit, 0, small_limit, 1},
    };
    for (const output_write_case& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        const std::string path = dir.file("rom.sfc");
        const bytes before = make_image({});
        write_file(path, before);
        const std::string log = dir.file("out.txt");
        write_file(log, {});
        const tool_result result =
            run_tool({"rom.sfc", "-d"}, {.directory = dir.path(),
                                         .output = output_end::file,
                                         .output_path = log,
                                         .injected = c.injected,
                                         .injected_path = "out.txt",
                                         .file_size_limit = c.file_size_limit});
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.status, c.status);
        const std::string got = shown.substr(c.skipped, c.kept);
        EXPECT_EQ(read_file(log), bytes(got.begin(), got.end()));
        EXPECT_EQ(read_file(path), before);
    }
}

// A name that is swapped for another file while the tool opens it: the file
// it opened is the one compared with its streams, and the one written. The
// first calls on the name are held back by strace while the name is
// swapped; whichever file the open found, no title and no text both reach
// one file, and a FIFO is never opened.
struct swapped_name_case {
    const char* name;
    bool output_onto_first = false;  // standard output appended to first.sfc
    bool second_is_fifo = false;     // the name is swapped to a FIFO with a blocked reader
    // Without /proc, the resolved file is opened again by its name, which
    // by then names the other image.
    bool no_proc = false;
};

void PrintTo(const swapped_name_case& c, std::ostream* out) { *out << c.name; }

class SwappedName : public ::testing::TestWithParam<swapped_name_case> {};

TEST_P(SwappedName, TheFileOpenedIsTheFileComparedAndWritten) {
    const swapped_name_case& c = GetParam();
    if (tool_runs_through_a_runner()) GTEST_SKIP() << "strace would see the emulator's calls";
    if (c.no_proc && (::geteuid() != 0 || tool_is_sanitized)) {
        GTEST_SKIP() << "only root can hide /proc from the tool";
    }
    if (const std::string why = why_no_folder_of_its_own(); c.no_proc && !why.empty()) {
        GTEST_SKIP() << why;
    }
    temp_dir dir;
    const bytes before = make_image({});
    const std::string first = dir.file("first.sfc");
    const std::string second = dir.file("second.sfc");
    // The name first names the second file, then the first one.
    write_file(first, before);
    fifo_reader_process fifo_reader;
    if (c.second_is_fifo) {
        ASSERT_EQ(::mkfifo(second.c_str(), 0600), 0);
        fifo_reader.start(second);
        ASSERT_TRUE(blocked_in_fifo_open(fifo_reader.pid));
        // The swap goes the other way: from the image to the FIFO.
        ASSERT_EQ(::symlink("first.sfc", dir.file("link").c_str()), 0);
    } else {
        write_file(second, before);
        ASSERT_EQ(::symlink("second.sfc", dir.file("link").c_str()), 0);
    }
    const std::string swap_to = c.second_is_fifo ? "second.sfc" : "first.sfc";
    // Joined however the run ends: a run that could not start (no strace)
    // fails with its reason instead of ending the test program.
    std::jthread swapper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const std::string staged = dir.file("staged");
        ::symlink(swap_to.c_str(), staged.c_str());
        ::rename(staged.c_str(), dir.file("link").c_str());
    });
    tool_run_options options{.directory = dir.path(),
                             .injected = {"inject=openat,statx:delay_exit=600000:when=1"},
                             // strace knows a path's calls through /proc; the
                             // first is the one on the name, either way.
                             .injected_path = c.no_proc ? "" : "link",
                             .no_proc = c.no_proc};
    if (c.output_onto_first) {
        options.output = output_end::file;
        options.output_path = first;
        options.output_appends = true;
    }
    const tool_result result = run_tool({"link", "-r"}, options);
    swapper.join();

    EXPECT_FALSE(result.timed_out);
    if (c.second_is_fifo) {
        EXPECT_EQ(waiting_in(fifo_reader.pid), fifo_open_wait) << "the FIFO's reader was released";
        return;
    }
    const bytes now = read_file(first);
    const bool title_in_first =
        now.size() >= headerless_title + original.size() &&
        bytes(now.begin(), now.begin() + static_cast<std::ptrdiff_t>(before.size())) != before;
    const bool text_in_first = now.size() > before.size();
    EXPECT_FALSE(title_in_first && text_in_first) << "the image got the run's own text";
    // Either the open found the second file and wrote it, or it found the
    // first, saw that it is the output, and refused it.
    if (read_file(second) == before) {
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(now, before);
    } else {
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(read_file(second), with_bytes_at(before, headerless_title, original));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, SwappedName,
    ::testing::Values(swapped_name_case{.name = "to_the_output", .output_onto_first = true},
                      swapped_name_case{.name = "to_a_fifo", .second_is_fifo = true},
                      swapped_name_case{.name = "to_another_image_without_proc", .no_proc = true}),
    [](const auto& info) { return std::string(info.param.name); });

// A typed name that exists but cannot be looked at (a directory on the way
// that may not be searched) is refused as typed: it is never taken for a
// pasted path and swapped for the file its unquoted form names.
TEST(TypedName, ThatCannotBeLookedAtIsNotUnquoted) {
    if (tool_runs_on_emulated_system()) GTEST_SKIP() << "the emulated tool runs as this user";
    temp_dir dir;
    ASSERT_EQ(::mkdir(dir.file("d").c_str(), 0777), 0);
    const std::string image = dir.file("d/a.sfc");
    const bytes before = make_image({});
    write_file(image, before);
    ASSERT_EQ(::chmod(image.c_str(), 0666), 0);
    // Root may search any directory, so the tool runs as another user then.
    const bool as_root = ::geteuid() == 0;
    ASSERT_EQ(::mkdir(dir.file("'d").c_str(), as_root ? 0700 : 0), 0);

    const tool_result result = run_tool(
        {},
        {.input = "'d/a.sfc'\nrestore\nyes\n", .unprivileged = as_root, .directory = dir.path()});
    ::chmod(dir.file("'d").c_str(), 0700);

    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.output, expected_banner() + file_prompt + open_failed + file_prompt +
                                 open_failed + file_prompt + open_failed + file_prompt + goodbye);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(image), before);
}

// A sparse file of more than 2^31 megabits, where a file system holds one.
TEST(HugeImage, ReportsItsSizeInSixtyFourBits) {
    if (tool_runs_on_emulated_system())
        GTEST_SKIP() << "the emulated tool sees the host's files only";
    constexpr long long mbits = 2147483651LL;  // 2^31 + 3
    // Under a smaller file-size limit the length would end this test with
    // SIGXFSZ.
    rlimit file_size{};
    if (::getrlimit(RLIMIT_FSIZE, &file_size) == 0 && file_size.rlim_cur != RLIM_INFINITY &&
        file_size.rlim_cur < static_cast<rlim_t>(mbits * 125000)) {
        GTEST_SKIP() << "a file-size limit of " << file_size.rlim_cur
                     << " bytes is below the 268 TB this test makes";
    }
    std::string path;
    try {
        path = scratch_name("/dev/shm", "-huge.sfc").string();
    } catch (const std::runtime_error& error) {
        GTEST_SKIP() << "no folder of this user's in /dev/shm: " << error.what();
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0 || ::ftruncate(fd, mbits * 125000) != 0) {
        if (fd >= 0) ::close(fd);
        ::unlink(path.c_str());
        GTEST_SKIP() << "no file system here holds a sparse file of 268 TB";
    }
    ::close(fd);
    const tool_result result = run_tool({path, "-d"});
    ::unlink(path.c_str());
    EXPECT_EQ(result.output, expected_banner() + "\nInformation about \"" + path +
                                 "\": \nROM 512 Byte Header: NO\nROM Size: 2147483651 Mbits\n"
                                 "ROM Internal Checksum: $0\nROM Internal Inverse Checksum: $0\n"
                                 "ROM Region: Japan [NTSC]");
    EXPECT_EQ(result.status, 0);
}

}  // namespace
}  // namespace quandrel::testing
