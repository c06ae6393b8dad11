/*
 * Prints a byte string in runs: bytes that shown_as_is accepts go out together, each other byte as
 * its own escape, so `a"b` becomes a, \x22, b.
 */
#include "console/escaped_text.h"

#include "console/texts.h"

namespace quandrel::console {
namespace {

constexpr unsigned char first_printable = 0x20;
constexpr unsigned char last_printable = 0x7E;

bool shown_as_is(unsigned char byte) {
    return byte >= first_printable && byte <= last_printable && byte != '"' && byte != '\\';
}

}  // namespace

void print_escaped(console& con, std::string_view bytes) {
    std::size_t plain_from = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Unsigned first: a negative char would widen to far more than two hex digits.
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (shown_as_is(byte)) continue;
        con.print(bytes.substr(plain_from, i - plain_from));
        con.print_formatted(texts::escaped_byte, static_cast<unsigned>(byte));
        plain_from = i + 1;
    }
    con.print(bytes.substr(plain_from));
}

}  // namespace quandrel::console
