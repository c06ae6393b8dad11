#include "testing/tool_run.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#if defined(__linux__)
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "testing/test_image.h"

#ifndef QUANDREL_BINARY
#error "QUANDREL_BINARY must name the executable under test"
#endif

namespace quandrel::testing {
namespace {

using clock = std::chrono::steady_clock;
constexpr auto run_time_limit = std::chrono::seconds(60);
constexpr uid_t unprivileged_id = 65534;  // nobody
constexpr int poll_interval_ms = 50;
constexpr std::size_t chunk_size = 4096;

// What the child could not set up before the tool ran: its exit status,
// which the tool itself never ends with, names it.
enum class setup_failure : int {
    no_own_folder = 120,  // a mount namespace with an empty /dev or /proc
    no_old_kernel = 121,  // the seccomp filter of an old kernel's answers
    no_stream = 122,      // a standard stream on the file asked for
    no_limit = 123,       // a resource limit
    no_directory = 124,   // the directory to run in
    no_terminal = 125,    // the pseudo-terminal
    no_other_user = 126,  // dropping to another user
    no_program = 127,     // the tool, or strace, or the runner, could not be started
};

[[noreturn]] void fail_setup(setup_failure failure) { ::_exit(static_cast<int>(failure)); }

const char* what_failed(setup_failure failure) {
    switch (failure) {
        case setup_failure::no_own_folder:
            return "an empty /dev or /proc of its own could not be mounted";
        case setup_failure::no_old_kernel:
            return "the old kernel's seccomp filter could not be installed";
        case setup_failure::no_stream:
            return "a standard stream could not be opened on the file asked for";
        case setup_failure::no_limit:
            return "a resource limit could not be set";
        case setup_failure::no_directory:
            return "the directory to run in could not be entered";
        case setup_failure::no_terminal:
            return "the pseudo-terminal could not be opened";
        case setup_failure::no_other_user:
            return "the run could not become another user";
        case setup_failure::no_program:
            return "the program could not be started (is strace installed?)";
    }
    return "?";
}

// Throws, with what failed, when the child ended before the tool ran: a
// row then says why it failed instead of showing a bare status.
void check_setup(const tool_result& result) {
    const int first = static_cast<int>(setup_failure::no_own_folder);
    const int last = static_cast<int>(setup_failure::no_program);
    if (result.status < first || result.status > last) return;
    throw std::runtime_error(std::string("the tool's start failed: ") +
                             what_failed(static_cast<setup_failure>(result.status)));
}

std::string tool_path() {
    const char* chosen = std::getenv("QUANDREL_TOOL");
    const std::string path = chosen != nullptr && *chosen != '\0' ? chosen : QUANDREL_BINARY;
    if (!std::filesystem::exists(path)) {
        throw std::runtime_error("the executable under test is missing: " + path);
    }
    return path;
}

std::string tool_runner() {
    const char* runner = std::getenv("QUANDREL_TOOL_RUNNER");
    return runner != nullptr ? runner : "";
}

std::vector<std::string> command_for(const std::string& tool,
                                     const std::vector<std::string>& arguments) {
    std::vector<std::string> command;
    if (const std::string runner = tool_runner(); !runner.empty()) command.push_back(runner);
    command.push_back(tool);
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

[[noreturn]] void exec_command(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    fail_setup(setup_failure::no_program);
}

void drop_privileges() {
    if (::setgroups(0, nullptr) != 0 || ::setgid(unprivileged_id) != 0 ||
        ::setuid(unprivileged_id) != 0) {
        fail_setup(setup_failure::no_other_user);
    }
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// What a run may write into a file, and what of its output a test takes:
// far more than any test needs, far less than a disk holds.
constexpr long long most_written = 256LL * 1024 * 1024;
constexpr std::size_t most_captured = std::size_t{64} * 1024 * 1024;

void limit(int resource, long long bytes) {
    if (bytes == 0) return;
    const rlimit both{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
    if (::setrlimit(resource, &both) != 0) fail_setup(setup_failure::no_limit);
}

#if defined(__linux__) && (defined(__x86_64__) || defined(__aarch64__))
#if defined(__x86_64__)
constexpr std::uint32_t own_architecture = AUDIT_ARCH_X86_64;
#else
constexpr std::uint32_t own_architecture = AUDIT_ARCH_AARCH64;
#endif

// In the child: the system calls answer as an old kernel's would, or a
// strict sandbox's. `statx` and `poll` fail with ENOSYS, and fcntl's
// open-file-description lock commands with EINVAL; everything else goes
// through.
void act_as_an_old_kernel() {
    constexpr std::uint32_t no_such_call = SECCOMP_RET_ERRNO | ENOSYS;
    constexpr std::uint32_t bad_command = SECCOMP_RET_ERRNO | EINVAL;
    auto program = std::to_array<sock_filter>({
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, own_architecture, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_statx, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, no_such_call),
            // The C library's poll is one of these two, by the architecture.
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_ppoll, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, no_such_call),
#if defined(SYS_poll)
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_poll, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, no_such_call),
#endif
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fcntl, 0, 5),
            // The command, the call's second argument (its low half).
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, F_OFD_SETLK, 2, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, F_OFD_SETLKW, 1, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, F_OFD_GETLK, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, bad_command), BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    });
    sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
        fail_setup(setup_failure::no_old_kernel);
    }
}
#else
void act_as_an_old_kernel() { fail_setup(setup_failure::no_old_kernel); }
#endif

