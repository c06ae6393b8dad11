// The Windows build started as other Windows programs start it: through
// CreateProcessW with a command line no shell could type, with
// CREATE_NO_WINDOW as front ends do, beside a pipe server, and while another
// program locks part of the image. Each test runs quandrel.exe, the one
// built beside this test program, and checks its output, its exit status
// and the files afterwards.
#include <gtest/gtest.h>

#include <windows.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>

#include "testing/expected_texts.h"
#include "testing/test_image.h"

namespace quandrel::testing {
namespace {

constexpr DWORD run_limit_ms = 20000;

std::wstring tool_path() {
    std::array<wchar_t, MAX_PATH> own{};
    const DWORD length = ::GetModuleFileNameW(nullptr, own.data(), static_cast<DWORD>(own.size()));
    return (std::filesystem::path(std::wstring(own.data(), length)).parent_path() / L"quandrel.exe")
        .wstring();
}

struct launch_result {
    std::string output;  // standard output, when it was captured
    DWORD status = 0;
    bool ended = false;  // within the time limit
};

// Starts quandrel.exe with `arguments` in `directory` and waits for it. With
// `capture`, standard output is a pipe read here and standard input the null
// device; otherwise the program gets no standard handles of this process.
launch_result launch(const std::wstring& arguments, const std::filesystem::path& directory,
                     DWORD flags, bool capture = true) {
    std::wstring command_line = L"\"" + tool_path() + L"\" " + arguments;
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    HANDLE null_device = INVALID_HANDLE_VALUE;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    if (capture) {
        EXPECT_TRUE(::CreatePipe(&read_end, &write_end, &inherited, 0));
        ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
        null_device = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING,
                                    0, nullptr);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = null_device;
        startup.hStdOutput = write_end;
        startup.hStdError = null_device;
    }
    PROCESS_INFORMATION process{};
    launch_result result;
    const BOOL started = ::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, capture,
                                          flags, nullptr, directory.wstring().c_str(), &startup,
                                          &process);
    EXPECT_TRUE(started) << "error " << ::GetLastError();
    if (capture) {
        ::CloseHandle(write_end);
        ::CloseHandle(null_device);
    }
    if (!started) {
        if (capture) ::CloseHandle(read_end);
        return result;
    }
    if (capture) {
        // Read until the program's end of the pipe closes with it.
        std::array<char, 4096> buffer{};
        DWORD got = 0;
        while (::ReadFile(read_end, buffer.data(), static_cast<DWORD>(buffer.size()), &got,
                          nullptr) &&
               got > 0) {
            result.output.append(buffer.data(), got);
        }
        ::CloseHandle(read_end);
    }
    result.ended = ::WaitForSingleObject(process.hProcess, run_limit_ms) == WAIT_OBJECT_0;
    if (!result.ended) ::TerminateProcess(process.hProcess, 1);
    ::GetExitCodeProcess(process.hProcess, &result.status);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return result;
}

const std::string banner = "quandrel " QUANDREL_PROJECT_VERSION ", running on Windows. ";

// An argument with a lone surrogate cannot be turned into UTF-8 exactly;
// with a replacement character it would name another file, which must stay
// as it is.
TEST(WindowsArguments, ALoneSurrogateNamesNoFile) {
    temp_dir dir;
    const std::filesystem::path replaced = utf8_path(dir.path()) / L"lone\xFFFD.sfc";
    const bytes before = make_image({});
    write_file(std::string(reinterpret_cast<const char*>(replaced.u8string().c_str())), before);

    const launch_result result = launch(L"lone\xD800.sfc -r", utf8_path(dir.path()), 0);

    EXPECT_TRUE(result.ended);
    EXPECT_EQ(result.output, banner + expected::open_failed);
    EXPECT_EQ(result.status, 1u);
    EXPECT_EQ(read_file(std::string(reinterpret_cast<const char*>(replaced.u8string().c_str()))),
              before);
}

// A name in the device namespace is refused before anything is opened: a
// pipe server waiting for a client sees none.
TEST(WindowsDevices, APipeIsNeverOpened) {
    const std::wstring pipe_name =
        L"\\\\.\\pipe\\quandrel-test-" + std::to_wstring(::GetCurrentProcessId());
    const HANDLE server =
        ::CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                           PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    OVERLAPPED waiting{};
    waiting.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const BOOL connected_at_once = ::ConnectNamedPipe(server, &waiting);
    const DWORD waited = ::GetLastError();
    ASSERT_FALSE(connected_at_once);
    ASSERT_EQ(waited, static_cast<DWORD>(ERROR_IO_PENDING));

    temp_dir dir;
    for (const std::wstring& name : {pipe_name, std::wstring(L"//./pipe/quandrel-test-") +
                                                    std::to_wstring(::GetCurrentProcessId())}) {
        const launch_result result = launch(name + L" -r", utf8_path(dir.path()), 0);
        EXPECT_TRUE(result.ended);
        EXPECT_EQ(result.output, banner + expected::open_failed);
        EXPECT_EQ(result.status, 1u);
    }
    EXPECT_EQ(::WaitForSingleObject(waiting.hEvent, 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the pipe server saw a client";
    ::CancelIo(server);
    ::CloseHandle(waiting.hEvent);
    ::CloseHandle(server);
}

// Started with CREATE_NO_WINDOW, as a front end hides a console program: the
// console has no window, nobody can read it, and the run never waits.
TEST(WindowsConsole, NoWindowNoWait) {
    temp_dir dir;
    const std::string path = dir.file("rom.sfc");
    const bytes before = make_image({});
    write_file(path, before);

    const launch_result result =
        launch(L"rom.sfc -r", utf8_path(dir.path()), CREATE_NO_WINDOW, false);

    EXPECT_TRUE(result.ended) << "still waiting for Enter in a console nobody sees";
    EXPECT_EQ(result.status, 0u);
    EXPECT_EQ(read_file(path), with_bytes_at(before, expected::headerless_title,
                                             expected::original_title));
}

// Another program that locks part of the image (any range) makes it busy,
// as it would make some reads of it fail on Windows.
TEST(WindowsLocks, AnotherProgramsRangeLockMakesTheImageBusy) {
    struct range {
        const char* name;
        DWORD offset;
        DWORD length;
    };
    for (const range& locked : {range{"the signature", 512, 8}, range{"the whole file", 0, MAXDWORD}}) {
        temp_dir dir;
        const std::string path = dir.file("rom.sfc");
        const bytes before = make_image({.copier_header = true});
        write_file(path, before);
        const HANDLE holder =
            ::CreateFileW(utf8_path(path).wstring().c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(holder, INVALID_HANDLE_VALUE);
        OVERLAPPED from{};
        from.Offset = locked.offset;
        ASSERT_TRUE(::LockFileEx(holder, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                                 locked.length, 0, &from))
            << locked.name;

        for (const wchar_t* option : {L"rom.sfc -r", L"rom.sfc -d"}) {
            const launch_result result = launch(option, utf8_path(dir.path()), 0);
            EXPECT_TRUE(result.ended);
            EXPECT_EQ(result.output, banner + expected::open_failed) << locked.name;
            EXPECT_EQ(result.status, 1u) << locked.name;
        }
        ::CloseHandle(holder);
        EXPECT_EQ(read_file(path), before) << locked.name;
    }
}

}  // namespace
}  // namespace quandrel::testing
