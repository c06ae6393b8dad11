#include "console/console_output.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "console/console_platform.h"

namespace quandrel::console {

console_output::console_output(std::FILE* stream)
    : handle_(system_console::output_handle_of(stream)),
      writing_standard_output_(stream == stdout) {}

void console_output::write_pending(bool all) {
    if (lost_) {
        pending_size_ = 0;
        return;
    }
    const system_console::written put =
        system_console::write_output(handle_, pending_.data(), pending_size_, all);
    if (put.failed) {
        lost_ = true;
        pending_size_ = 0;
        return;
    }
    std::copy(pending_.begin() + static_cast<std::ptrdiff_t>(put.taken),
              pending_.begin() + static_cast<std::ptrdiff_t>(pending_size_), pending_.begin());
    pending_size_ -= put.taken;
}

namespace {

// The text a format fills in, kept to `formatted_size` - 1 bytes.
class filled_text {
public:
    void add(char c) {
        if (size_ < text_.size() - 1) text_[size_++] = c;
    }
    void add(std::string_view part) {
        const std::size_t room = text_.size() - 1 - size_;
        const std::size_t taken = part.size() < room ? part.size() : room;
        std::memcpy(text_.data() + size_, part.data(), taken);
        size_ += taken;
    }
    // `value` in base 10 or 16, at least `width` digits, zero-padded.
    void add_number(unsigned long long value, unsigned base, bool upper, std::size_t width) {
        constexpr std::size_t most_digits = 20;
        std::array<char, most_digits> digits{};
        std::size_t count = 0;
        const char* symbols = upper ? "0123456789ABCDEF" : "0123456789abcdef";
        do {
            digits[count++] = symbols[value % base];
            value /= base;
        } while (value != 0 && count < digits.size());
        for (std::size_t i = count; i < width; ++i) add('0');
        while (count > 0) add(digits[--count]);
    }
    [[nodiscard]] std::string_view text() const { return {text_.data(), size_}; }

private:
    // Only its first `size_` bytes are ever read: nothing else is cleared.
    std::array<char, formatted_size> text_;  // NOLINT(cppcoreguidelines-pro-type-member-init)
    std::size_t size_ = 0;
};

constexpr unsigned decimal = 10;
constexpr unsigned hexadecimal = 16;

}  // namespace

void console_output::print_filled(const char* format, const format_argument* arguments,
                                  std::size_t count) {
    filled_text filled;
    std::size_t next = 0;
    const auto take = [&]() -> format_argument {
        return next < count ? arguments[next++] : format_argument(0);
    };
    for (const char* at = format; *at != '\0'; ++at) {
        if (*at != '%') {
            // The plain run up to the next conversion, at once.
            const char* const conversion = std::strchr(at, '%');
            const std::size_t run =
                conversion != nullptr ? static_cast<std::size_t>(conversion - at) : std::strlen(at);
            filled.add(std::string_view(at, run));
            at += run - 1;
            continue;
        }
        ++at;
        if (*at == '%') {
            filled.add('%');
            continue;
        }
        // The conversions this program's texts use: a zero-padded width, a
        // precision from the arguments, "ll", then s, d, x or X.
        if (*at == '0') ++at;
        std::size_t width = 0;
        while (*at >= '0' && *at <= '9') {
            width = width * decimal + static_cast<std::size_t>(*at++ - '0');
        }
        long long precision = -1;
        if (at[0] == '.' && at[1] == '*') {
            precision = take().number;
            at += 2;
        }
        while (*at == 'l') ++at;
        const format_argument argument = take();
        switch (*at) {
            case 's': {
                // With a precision, no further than that: the text need not
                // end there.
                const char* text = argument.text != nullptr ? argument.text : "";
                filled.add(precision >= 0
                               ? std::string_view(
                                     text, ::strnlen(text, static_cast<std::size_t>(precision)))
                               : std::string_view(text));
                break;
            }
            case 'd':
                if (argument.number < 0) filled.add('-');
                filled.add_number(argument.number < 0
                                      ? 0ULL - static_cast<unsigned long long>(argument.number)
                                      : static_cast<unsigned long long>(argument.number),
                                  decimal, false, width);
                break;
            case 'x':
            case 'X':
                filled.add_number(static_cast<unsigned long long>(argument.number), hexadecimal,
                                  *at == 'X', width);
                break;
            default:
                return;  // not a format of this program's: nothing of it
        }
    }
    print(filled.text());
}

void console_output::print(std::string_view text) {
    while (!text.empty()) {
        if (pending_size_ == pending_.size()) write_pending(false);
        const std::size_t room = pending_.size() - pending_size_;
        const std::size_t part = text.size() < room ? text.size() : room;
        text.copy(pending_.data() + pending_size_, part);
        pending_size_ += part;
        text.remove_prefix(part);
    }
}

void console_output::flush() { write_pending(true); }

void console_output::drop() { pending_size_ = 0; }

void console_output::mark_lost() { lost_ = true; }

void console_output::note_standard_output_closed() { standard_output_closed_ = true; }

bool console_output::delivered() {
    flush();
    return !lost_ && !(writing_standard_output_ && standard_output_closed_);
}

}  // namespace quandrel::console