#if defined(__linux__)
// In the child: an empty `folder` (/dev, /proc) of its own, in a mount
// namespace of its own.
void hide_folder(const char* folder) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("none", folder, "tmpfs", 0, nullptr) != 0) {
        fail_setup(setup_failure::no_own_folder);
    }
}
#else
void hide_folder(const char*) { fail_setup(setup_failure::no_own_folder); }
#endif

// In the child: standard input, output and errors as `options` asks.
void set_up_streams(const tool_run_options& options, int input, int output, int errors) {
    if (options.input_closed) {
        ::close(STDIN_FILENO);
    } else if (!options.input_path.empty()) {
        const int fd =
            ::open(options.input_path.c_str(), options.input_read_write ? O_RDWR : O_RDONLY);
        if (fd < 0 || ::dup2(fd, STDIN_FILENO) < 0) fail_setup(setup_failure::no_stream);
        ::close(fd);
    } else {
        ::dup2(input, STDIN_FILENO);
    }
    switch (options.output) {
        case output_end::closed:
            ::close(STDOUT_FILENO);
            break;
        case output_end::full_device: {
            const int fd = ::open("/dev/full", O_WRONLY);
            if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) fail_setup(setup_failure::no_stream);
            ::close(fd);
            break;
        }
        case output_end::file: {
            const int flags = options.output_appends ? O_WRONLY | O_APPEND : O_RDWR;
            const int fd = ::open(options.output_path.c_str(), flags);
            if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) fail_setup(setup_failure::no_stream);
            ::close(fd);
            break;
        }
        case output_end::captured:
        case output_end::reader_gone:
        case output_end::full_pipe_read_late:
            ::dup2(output, STDOUT_FILENO);
            break;
    }
    if (options.errors_closed) {
        ::close(STDERR_FILENO);
    } else if (!options.errors_path.empty()) {
        const int fd = ::open(options.errors_path.c_str(), O_WRONLY | O_APPEND);
        if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) fail_setup(setup_failure::no_stream);
        ::close(fd);
    } else {
        ::dup2(errors, STDERR_FILENO);
    }
}

// Reads what is there; false at the end of the stream.
bool drain(int fd, std::string& into) {
    std::array<char, chunk_size> buffer{};
    while (true) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got > 0) {
            into.append(buffer.data(), static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) return true;
        return false;  // end of stream, or a terminal whose other side closed (EIO)
    }
}

