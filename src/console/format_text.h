// A printf format of this program's own, taken apart while the program is
// built: a run copies its plain parts and fills its conversions without
// looking for either.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace quandrel::console {

class format_text {
public:
    // What one part of a format is: text as it stands, or a conversion.
    enum class part_kind : std::uint8_t {
        plain,              // `size` bytes of the format from `start`
        text,               // %s
        text_up_to,         // %.*s: no further than a count from the arguments
        decimal,            // %d, %lld
        hexadecimal,        // %x
        upper_hexadecimal,  // %X
    };
    struct part {
        part_kind kind = part_kind::plain;
        std::uint8_t width = 0;  // the least digits of a number, zero-padded
        std::uint16_t start = 0;
        std::uint16_t size = 0;
    };

    // The most parts a format may have: more than any of this program's.
    static constexpr std::size_t most_parts = 16;

    // Takes `format` apart: %s, %.*s, %d and %lld, %x and %X with a width
    // (always zero-padded), and %%. Anything else does not compile.
    // cppcheck-suppress noExplicitConstructor
    consteval format_text(const char* format)  // NOLINT(google-explicit-constructor)
        : text_(format) {
        std::size_t at = 0;
        while (format[at] != '\0') {
            if (format[at] != '%') {
                const std::size_t start = at;
                while (format[at] != '\0' && format[at] != '%') ++at;
                add_plain(start, at - start);
                continue;
            }
            ++at;
            if (format[at] == '%') {
                add_plain(at, 1);
                ++at;
                continue;
            }
            if (format[at] == '0') ++at;
            unsigned width = 0;
            while (format[at] >= '0' && format[at] <= '9') {
                width = width * decimal_base + static_cast<unsigned>(format[at++] - '0');
            }
            const bool up_to = format[at] == '.' && format[at + 1] == '*';
            if (up_to) at += 2;
            while (format[at] == 'l') ++at;
            part_kind kind = part_kind::plain;
            switch (format[at]) {
                case 's':
                    kind = up_to ? part_kind::text_up_to : part_kind::text;
                    break;
                case 'd':
                    kind = part_kind::decimal;
                    break;
                case 'x':
                    kind = part_kind::hexadecimal;
                    break;
                case 'X':
                    kind = part_kind::upper_hexadecimal;
                    break;
                default:
                    not_a_format_of_this_program();
            }
            ++at;
            if (kind != part_kind::text_up_to && up_to) not_a_format_of_this_program();
            add({.kind = kind, .width = static_cast<std::uint8_t>(width)});
        }
    }

    // The format as written.
    [[nodiscard]] const char* text() const { return text_; }
    [[nodiscard]] std::span<const part> parts() const { return {parts_.data(), count_}; }

    // The widest number a format may ask for: the digits of the largest.
    static constexpr std::size_t most_width = 20;

private:
    static constexpr unsigned decimal_base = 10;

    // Not constant: reaching it makes the format fail to compile.
    static void not_a_format_of_this_program() {}

    consteval void add(part next) {
        if (count_ == most_parts || next.width > most_width) not_a_format_of_this_program();
        parts_[count_++] = next;
    }
    consteval void add_plain(std::size_t start, std::size_t size) {
        add({.start = static_cast<std::uint16_t>(start), .size = static_cast<std::uint16_t>(size)});
    }

    const char* text_;
    std::array<part, most_parts> parts_{};
    std::size_t count_ = 0;
};

}  // namespace quandrel::console
