// The console's output: a buffer of fixed size in front of standard output,
// written with the system's own calls, so that printing allocates nothing, a stream
// that would block is waited for, and what is still buffered can be dropped.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "console/format_text.h"

namespace quandrel::console {

// One argument of `print_formatted`: a text, or a number. Made implicitly
// from each argument, as printf takes them.
struct format_argument {
    // cppcheck-suppress noExplicitConstructor
    format_argument(const char* text) : text(text) {}  // NOLINT(google-explicit-constructor)
    // cppcheck-suppress noExplicitConstructor
    format_argument(long long number) : number(number) {}  // NOLINT(google-explicit-constructor)
    // cppcheck-suppress noExplicitConstructor
    format_argument(int number) : number(number) {}  // NOLINT(google-explicit-constructor)
    // cppcheck-suppress noExplicitConstructor
    format_argument(unsigned number) : number(number) {}  // NOLINT(google-explicit-constructor)
    // cppcheck-suppress noExplicitConstructor
    format_argument(unsigned long long number)  // NOLINT(google-explicit-constructor)
        : number(static_cast<long long>(number)) {}

    const char* text = nullptr;
    long long number = 0;
};

class console_output {
public:
    // Sends the text to `stream` (standard output unless a test or a fuzz
    // target hands in a stream of its own); its descriptor is written
    // directly, past the stream's own buffer.
    explicit console_output(std::FILE* stream);
    console_output(const console_output&) = delete;
    console_output& operator=(const console_output&) = delete;

    // Writes `text` as it stands.
    void print(std::string_view text) {
        if (text.size() <= pending_.size() - pending_size_) {
            // The common case, kept inline: it fits.
            text.copy(pending_.data() + pending_size_, text.size());
            pending_size_ += text.size();
            return;
        }
        print_in_parts(text);
    }

    // Writes `format` filled with the arguments, as printf would. Formatted
    // here rather than by the C library, whose formatter costs more than a
    // whole report.
    template <typename... Arguments>
    void print_formatted(const format_text& format, Arguments... arguments) {
        const std::array<format_argument, sizeof...(Arguments)> filled_in{
            format_argument(arguments)...};
        print_filled(format, filled_in.data(), filled_in.size());
    }

    // Makes everything printed so far visible. A stream that would block is
    // waited for; one that fails loses its text, which `delivered` tells.
    void flush();

    // Forgets what is printed but not yet written, so that it never reaches
    // the output (whose file turned out to be the image).
    void drop();

    // Counts the output as lost: it went somewhere the user cannot read it.
    void mark_lost();

    // Standard output was closed when the process started: whatever is
    // printed to it is lost, while it is the output in use.
    void note_standard_output_closed();

    // Flushes, then tells whether everything printed so far has reached the
    // output: false when it was lost (closed at the start, pointed
    // elsewhere, a write that failed: a full disk, a reader gone, ...).
    bool delivered();

    // Writes to `handle` from now on, as it is, losses included (Windows:
    // the output taken from the image goes to the null device's handle).
    void write_to(std::intptr_t handle) { handle_ = handle; }

    // The system's handle of the output in use: a descriptor on POSIX, a
    // HANDLE on Windows.
    [[nodiscard]] std::intptr_t handle() const { return handle_; }

private:
    void print_filled(const format_text& format, const format_argument* arguments,
                      std::size_t count);
    // Writes `text`, writing out the buffer each time it fills.
    void print_in_parts(std::string_view text);
    // Writes `value` in `base`, at least `width` digits, zero-padded.
    void print_number(unsigned long long value, unsigned base, bool upper, std::size_t width);

    static constexpr std::size_t buffer_size = 4096;

    // Writes out what is pending; a cut character may stay behind, unless
    // `all` of it is asked for.
    void write_pending(bool all);

    std::intptr_t handle_;
    bool writing_standard_output_;
    bool lost_ = false;
    bool standard_output_closed_ = false;
    // Only its first `pending_size_` bytes are ever read: it is not cleared,
    // which would cost a short run more than its report.
    std::array<char, buffer_size> pending_;  // NOLINT(cppcoreguidelines-pro-type-member-init)
    std::size_t pending_size_ = 0;
};

}  // namespace quandrel::console