double seconds(const timeval& time) {
    constexpr double microseconds_per_second = 1e6;
    return static_cast<double>(time.tv_sec) +
           static_cast<double>(time.tv_usec) / microseconds_per_second;
}

// Waits for `child` and fills in its status, whether it timed out, and the
// processor time it used.
void wait_for(pid_t child, tool_result& result, clock::time_point deadline) {
    int raw = 0;
    rusage usage{};
    while (::wait4(child, &raw, WNOHANG, &usage) == 0) {
        if (clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::wait4(child, &raw, 0, &usage);
            result.timed_out = true;
            result.status = -1;
            return;
        }
        ::usleep(poll_interval_ms * 1000);
    }
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

bool traced(const tool_run_options& options) {
    return options.failing_read != 0 || !options.injected.empty();
}

// The system the tool under test was built for, as QUANDREL_TOOL_PLATFORM
// names it; empty for this one.
std::string_view chosen_platform() {
    const char* chosen = std::getenv("QUANDREL_TOOL_PLATFORM");
    return chosen != nullptr ? chosen : "";
}

}  // namespace

bool tool_runs_through_a_runner() { return !tool_runner().empty(); }

bool tool_runs_on_emulated_system() {
    return tool_runs_through_a_runner() && !chosen_platform().empty();
}

bool tool_is_for_windows() { return chosen_platform() == "Windows"; }

std::string why_no_folder_of_its_own() {
#if defined(__linux__)
    // Tried once, in a child, as `hide_folder` does it: the calls change
    // nothing outside the child.
    static const std::string reason = [] {
        struct failed_call {
            int step = 0;
            int error = 0;
        };
        std::array<int, 2> report{};
        if (::pipe(report.data()) != 0) return std::string("no pipe for the probe of mounts");
        const pid_t child = ::fork();
        if (child < 0) return std::string("no process for the probe of mounts");
        if (child == 0) {
            ::close(report[0]);
            failed_call failed{};
            if (::unshare(CLONE_NEWNS) != 0) {
                failed = {1, errno};
            } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
                failed = {2, errno};
            } else if (::mount("none", "/dev", "tmpfs", 0, nullptr) != 0 ||
                       ::mount("none", "/proc", "tmpfs", 0, nullptr) != 0) {
                failed = {3, errno};
            }
            const bool sent = ::write(report[1], &failed, sizeof failed) == sizeof failed;
            ::_exit(sent ? 0 : 1);
        }
        ::close(report[1]);
        failed_call failed{};
        const bool received = ::read(report[0], &failed, sizeof failed) == sizeof failed;
        ::close(report[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        if (!received) return std::string("the probe of mounts ended without an answer");
        const std::string error = std::strerror(failed.error);
        switch (failed.step) {
            case 1:
                return "no mount namespace of its own here: unshare(CLONE_NEWNS) fails: " + error;
            case 2:
                return "no private mounts here: mount(\"/\", MS_REC | MS_PRIVATE) fails: " + error +
                       (failed.error == EINVAL ? " (a chroot whose / is not a mount point)" : "");
            case 3:
                return "no tmpfs on /dev or /proc here: mount fails: " + error;
            default:
                return std::string();
        }
    }();
    return reason;
#else
    return "only Linux gives a process a mount namespace of its own";
#endif
}

std::string why_no_pseudo_terminal() {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) {
        return std::string("no pseudo-terminal here: posix_openpt fails: ") + std::strerror(errno);
    }
    std::string reason;
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        reason = std::string("no pseudo-terminal here: ") + std::strerror(errno);
    } else {
        const char* name = ::ptsname(master);
        const int terminal = name != nullptr ? ::open(name, O_RDWR | O_NOCTTY) : -1;
        if (terminal < 0) {
            reason = std::string(
                         "a pseudo-terminal's other end cannot be opened here (no "
                         "/dev/pts?): ") +
                     std::strerror(errno);
        } else {
            ::close(terminal);
        }
    }
    ::close(master);
    return reason;
}

