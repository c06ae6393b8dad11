/*
 * Gathers printed text in a fixed buffer and hands it to the system's write call when the buffer
 * is full or a flush is asked for. Formatted output is cut into plain parts, texts and numbers,
 * and these go through the same print path, so order is kept. The first failed write marks the
 * output lost; from then on pending text is thrown away instead of written, and delivered()
 * reports false. Nothing here takes that mark back.
 */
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
    // Bytes the write did not take move to the front, so the next text follows them directly: with
    // 4096 pending and 4094 taken, the last 2 become the first 2.
    std::copy(pending_.begin() + static_cast<std::ptrdiff_t>(put.taken),
              pending_.begin() + static_cast<std::ptrdiff_t>(pending_size_), pending_.begin());
    pending_size_ -= put.taken;
}

namespace {

constexpr unsigned decimal = 10;
constexpr unsigned hexadecimal = 16;
constexpr unsigned bits_per_hexadecimal_digit = 4;

}  // namespace

// The caller keeps `width` within most_width: the zero padding runs leftwards through `digits`
// with no check of its own. 255 in hexadecimal with width 4 gives "ff", then "00ff".
void console_output::print_number(unsigned long long value, unsigned base, bool upper,
                                  std::size_t width) {
    // Right to left, from the end of room for the most digits a format asks
    // for; a 64-bit number has no more.
    std::array<char, format_text::most_width>
        digits;  // NOLINT(cppcoreguidelines-pro-type-member-init)
    const char* symbols = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char* const end = digits.data() + digits.size();
    char* first = end;
    if (base == hexadecimal) {
        // The body runs before the test, so that zero still yields one digit.
        do {
            *--first = symbols[value & (hexadecimal - 1)];
            value >>= bits_per_hexadecimal_digit;
        } while (value != 0);
    } else {
        do {
            *--first = symbols[value % decimal];
            value /= decimal;
        } while (value != 0);
    }
    while (static_cast<std::size_t>(end - first) < width) *--first = '0';
    print(std::string_view(first, static_cast<std::size_t>(end - first)));
}

void console_output::print_filled(const format_text& format, const format_argument* arguments,
                                  std::size_t count) {
    std::size_t next = 0;
    // Arguments are used up strictly in order. Once they run out, each further one counts as the
    // number 0 and a null text, which prints as nothing.
    const auto take = [&]() -> format_argument {
        return next < count ? arguments[next++] : format_argument(0);
    };
    for (const format_text::part& part : format.parts()) {
        switch (part.kind) {
            case format_text::part_kind::plain:
                print(std::string_view(format.text() + part.start, part.size));
                break;
            case format_text::part_kind::text: {
                const char* text = take().text;
                print(text != nullptr ? std::string_view(text) : std::string_view());
                break;
            }
            case format_text::part_kind::text_up_to: {
                // No further than the count: the text need not end there. A
                // negative count, as printf takes it, is none.
                const long long most = take().number;
                const char* text = take().text;
                if (text == nullptr) break;
                print(most >= 0
                          ? std::string_view(text, ::strnlen(text, static_cast<std::size_t>(most)))
                          : std::string_view(text));
                break;
            }
            case format_text::part_kind::decimal: {
                const long long number = take().number;
                if (number < 0) print("-");
                // Negating as unsigned keeps the lowest long long defined, whose positive value
                // would not fit the signed type.
                print_number(number < 0 ? 0ULL - static_cast<unsigned long long>(number)
                                        : static_cast<unsigned long long>(number),
                             decimal, false, part.width);
                break;
            }
            case format_text::part_kind::hexadecimal:
            case format_text::part_kind::upper_hexadecimal:
                print_number(static_cast<unsigned long long>(take().number), hexadecimal,
                             part.kind == format_text::part_kind::upper_hexadecimal, part.width);
                break;
        }
    }
}

void console_output::print_in_parts(std::string_view text) {
    while (!text.empty()) {
        // Room is made only when more text is waiting, so a text that just fills the buffer stays
        // pending. The loop relies on this call freeing at least one byte.
        if (pending_size_ == pending_.size()) write_pending(false);
        const std::size_t room = pending_.size() - pending_size_;
        const std::size_t part = text.size() < room ? text.size() : room;
        text.copy(pending_.data() + pending_size_, part);
        pending_size_ += part;
        text.remove_prefix(part);
    }
}

// Asks for all of it, since no later text may come to complete a character held back.
void console_output::flush() { write_pending(true); }

void console_output::drop() { pending_size_ = 0; }

void console_output::mark_lost() { lost_ = true; }

void console_output::note_standard_output_closed() { standard_output_closed_ = true; }

bool console_output::delivered() {
    // Flushing comes first because a failure in this last write is what sets `lost_`.
    flush();
    return !lost_ && !(writing_standard_output_ && standard_output_closed_);
}

}  // namespace quandrel::console
