#include "console/typed_path.h"

#include <array>

#include "console/console_input.h"
#include "console/surroundings.h"
#include "console/texts.h"

namespace quandrel::console {
namespace {

constexpr std::string_view blanks = " \t";
constexpr std::string_view quotes = "\"'";

// A name with the zero behind it that the system's calls need: one byte
// longer than a line keeps.
using name_buffer = std::array<char, line_limit + 1>;

// `path` with its zero in `buffer`; null when it does not fit.
const char* terminated(std::string_view path, name_buffer& buffer) {
    if (path.size() >= buffer.size()) return nullptr;
    path.copy(buffer.data(), path.size());
    buffer[path.size()] = '\0';
    return buffer.data();
}

}  // namespace

std::string_view without_paste_marks(std::string_view typed) {
    const std::size_t first = typed.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    std::string_view path = typed.substr(first, typed.find_last_not_of(blanks) - first + 1);
    if (path.size() >= 2 && path.front() == path.back() &&
        quotes.find(path.front()) != std::string_view::npos) {
        path = path.substr(1, path.size() - 2);
    }
    return path;
}

std::optional<rom::rom_image> open_named_image(console& con, const char* path,
                                               rom::image_access access) {
    // The name is resolved once: the file compared with the streams is the
    // file opened, whatever the name names by then. It is compared before
    // the open, which another program's hold on it may refuse.
    const std::optional<rom::resolved_file> file = rom::resolve_name(path);
    if (!file) return std::nullopt;
    const streams_on_image on_image = find_streams_on_image(con, *file);
    if (on_image.any()) {
        take_streams_from_image(con, on_image);
        return std::nullopt;
    }
    return rom::open_rom_image(*file, access);
}

std::optional<rom::rom_image> open_typed_path(console& con, const typed_line& typed) {
    // A name with a zero byte in it names no file, and neither does the first
    // part of a line that was cut; passed on, either would open whatever
    // that first part names.
    if (typed.cut || typed.text.find('\0') != std::string_view::npos) return std::nullopt;
    name_buffer buffer;
    const char* name = terminated(typed.text, buffer);
    if (name == nullptr) return std::nullopt;
    if (std::optional<rom::rom_image> image = open_named_image(con, name)) return image;
    // A name that exists but does not open (busy, read-only), or that cannot
    // even be looked at (a directory on the way that may not be searched),
    // is the answer the user meant: it is refused as it is, never swapped
    // for another file.
    if (!rom::name_absent(name)) return std::nullopt;
    const std::string_view unpasted = without_paste_marks(typed.text);
    if (unpasted.empty() || unpasted.size() == typed.text.size() ||
        unpasted == texts::answer_exit) {
        return std::nullopt;
    }
    // `unpasted` lies inside the typed line, not in `buffer`.
    const char* unpasted_name = terminated(unpasted, buffer);
    return unpasted_name != nullptr ? open_named_image(con, unpasted_name) : std::nullopt;
}

}  // namespace quandrel::console