std::string expected_banner() {
#if defined(__APPLE__)
    const std::string_view own = "macOS";
#else
    const std::string_view own = "Linux";
#endif
    const std::string_view platform = chosen_platform().empty() ? own : chosen_platform();
    return "quandrel " QUANDREL_PROJECT_VERSION ", running on " + std::string(platform) + ". ";
}

namespace {

// The command that runs `tool` with `arguments`: through the runner, if any,
// and through strace when `options` injects faults.
std::vector<std::string> command_line_of(const std::string& tool,
                                         const std::vector<std::string>& arguments,
                                         const tool_run_options& options) {
    std::vector<std::string> command = command_for(tool, arguments);
    if (!traced(options)) return command;
    // strace runs the tool and changes its calls on one path alone (a
    // dynamic loader reads libraries with the same calls); its own report
    // goes nowhere.
    std::vector<std::string> injector{"strace", "-qq", "-f", "-o", "/dev/null"};
    if (options.failing_read != 0) {
        injector.insert(
            injector.end(),
            {"-P", options.directory + "/" + options.failing_read_path, "-e", "trace=pread64", "-e",
             "inject=pread64:error=EIO:when=" + std::to_string(options.failing_read)});
    } else {
        if (!options.injected_path.empty()) {
            injector.insert(injector.end(),
                            {"-P", options.directory + "/" + options.injected_path});
        }
        for (const std::string& rule : options.injected) {
            injector.insert(injector.end(), {"-e", rule});
        }
    }
    command.insert(command.begin(), injector.begin(), injector.end());
    return command;
}

// The pipes between the test and the tool's standard streams.
struct tool_pipes {
    std::array<int, 2> in{};
    std::array<int, 2> out{};
    std::array<int, 2> err{};
};

// Fills the output pipe before the start, all but ten bytes: the tool's
// first write is cut short, and the next one would block. Returns how many
// bytes it put there, which are read back before the tool's own.
std::size_t fill_all_but_ten_bytes(const tool_pipes& pipes) {
    std::size_t filler = 0;
    set_nonblocking(pipes.out[1]);
    const std::array<char, chunk_size> block{};
    while (true) {
        const ssize_t put = ::write(pipes.out[1], block.data(), block.size());
        if (put <= 0) break;
        filler += static_cast<std::size_t>(put);
    }
    std::array<char, 10> room{};
    const ssize_t freed = ::read(pipes.out[0], room.data(), room.size());
    if (freed > 0) filler -= static_cast<std::size_t>(freed);
    return filler;
}

// In the child: the streams, directory, user, limits and system that
// `options` asks for, then the tool itself.
[[noreturn]] void become_the_tool(const tool_run_options& options, const tool_pipes& pipes,
                                  const std::vector<std::string>& command, bool drop) {
    set_up_streams(options, pipes.in[0], pipes.out[1], pipes.err[1]);
    for (const std::array<int, 2>& pipe : {pipes.in, pipes.out, pipes.err}) {
        for (const int fd : pipe) {
            if (fd > STDERR_FILENO) ::close(fd);
        }
    }
    if (options.descriptors_inherited) {
        constexpr int last_inherited = 10;
        for (int fd = STDERR_FILENO + 1; fd <= last_inherited; ++fd) {
            const int null_device = ::open("/dev/null", O_RDONLY);
            if (null_device < 0) fail_setup(setup_failure::no_stream);
            if (null_device == fd) continue;
            if (::dup2(null_device, fd) < 0) fail_setup(setup_failure::no_stream);
            ::close(null_device);
        }
    }
    if (!options.directory.empty() && ::chdir(options.directory.c_str()) != 0) {
        fail_setup(setup_failure::no_directory);
    }
    if (drop) drop_privileges();
    // A tool that writes without end fills a file no further than this.
    limit(RLIMIT_FSIZE, options.file_size_limit != 0 ? options.file_size_limit : most_written);
    limit(RLIMIT_AS, options.address_space_limit);
    if (options.no_descriptors_left) {
        const rlimit none{0, 0};
        if (::setrlimit(RLIMIT_NOFILE, &none) != 0) fail_setup(setup_failure::no_limit);
    }
    // Below the limit only the standard streams stay: what this test
    // program inherited (from ctest, say) would take the tool's room.
    for (int fd = STDERR_FILENO + 1; fd < options.descriptor_limit; ++fd) ::close(fd);
    limit(RLIMIT_NOFILE, options.descriptor_limit);
    if (options.old_kernel) act_as_an_old_kernel();
    if (options.no_null_device) hide_folder("/dev");
    if (options.no_proc) hide_folder("/proc");
    if (traced(options)) {
        // A sanitized tool's leak check cannot run under a tracer.
        const char* given = std::getenv("ASAN_OPTIONS");
        const std::string asan = std::string(given != nullptr ? given : "") + ":detect_leaks=0";
        ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
    }
    exec_command(command);
}

// Types `options.input` and collects what the tool writes, until its output
// ends and all of its input is written (or it stopped reading), or the
// deadline passes.
void pump_streams(const tool_run_options& options, const tool_pipes& pipes, bool out_piped,
                  clock::time_point deadline, tool_result& result) {
    std::size_t written = 0;
    int input_fd = pipes.in[1];
    if (options.input.empty()) {
        ::close(input_fd);
        input_fd = -1;
    }
    bool out_open = out_piped;
    bool err_open = true;
    const clock::time_point input_from =
        clock::now() + std::chrono::milliseconds(options.input_delay_ms);
    const clock::time_point output_from =
        clock::now() +
        std::chrono::milliseconds(options.output == output_end::full_pipe_read_late ? 500 : 0);
    while ((out_open || err_open || input_fd >= 0) && clock::now() < deadline) {
        const bool typing = input_fd >= 0 && clock::now() >= input_from;
        const bool reading = out_open && clock::now() >= output_from;
        std::array<pollfd, 3> watched{{{reading ? pipes.out[0] : -1, POLLIN, 0},
                                       {err_open ? pipes.err[0] : -1, POLLIN, 0},
                                       {typing ? input_fd : -1, POLLOUT, 0}}};
        ::poll(watched.data(), watched.size(), poll_interval_ms);
        if (reading && watched[0].revents != 0) out_open = drain(pipes.out[0], result.output);
        if (err_open && watched[1].revents != 0) err_open = drain(pipes.err[0], result.errors);
        if (result.output.size() + result.errors.size() > most_captured) {
            // A tool that prints without end: its streams close, so that it
            // stops at once, and the test fails on what it got.
            result.output_cut = true;
            break;
        }
        if (input_fd >= 0 && watched[2].revents != 0) {
            const ssize_t put =
                ::write(input_fd, options.input.data() + written, options.input.size() - written);
            if (put > 0) written += static_cast<std::size_t>(put);
            if (put < 0 && errno != EAGAIN && errno != EINTR) written = options.input.size();
            if (written == options.input.size()) {
                ::close(input_fd);
                input_fd = -1;
            }
        }
    }
    if (input_fd >= 0) ::close(input_fd);
    if (out_piped) ::close(pipes.out[0]);
    ::close(pipes.err[0]);
}

// Starts `command` in the surroundings `options` asks for and waits for it.
tool_result run_command(const std::vector<std::string>& command, const tool_run_options& options,
                        bool drop) {
    tool_pipes pipes;
    if (::pipe(pipes.in.data()) != 0 || ::pipe(pipes.out.data()) != 0 ||
        ::pipe(pipes.err.data()) != 0) {
        throw std::runtime_error("cannot make pipes");
    }
    // The flag belongs to the pipe's reading end, which the child shares.
    if (options.input_nonblocking) set_nonblocking(pipes.in[0]);
    const bool out_piped = options.output != output_end::reader_gone;
    if (!out_piped) ::close(pipes.out[0]);
    const std::size_t filler =
        options.output == output_end::full_pipe_read_late ? fill_all_but_ten_bytes(pipes) : 0;

    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("cannot fork");
    if (child == 0) become_the_tool(options, pipes, command, drop);
    ::close(pipes.in[0]);
    ::close(pipes.out[1]);
    ::close(pipes.err[1]);
    set_nonblocking(pipes.in[1]);
    if (out_piped) set_nonblocking(pipes.out[0]);
    set_nonblocking(pipes.err[0]);

    // The tool may stop reading early, so a closed pipe must not kill us.
    std::signal(SIGPIPE, SIG_IGN);
    tool_result result;
    const clock::time_point deadline = clock::now() + run_time_limit;
    pump_streams(options, pipes, out_piped, deadline, result);
    wait_for(child, result, deadline);
    result.output.erase(0, std::min(filler, result.output.size()));
    return result;
}

}  // namespace

