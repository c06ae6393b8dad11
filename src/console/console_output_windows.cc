// The console's output on Windows: UTF-16 to a console, bytes to anything
// else.
#include <io.h>
#include <windows.h>

#include <array>

#include "console/console_platform.h"

namespace quandrel::console::system_console {
namespace {

// The most UTF-16 units one buffer of output turns into.
constexpr std::size_t wide_output_size = 4096;

HANDLE handle_of(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// Of `size` bytes, how many end on a whole UTF-8 character: a character cut
// by the end of the buffer waits for its rest.
std::size_t complete_utf8(const char* bytes, std::size_t size) {
    constexpr unsigned char continuation_mask = 0xC0;
    constexpr unsigned char continuation = 0x80;
    std::size_t start = size;
    // The last character's first byte, at most four bytes back.
    while (start > 0 && size - start < 4 &&
           (static_cast<unsigned char>(bytes[start - 1]) & continuation_mask) == continuation) {
        --start;
    }
    if (start == 0) return size;
    const auto lead = static_cast<unsigned char>(bytes[start - 1]);
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return size - (start - 1) >= length ? size : start - 1;
}

}  // namespace

std::intptr_t output_handle_of(std::FILE* stream) {
    if (stream == stdout) return reinterpret_cast<std::intptr_t>(::GetStdHandle(STD_OUTPUT_HANDLE));
    return ::_get_osfhandle(::_fileno(stream));
}

// A console takes UTF-16 and shows it whatever its code page, which is left
// as it is; anything else gets the bytes.
written write_output(std::intptr_t handle, const char* bytes, std::size_t size, bool all) {
    const HANDLE output = handle_of(handle);
    DWORD mode = 0;
    if (::GetConsoleMode(output, &mode) != 0) {
        std::array<wchar_t, wide_output_size> wide{};
        const std::size_t whole = all ? size : complete_utf8(bytes, size);
        if (whole == 0) return {.taken = 0, .failed = false};
        const int length = ::MultiByteToWideChar(CP_UTF8, 0, bytes, static_cast<int>(whole),
                                                 wide.data(), static_cast<int>(wide.size()));
        int done = 0;
        while (done < length) {
            DWORD put = 0;
            if (!::WriteConsoleW(output, wide.data() + done, static_cast<DWORD>(length - done),
                                 &put, nullptr) ||
                put == 0) {
                return {.taken = size, .failed = true};
            }
            done += static_cast<int>(put);
        }
        return {.taken = whole, .failed = false};
    }
    std::size_t done = 0;
    while (done < size) {
        DWORD put = 0;
        if (!::WriteFile(output, bytes + done, static_cast<DWORD>(size - done), &put, nullptr) ||
            put == 0) {
            return {.taken = size, .failed = true};
        }
        done += put;
    }
    return {.taken = size, .failed = false};
}

}  // namespace quandrel::console::system_console
