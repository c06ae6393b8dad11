// The Windows build started as other Windows programs start it: through
// CreateProcessW with a command line no shell could type, with
// CREATE_NO_WINDOW as front ends do, beside a pipe server, and while another
// program locks part of the image. Each test runs quandrel.exe, the one
// built beside this test program, and checks its output, its exit status
// and the files afterwards.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "rom/platform_file.h"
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

// What the started program's standard handles are.
enum class streams {
    captured,        // standard output a pipe read here, input and errors the null device
    inherited_none,  // no standard handles of this process
};

// What its start-up info asks of its window.
enum class window { as_usual, hidden };

// Starts quandrel.exe with `arguments` in `directory` and waits for it.
launch_result launch(const std::wstring& arguments, const std::filesystem::path& directory,
                     DWORD flags, streams handles = streams::captured,
                     window shown = window::as_usual) {
    const bool capture = handles == streams::captured;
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
        null_device =
            ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          &inherited, OPEN_EXISTING, 0, nullptr);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = null_device;
        startup.hStdOutput = write_end;
        startup.hStdError = null_device;
    }
    if (shown == window::hidden) {
        startup.dwFlags |= STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_HIDE;
    }
    PROCESS_INFORMATION process{};
    launch_result result;
    const BOOL started =
        ::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, capture, flags, nullptr,
                         directory.wstring().c_str(), &startup, &process);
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
        while (
            ::ReadFile(read_end, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) &&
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

// A title with a lone surrogate on the command line is no title: the
// dialogue's words for it, and nothing written.
TEST(WindowsArguments, ALoneSurrogateInATitleWritesNothing) {
    temp_dir dir;
    const bytes before = make_image({});
    write_file(dir.file("rom.sfc"), before);

    const launch_result result = launch(L"rom.sfc -t AB\xD800", utf8_path(dir.path()), 0);

    EXPECT_TRUE(result.ended);
    EXPECT_EQ(result.output, banner + expected::title_not_text);
    EXPECT_EQ(result.status, 1u);
    EXPECT_EQ(read_file(dir.file("rom.sfc")), before);
}

// Windows opens "base.smc." and "base.smc " as base.smc: the check judges
// the name it opened, so a clean headered release is clean whatever the
// trailing dots and spaces.
TEST(WindowsNames, TheCheckJudgesTheNameWindowsOpened) {
    temp_dir dir;
    bytes content =
        make_image({.rom_size = 524288, .copier_header = true, .title = expected::original_title});
    forge_crc32(content, 512, 512 + 0x10000, 0xB19ED489);
    write_file(dir.file("base.smc"), content);
    // A last part of "." names the folder's entry itself: Windows opens
    // base.smc, whichever slash comes before it.
    for (const wchar_t* typed :
         {L"\"base.smc.\"", L"\"base.smc \"", L"\"base.smc. .\"", L"base.smc\\.", L"base.smc/."}) {
        SCOPED_TRACE(std::filesystem::path(typed).string());
        const launch_result result = launch(std::wstring(typed) + L" -c", utf8_path(dir.path()), 0);
        EXPECT_TRUE(result.ended);
        EXPECT_EQ(result.status, 0u) << result.output;
        EXPECT_NE(result.output.find("(it ends in .smc), as its header is"), std::string::npos)
            << result.output;
        EXPECT_NE(result.output.find("Verdict: nothing to do: this is the clean release."),
                  std::string::npos)
            << result.output;
    }
    EXPECT_EQ(read_file(dir.file("base.smc")), content);
}

// A copy into a path longer than the classic limit, under a name that is
// not ASCII, and one refused because another program holds a file of that
// name open.
TEST(WindowsCopy, LongPathsWideNamesAndAFileHeldOpen) {
    temp_dir dir;
    const bytes image = make_image({.copier_header = true});
    write_file(dir.file("rom.smc"), image);
    std::filesystem::path deep = utf8_path(dir.path());
    std::wstring relative;
    for (int i = 0; i < 6; ++i) {
        const std::wstring part(48, static_cast<wchar_t>(L'a' + i));
        deep /= part;
        relative += part + L"\\";
    }
    std::filesystem::create_directories(deep);
    const std::wstring copy_name = relative + L"k\x00F6pie \x65E5\x672C.sfc";
    const launch_result copied =
        launch(L"rom.smc -o \"" + copy_name + L"\"", utf8_path(dir.path()), 0);
    EXPECT_TRUE(copied.ended);
    EXPECT_EQ(copied.status, 0u) << copied.output;
    const std::filesystem::path made = utf8_path(dir.path()) / copy_name;
    ASSERT_TRUE(std::filesystem::exists(made));
    const std::u8string made_text = made.u8string();
    EXPECT_EQ(read_file(std::string(made_text.begin(), made_text.end())),
              bytes(image.begin() + 512, image.end()));

    const std::filesystem::path held = utf8_path(dir.path()) / L"held.sfc";
    const HANDLE holder = ::CreateFileW(held.wstring().c_str(), GENERIC_WRITE, 0, nullptr,
                                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    const launch_result refused = launch(L"rom.smc -o held.sfc", utf8_path(dir.path()), 0);
    EXPECT_EQ(refused.status, 1u);
    EXPECT_EQ(refused.output, banner +
                                  "\nwriting a copy without a copier header into \"held.sfc\"..." +
                                  "\nsomething has that name already; nothing was written. ");
    ::CloseHandle(holder);
    EXPECT_EQ(std::filesystem::file_size(held), 0u);
    EXPECT_EQ(read_file(dir.file("rom.smc")), image);
}

// The names in `folder`.
std::set<std::wstring> names_in(const std::filesystem::path& folder) {
    std::set<std::wstring> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().wstring());
    }
    return names;
}