tool_result run_tool(const std::vector<std::string>& arguments, const tool_run_options& options) {
    std::string tool = tool_path();
    // Another user may not reach the build tree, so that run gets a copy of
    // the executable in a directory open to all.
    std::optional<temp_dir> private_copy;
    const bool drop = options.unprivileged && ::geteuid() == 0;
    if (drop) {
        private_copy.emplace();
        const std::string copy = private_copy->file("quandrel-under-test");
        std::filesystem::copy_file(tool, copy);
        tool = copy;
    }
    tool_result result = run_command(command_line_of(tool, arguments, options), options, drop);
    check_setup(result);
    return result;
}

tool_result run_program(const std::vector<std::string>& command, const tool_run_options& options) {
    if (command.empty()) throw std::runtime_error("run_program needs a program to run");
    if (!options.injected.empty() || options.failing_read != 0) {
        throw std::runtime_error("faults are injected into the tool alone");
    }
    return run_command(command, options, options.unprivileged && ::geteuid() == 0);
}

tool_result run_tool_on_terminal(const std::vector<terminal_exchange>& exchanges,
                                 const std::string& directory) {
    const std::vector<std::string> command = command_for(tool_path(), {});
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        throw std::runtime_error("cannot open a pseudo-terminal");
    }
    const std::string terminal_name = ::ptsname(master);
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("cannot fork");
    if (child == 0) {
        ::setsid();
        if (::chdir(directory.c_str()) != 0) fail_setup(setup_failure::no_directory);
        const int terminal = ::open(terminal_name.c_str(), O_RDWR);
        if (terminal < 0) fail_setup(setup_failure::no_terminal);
        termios mode{};
        ::tcgetattr(terminal, &mode);
        // Bytes as the program writes them: no echo of the answers, no "\r"
        // added before each "\n".
        mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        ::tcsetattr(terminal, TCSANOW, &mode);
        for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::dup2(terminal, fd);
        ::close(terminal);
        ::close(master);
        exec_command(command);
    }
    set_nonblocking(master);

    tool_result result;
    std::size_t next = 0;
    std::size_t answered_at = 0;  // a prompt counts only in output that came after
    bool open = true;
    const clock::time_point deadline = clock::now() + run_time_limit;
    while (open && clock::now() < deadline) {
        pollfd watched{master, POLLIN, 0};
        ::poll(&watched, 1, poll_interval_ms);
        if (watched.revents != 0) open = drain(master, result.output);
        if (result.output.size() > most_captured) {
            result.output_cut = true;
            ::kill(child, SIGKILL);
            break;
        }
        if (next < exchanges.size() && result.output.size() > answered_at &&
            result.output.ends_with(exchanges[next].prompt)) {
            answered_at = result.output.size();
            const std::string typed = exchanges[next].answer + "\n";
            if (::write(master, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size())) {
                throw std::runtime_error("cannot type on the pseudo-terminal");
            }
            ++next;
        }
    }
    ::close(master);
    wait_for(child, result, deadline);
    check_setup(result);
    return result;
}

}  // namespace quandrel::testing
