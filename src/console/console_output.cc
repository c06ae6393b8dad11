#include "console/console_output.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

namespace quandrel::console {
namespace {

constexpr std::size_t output_buffer_size = 4096;
std::array<char, output_buffer_size> pending;
std::size_t pending_size = 0;

bool lost = false;
bool standard_output_closed = false;
bool writing_standard_output = true;

#if defined(_WIN32)
HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);

// A console takes UTF-16 and shows it whatever its code page, which is left
// as it is; anything else gets the bytes. A character cut by the end of the
// buffer waits for its rest, unless `all` is asked for.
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

// Writes `bytes` out; how many were taken, all of them unless the output
// failed (then it is lost) or a character waits for its rest.
std::size_t write_out(const char* bytes, std::size_t size, bool all) {
    DWORD mode = 0;
    if (::GetConsoleMode(output, &mode) != 0) {
        static std::array<wchar_t, output_buffer_size> wide;
        const std::size_t whole = all ? size : complete_utf8(bytes, size);
        if (whole == 0) return 0;
        const int length = ::MultiByteToWideChar(CP_UTF8, 0, bytes, static_cast<int>(whole),
                                                 wide.data(), static_cast<int>(wide.size()));
        int done = 0;
        while (done < length) {
            DWORD put = 0;
            if (!::WriteConsoleW(output, wide.data() + done, static_cast<DWORD>(length - done),
                                 &put, nullptr) ||
                put == 0) {
                lost = true;
                return size;
            }
            done += static_cast<int>(put);
        }
        return whole;
    }
    std::size_t done = 0;
    while (done < size) {
        DWORD put = 0;
        if (!::WriteFile(output, bytes + done, static_cast<DWORD>(size - done), &put, nullptr) ||
            put == 0) {
            lost = true;
            return size;
        }
        done += put;
    }
    return size;
}
#else
int output = STDOUT_FILENO;

// Writes `bytes` out, waiting while the output would block; on a failure
// the text is lost and the rest given up. Returns how many were taken.
std::size_t write_out(const char* bytes, std::size_t size, bool) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t put = ::write(output, bytes + done, size - done);
        if (put > 0) {
            done += static_cast<std::size_t>(put);
            continue;
        }
        if (put < 0 && errno == EINTR) continue;
        if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A non-blocking output that is full: wait until it takes more.
            pollfd writable{output, POLLOUT, 0};
            if (::poll(&writable, 1, -1) >= 0 || errno == EINTR) continue;
        }
        lost = true;
        return size;
    }
    return size;
}
#endif

// Writes out what is pending; a cut character may stay behind.
void write_pending(bool all) {
    if (lost) {
        pending_size = 0;
        return;
    }
    const std::size_t taken = write_out(pending.data(), pending_size, all);
    std::copy(pending.begin() + static_cast<std::ptrdiff_t>(taken),
              pending.begin() + static_cast<std::ptrdiff_t>(pending_size), pending.begin());
    pending_size -= taken;
}

}  // namespace

void use_console_output(std::FILE* stream) {
    pending_size = 0;
    lost = false;
    writing_standard_output = stream == stdout;
#if defined(_WIN32)
    output = stream == stdout ? ::GetStdHandle(STD_OUTPUT_HANDLE)
                              : reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
#else
    output = ::fileno(stream);
#endif
}

void print(std::string_view text) {
    while (!text.empty()) {
        if (pending_size == pending.size()) write_pending(false);
        const std::size_t room = pending.size() - pending_size;
        const std::size_t part = text.size() < room ? text.size() : room;
        text.copy(pending.data() + pending_size, part);
        pending_size += part;
        text.remove_prefix(part);
    }
}

void flush_output() { write_pending(true); }

void drop_output() { pending_size = 0; }

void mark_output_lost() { lost = true; }

void note_standard_output_closed() { standard_output_closed = true; }

bool output_delivered() {
    flush_output();
    return !lost && !(writing_standard_output && standard_output_closed);
}

void write_output_to(std::intptr_t handle) {
#if defined(_WIN32)
    output = reinterpret_cast<HANDLE>(handle);
#else
    output = static_cast<int>(handle);
#endif
}

std::intptr_t output_handle() {
#if defined(_WIN32)
    return reinterpret_cast<std::intptr_t>(output);
#else
    return output;
#endif
}

}  // namespace quandrel::console