// The copy's name as Windows opens it decides its header, every name the
// system takes can be written, one it refuses is said to be no valid name,
// and a name that is not text is said to be no text.
TEST(WindowsCopy, TheNameWindowsOpensAndNamesItRefuses) {
    constexpr std::size_t header_size = 512;
    const bytes image = make_image({});
    // The common header before the image: its size in units of 8 KiB.
    bytes headered(header_size + image.size(), 0);
    const std::size_t units = image.size() / (8 * kib);
    headered[0] = static_cast<unsigned char>(units & 0xFF);
    headered[1] = static_cast<unsigned char>(units >> 8);
    std::copy(image.begin(), image.end(), headered.begin() + header_size);
    const auto written = [](const bytes& copy, std::size_t data_start) {
        return "\nthe copy was written: " + std::to_string(copy.size()) +
               " bytes, ROM data CRC32 " + hex8(crc32_of(copy, data_start)) + ", file CRC32 " +
               hex8(crc32_of(copy)) + ". ";
    };
    const std::string with_header = "\nwriting a copy with a copier header into \"";
    const std::string without_header = "\nwriting a copy without a copier header into \"";
    const std::string invalid = "\nit is not a valid file name here; nothing was written. ";
    // 255 UTF-16 units is the longest name; the copy's own is 250.
    const std::wstring long_name = std::wstring(246, L'n') + L".sfc";
    const std::string long_shown(long_name.begin(), long_name.end());
    struct name_case {
        const char* name;
        std::wstring typed;  // the copy's name on the command line
        std::string output;  // after the banner
        DWORD status;
        std::wstring made;  // the file the copy is, if any
        const bytes* copy;
    };
    const name_case cases[] = {
        {.name = "a_last_part_of_a_dot_after_a_backslash",
         .typed = L"x.smc\\.",
         .output = with_header + "x.smc\\x5C.\"..." + written(headered, header_size),
         .status = 0,
         .made = L"x.smc",
         .copy = &headered},
        {.name = "a_last_part_of_a_dot_after_a_slash",
         .typed = L"x.smc/.",
         .output = with_header + "x.smc/.\"..." + written(headered, header_size),
         .status = 0,
         .made = L"x.smc",
         .copy = &headered},
        {.name = "a_name_of_250_characters",
         .typed = long_name,
         .output = without_header + long_shown + "\"..." + written(image, 0),
         .status = 0,
         .made = long_name,
         .copy = &image},
        {.name = "an_asterisk",
         .typed = L"a*b.sfc",
         .output = without_header + "a*b.sfc\"..." + invalid,
         .status = 1,
         .made = L"",
         .copy = nullptr},
        {.name = "a_quotation_mark",
         .typed = L"\"q\\\"x.sfc\"",
         .output = without_header + "q\\x22x.sfc\"..." + invalid,
         .status = 1,
         .made = L"",
         .copy = nullptr},
        {.name = "a_tab",
         .typed = L"\"a\tb.sfc\"",
         .output = without_header + "a\\x09b.sfc\"..." + invalid,
         .status = 1,
         .made = L"",
         .copy = nullptr},
        {.name = "a_lone_surrogate",
         .typed = L"x\xD800.sfc",
         .output = "\nthe name is not valid text; nothing was written. ",
         .status = 1,
         .made = L"",
         .copy = nullptr},
    };
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        const std::filesystem::path folder = utf8_path(dir.path());
        write_file(dir.file("rom.sfc"), image);
        const launch_result result = launch(L"rom.sfc -o " + c.typed, folder, 0);
        EXPECT_TRUE(result.ended);
        EXPECT_EQ(result.output, banner + c.output);
        EXPECT_EQ(result.status, c.status);
        std::set<std::wstring> names{L"rom.sfc"};
        if (!c.made.empty()) names.insert(c.made);
        EXPECT_EQ(names_in(folder), names);
        if (c.copy != nullptr && std::filesystem::exists(folder / c.made)) {
            const std::u8string made = (folder / c.made).u8string();
            EXPECT_EQ(read_file(std::string(made.begin(), made.end())), *c.copy);
        }
        EXPECT_EQ(read_file(dir.file("rom.sfc")), image);
    }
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
    // The pipe in both slash forms, and the other devices a name can reach:
    // a volume, a physical drive, the null device, the object namespace.
    for (const std::wstring& name :
         {pipe_name,
          std::wstring(L"//./pipe/quandrel-test-") + std::to_wstring(::GetCurrentProcessId()),
          std::wstring(L"\\\\.\\C:"), std::wstring(L"\\\\?\\C:"),
          std::wstring(L"\\\\.\\PhysicalDrive0"), std::wstring(L"NUL"),
          std::wstring(L"\\\\?\\GLOBALROOT\\Device\\Null")}) {
        SCOPED_TRACE(std::string(name.begin(), name.end()));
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

// The image as the run's own standard output, appended to as cmd's ">>"
// opens it: busy, and not one byte reaches it, the refusal text included.
TEST(WindowsStreams, OutputAppendedToTheImageMakesItBusy) {
    temp_dir dir;
    const std::string path = dir.file("rom.sfc");
    const bytes before = make_image({});
    write_file(path, before);
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE appended =
        ::CreateFileW(utf8_path(path).wstring().c_str(), GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(appended, INVALID_HANDLE_VALUE);
    ::SetFilePointer(appended, 0, nullptr, FILE_END);
    std::wstring command_line = L"\"" + tool_path() + L"\" rom.sfc -r";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = appended;
    startup.hStdError = appended;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                 utf8_path(dir.path()).wstring().c_str(), &startup, &process));
    ::CloseHandle(appended);
    ASSERT_EQ(::WaitForSingleObject(process.hProcess, run_limit_ms),
              static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD status = 0;
    ::GetExitCodeProcess(process.hProcess, &status);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    EXPECT_EQ(status, 1u);
    EXPECT_EQ(read_file(path), before);
}

// Started with CREATE_NO_WINDOW, as a front end hides a console program: the
// console has no window, nobody can read it, and the run never waits.
TEST(WindowsConsole, NoWindowNoWait) {
    temp_dir dir;
    const std::string path = dir.file("rom.sfc");
    const bytes before = make_image({});
    write_file(path, before);

    const launch_result result =
        launch(L"rom.sfc -r", utf8_path(dir.path()), CREATE_NO_WINDOW, streams::inherited_none);

    EXPECT_TRUE(result.ended) << "still waiting for Enter in a console nobody sees";
    EXPECT_EQ(result.status, 0u);
    EXPECT_EQ(read_file(path),
              with_bytes_at(before, expected::headerless_title, expected::original_title));
}

// Started in a console of its own whose window its starter hid: nobody can
// read that window either, so the run never waits.
TEST(WindowsConsole, HiddenWindowNoWait) {
    temp_dir dir;
    const std::string path = dir.file("rom.sfc");
    const bytes before = make_image({});
    write_file(path, before);

    const launch_result result = launch(L"rom.sfc -r", utf8_path(dir.path()), CREATE_NEW_CONSOLE,
                                        streams::inherited_none, window::hidden);

    EXPECT_TRUE(result.ended) << "still waiting for Enter in a hidden window";
    EXPECT_EQ(result.status, 0u);
    EXPECT_EQ(read_file(path),
              with_bytes_at(before, expected::headerless_title, expected::original_title));
}

// Names that reach a named pipe's server even through a share are refused
// before any file call; other network names pass the check.
TEST(WindowsNames, APipeShareIsNoFile) {
    struct name_case {
        const char* name;
        const char* path;
        bool disk_file;
    };
    const name_case cases[] = {
        {"pipe_share", "\\\\localhost\\pipe\\x", false},
        {"pipe_share_in_capitals", "\\\\localhost\\PIPE\\x", false},
        {"verbatim_pipe_share", "\\\\?\\UNC\\localhost\\pipe\\x", false},
        {"verbatim_pipe_share_forward_slashes", "//?/unc/localhost/Pipe/x", false},
        {"device_pipe", "\\\\.\\pipe\\x", false},
        {"other_share", "\\\\server\\share\\a.sfc", true},
        {"share_named_like_a_pipe", "\\\\server\\pipes\\a.sfc", true},
        {"verbatim_other_share", "\\\\?\\UNC\\server\\share\\a.sfc", true},
    };
    for (const name_case& c : cases) {
        EXPECT_EQ(platform::file_path(c.path) != nullptr, c.disk_file) << c.name;
    }
}

// Another program that locks part of the image (any range) makes it busy,
// as it would make some reads of it fail on Windows.
TEST(WindowsLocks, AnotherProgramsRangeLockMakesTheImageBusy) {
    struct range {
        const char* name;
        DWORD offset;
        DWORD length;
    };
    for (const range& locked :
         {range{"the signature", 512, 8}, range{"the whole file", 0, MAXDWORD}}) {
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

// A long path in the verbatim form written with forward slashes, as some
// programs pass it, is a local path, not a network one.
TEST(WindowsPaths, AVerbatimPathWithForwardSlashesOpens) {
    temp_dir dir;
    std::filesystem::path deep = utf8_path(dir.path());
    for (int i = 0; i < 3; ++i) deep /= std::wstring(100, static_cast<wchar_t>(L'a' + i));
    std::filesystem::create_directories(deep);
    const std::filesystem::path image = deep / L"rom.sfc";
    const std::u8string image_name = image.u8string();
    const std::string path(image_name.begin(), image_name.end());
    const bytes before = make_image({});
    write_file(path, before);
    std::wstring verbatim = L"//?/" + std::filesystem::absolute(image).wstring();
    for (wchar_t& c : verbatim) {
        if (c == L'\\') c = L'/';
    }
    ASSERT_GT(verbatim.size(), 300u);

    const launch_result result = launch(L"\"" + verbatim + L"\" -r", utf8_path(dir.path()), 0);

    EXPECT_TRUE(result.ended);
    EXPECT_EQ(result.output, banner + expected::restoring);
    EXPECT_EQ(result.status, 0u);
    EXPECT_EQ(read_file(path),
              with_bytes_at(before, expected::headerless_title, expected::original_title));
}

// The tool on a console of this test's own, typed into as a user types:
// each key a pair of input records. The console is shared, so the tool
// never waits for Enter. One console serves every scenario, one after the
// other: making one takes Wine seconds, and Ctrl+C reaches all on it.
class console_session {
public:
    console_session() = default;
    console_session(const console_session&) = delete;
    console_session& operator=(const console_session&) = delete;

    void open() {
        ::FreeConsole();
        ASSERT_TRUE(::AllocConsole()) << "a console needs a display under Wine";
        input_ =
            ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        screen_ =
            ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(input_, INVALID_HANDLE_VALUE);
        ASSERT_NE(screen_, INVALID_HANDLE_VALUE);
        ::SetStdHandle(STD_INPUT_HANDLE, input_);
        ::SetStdHandle(STD_OUTPUT_HANDLE, screen_);
        ::SetStdHandle(STD_ERROR_HANDLE, screen_);
        ::FlushConsoleInputBuffer(input_);
    }
    ~console_session() {
        end_process();
        ::CloseHandle(input_);
        ::CloseHandle(screen_);
        ::FreeConsole();
        ::SetConsoleCtrlHandler(nullptr, FALSE);
    }

    // Ends what is left of the last run.
    void end_process() {
        if (process_.hProcess == nullptr) return;
        ::TerminateProcess(process_.hProcess, 1);
        ::WaitForSingleObject(process_.hProcess, INFINITE);
        ::CloseHandle(process_.hThread);
        ::CloseHandle(process_.hProcess);
        process_ = {};
    }

    HANDLE input() const { return input_; }
    HANDLE screen() const { return screen_; }

    // Starts the tool on this console, or with `input` as its standard input.
    void start(const std::wstring& arguments, const std::filesystem::path& directory,
               HANDLE input = nullptr) {
        end_process();
        ::FlushConsoleInputBuffer(input_);
        // A clean screen: what it shows from now on is this run's.
        CONSOLE_SCREEN_BUFFER_INFO info{};
        ::GetConsoleScreenBufferInfo(screen_, &info);
        DWORD cleared = 0;
        ::FillConsoleOutputCharacterW(
            screen_, L' ', static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y),
            COORD{0, 0}, &cleared);
        ::SetConsoleCursorPosition(screen_, COORD{0, 0});
        std::wstring command_line = L"\"" + tool_path() + L"\" " + arguments;
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        if (input != nullptr) {
            startup.dwFlags = STARTF_USESTDHANDLES;
            startup.hStdInput = input;
            startup.hStdOutput = screen_;
            startup.hStdError = screen_;
        }
        ASSERT_TRUE(::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr,
                                     input != nullptr, 0, nullptr, directory.wstring().c_str(),
                                     &startup, &process_));
    }

    // Types `keys` into the console, as key presses and releases.
    void type(const std::wstring& keys) {
        for (const wchar_t key : keys) {
            std::array<INPUT_RECORD, 2> records{};
            for (std::size_t i = 0; i < records.size(); ++i) {
                records[i].EventType = KEY_EVENT;
                KEY_EVENT_RECORD& event = records[i].Event.KeyEvent;
                event.bKeyDown = i == 0;
                event.wRepeatCount = 1;
                event.uChar.UnicodeChar = key;
                event.wVirtualKeyCode = key == L'\r' ? VK_RETURN : 0;
                if (key == 0x1A) {
                    event.wVirtualKeyCode = 'Z';
                    event.dwControlKeyState = LEFT_CTRL_PRESSED;
                }
            }
            DWORD written = 0;
            ASSERT_TRUE(::WriteConsoleInputW(input_, records.data(),
                                             static_cast<DWORD>(records.size()), &written));
        }
    }

    // What the console shows, its lines joined without their padding.
    std::string shown() {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        ::GetConsoleScreenBufferInfo(screen_, &info);
        std::string shown;
        for (SHORT row = 0; row <= info.dwCursorPosition.Y; ++row) {
            std::wstring line(static_cast<std::size_t>(info.dwSize.X), L' ');
            DWORD got = 0;
            ::ReadConsoleOutputCharacterW(screen_, line.data(), static_cast<DWORD>(line.size()),
                                          COORD{0, row}, &got);
            line.resize(line.find_last_not_of(L' ') + 1);
            for (const wchar_t c : line) shown.push_back(c < 0x80 ? static_cast<char>(c) : '?');
        }
        return shown;
    }

    bool shows(const std::string& text) {
        for (int tries = 0; tries < 200; ++tries) {
            if (shown().find(text) != std::string::npos) return true;
            ::Sleep(50);
        }
        return false;
    }

    // The exit status, or nothing when the tool has not ended in time.
    std::optional<DWORD> ended() {
        if (::WaitForSingleObject(process_.hProcess, 10000) != WAIT_OBJECT_0) return std::nullopt;
        DWORD status = 0;
        ::GetExitCodeProcess(process_.hProcess, &status);
        return status;
    }

private:
    HANDLE input_ = INVALID_HANDLE_VALUE;
    HANDLE screen_ = INVALID_HANDLE_VALUE;
    PROCESS_INFORMATION process_{};
};

// Every way a console read can go, on one console, one after the other.
TEST(WindowsConsoleInput, EveryReadAsARealConsoleGivesIt) {
    console_session console;
    ASSERT_NO_FATAL_FAILURE(console.open());
    temp_dir dir;
    const std::string path = dir.file("rom.sfc");
    const bytes before = make_image({});
    write_file(path, before);
    const std::filesystem::path here = utf8_path(dir.path());

    {
        SCOPED_TRACE("Ctrl+Z, Enter ends the input at the file prompt");
        console.start(L"", here);
        ASSERT_TRUE(console.shows("input ROM filename:"));
        console.type(L"\x1A\r");
        EXPECT_EQ(console.ended(), 0u) << console.shown();
        EXPECT_NE(console.shown().find("goodbye."), std::string::npos) << console.shown();
    }
    {
        SCOPED_TRACE("at the title prompt it is no title, and nothing after it confirms one");
        console.start(L"", here);
        ASSERT_TRUE(console.shows("input ROM filename:"));
        console.type(L"rom.sfc\r\x1A\ryes\r");
        EXPECT_EQ(console.ended(), 0u) << console.shown();
        EXPECT_EQ(read_file(path), before);
    }
    {
        // A console left without line input by another program gives a
        // carriage return alone for Enter; each read sets line input for
        // itself and puts the console's own mode back.
        SCOPED_TRACE("a console without line input");
        DWORD mode = 0;
        ASSERT_TRUE(::GetConsoleMode(console.input(), &mode));
        const DWORD raw = mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT);
        ASSERT_TRUE(::SetConsoleMode(console.input(), raw));
        console.start(L"", here);
        ASSERT_TRUE(console.shows("input ROM filename:"));
        console.type(L"exit\r");
        EXPECT_EQ(console.ended(), 0u) << console.shown();
        DWORD after = 0;
        ASSERT_TRUE(::GetConsoleMode(console.input(), &after));
        EXPECT_EQ(after, raw);
        ::SetConsoleMode(console.input(), mode);
    }
    {
        // A console handle that cannot be read (a screen buffer as input) is
        // a failed read, never an answer or the end.
        SCOPED_TRACE("a screen buffer as input");
        SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        const HANDLE screen_as_input = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                                     FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                                                     OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(screen_as_input, INVALID_HANDLE_VALUE);
        ::SetHandleInformation(console.screen(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        console.start(L"", here, screen_as_input);
        EXPECT_EQ(console.ended(), 1u) << console.shown();
        ::CloseHandle(screen_as_input);
    }
    {
        // A title that cannot be turned into text exactly is no title: not
        // 21 blanks, not anything else.
        SCOPED_TRACE("a title with a lone surrogate");
        console.start(L"", here);
        ASSERT_TRUE(console.shows("input ROM filename:"));
        console.type(std::wstring(L"rom.sfc\rAB") + L'\xD800' + L"CD\ryes\r");
        EXPECT_EQ(console.ended(), 1u) << console.shown();
        EXPECT_NE(console.shown().find("the title is not valid text; nothing was written."),
                  std::string::npos)
            << console.shown();
        EXPECT_EQ(read_file(path), before);
    }
    {
        // Last: Ctrl+C while the dialogue waits never ends the run as a
        // success, the console's code page is the one it had, and so is
        // its input mode, which the read had changed.
        SCOPED_TRACE("Ctrl+C");
        ASSERT_TRUE(::SetConsoleOutputCP(437));
        DWORD mode = 0;
        ASSERT_TRUE(::GetConsoleMode(console.input(), &mode));
        const DWORD raw = mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT);
        ASSERT_TRUE(::SetConsoleMode(console.input(), raw));
        console.start(L"", here);
        ASSERT_TRUE(console.shows("input ROM filename:"));
        // It reaches every process of the console, this one included, which
        // ignores it; set only now, as a child would inherit it.
        ::SetConsoleCtrlHandler(nullptr, TRUE);
        ASSERT_TRUE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
        const std::optional<DWORD> status = console.ended();
        ASSERT_TRUE(status.has_value()) << console.shown();
        EXPECT_NE(*status, 0u) << console.shown();
        EXPECT_EQ(::GetConsoleOutputCP(), 437u);
        DWORD after = 0;
        ASSERT_TRUE(::GetConsoleMode(console.input(), &after));
        EXPECT_EQ(after, raw);
        ::SetConsoleMode(console.input(), mode);
        EXPECT_EQ(read_file(path), before);
    }
    {
        // Ctrl+C reaches a run whose input is a pipe too: the "yes" that
        // comes after it confirms nothing.
        SCOPED_TRACE("Ctrl+C with a pipe as input");
        SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE read_end = nullptr;
        HANDLE write_end = nullptr;
        ASSERT_TRUE(::CreatePipe(&read_end, &write_end, &inherited, 0));
        ::SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);
        ::SetHandleInformation(console.screen(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        const auto send = [write_end](const std::string& text) {
            DWORD put = 0;
            return ::WriteFile(write_end, text.data(), static_cast<DWORD>(text.size()), &put,
                               nullptr) != 0;
        };
        ASSERT_TRUE(send("rom.sfc\nrestore\n"));
        // Not ignored by the tool, which would inherit that.
        ::SetConsoleCtrlHandler(nullptr, FALSE);
        console.start(L"", here, read_end);
        ::CloseHandle(read_end);
        ASSERT_TRUE(console.shows("Are you sure?")) << console.shown();
        ::SetConsoleCtrlHandler(nullptr, TRUE);
        ASSERT_TRUE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
        ::Sleep(500);
        send("yes\n");
        ::CloseHandle(write_end);
        const std::optional<DWORD> status = console.ended();
        ASSERT_TRUE(status.has_value()) << console.shown();
        EXPECT_NE(*status, 0u) << console.shown();
        EXPECT_EQ(read_file(path), before);
    }
}

}  // namespace
}  // namespace quandrel::testing
