// The web page's way into the program: the page hands over a file's bytes,
// runs the console's own options on them, and takes back the text shown,
// the status and the bytes written. Every rule stays in the C++: the page
// only moves bytes and shows text.
#include <emscripten/emscripten.h>

#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "console/command_line.h"
#include "console/texts.h"
#include "rom/platform_file_memory.h"
#include "rom/rom_image.h"
#include "web/page_console.h"

namespace {

namespace memory_files = quandrel::platform::memory_files;

// The file's name as the page got it: the console's texts name it.
std::string file_name;
// What the last run printed, kept for the page to read.
std::string last_text;
// The title field a custom title would be written as.
quandrel::rom::title_field preview{};
// The written stretches, flattened for the page: offset, size, offset, ...
std::vector<double> written_flat;

}  // namespace

extern "C" {

// Lets go of the file held, so that its memory can hold the next one. The
// page holds a file's bytes here only: it reads them into a block it got
// from `malloc`, and hands that over.
EMSCRIPTEN_KEEPALIVE void quandrel_forget() { memory_files::forget(); }

// Holds the `size` bytes at `bytes`, a block the page got from `malloc`
// and hands over for good, as the file `name`, forgetting any earlier.
EMSCRIPTEN_KEEPALIVE void quandrel_hold(const char* name, unsigned char* bytes, int size) {
    file_name = name;
    memory_files::adopt(file_name, bytes, static_cast<std::size_t>(size));
}

// Runs `option` (-d, -c, -r or -t with `title`) on the file held, as the
// console would on a file of that name; the status, and `quandrel_text` the
// text it printed.
EMSCRIPTEN_KEEPALIVE int quandrel_run(const char* option, const char* title) {
    std::vector<const char*> argv{"quandrel", file_name.c_str(), option};
    if (title != nullptr) argv.push_back(title);
    argv.push_back(nullptr);
    const auto status = quandrel::console::run(static_cast<int>(argv.size()) - 1, argv.data());
    last_text = quandrel::console::take_page_text();
    return static_cast<int>(status);
}

EMSCRIPTEN_KEEPALIVE const char* quandrel_text() { return last_text.c_str(); }

// The file's bytes as they stand, and their number.
EMSCRIPTEN_KEEPALIVE const unsigned char* quandrel_bytes() { return memory_files::bytes().data(); }
EMSCRIPTEN_KEEPALIVE int quandrel_size() { return static_cast<int>(memory_files::bytes().size()); }

// The copy the last run made (-o), and its size; empty before one is made.
EMSCRIPTEN_KEEPALIVE const unsigned char* quandrel_copy_bytes() {
    return memory_files::copy_bytes().data();
}
EMSCRIPTEN_KEEPALIVE int quandrel_copy_size() {
    return static_cast<int>(memory_files::copy_bytes().size());
}
// Lets go of that copy once the page has it, keeping the file held.
EMSCRIPTEN_KEEPALIVE void quandrel_forget_copy() { memory_files::forget_copy(); }

// How many stretches writes changed, and where: offset and size of each.
EMSCRIPTEN_KEEPALIVE int quandrel_written_count() {
    written_flat.clear();
    for (const memory_files::written_range& range : memory_files::written()) {
        written_flat.push_back(static_cast<double>(range.offset));
        written_flat.push_back(static_cast<double>(range.size));
    }
    return static_cast<int>(memory_files::written().size());
}
EMSCRIPTEN_KEEPALIVE const double* quandrel_written() { return written_flat.data(); }

// The 21 bytes a custom title `text` is written as: cut at 20 bytes, padded
// with spaces, a zero as a space, the last byte a space.
EMSCRIPTEN_KEEPALIVE const unsigned char* quandrel_title_bytes(const char* text) {
    preview = quandrel::rom::title_as_written(quandrel::rom::title_from_text(text));
    return preview.data();
}
EMSCRIPTEN_KEEPALIVE int quandrel_title_size() { return static_cast<int>(preview.size()); }

// The version's text is a literal's: a zero ends it.
EMSCRIPTEN_KEEPALIVE const char* quandrel_version() {
    return quandrel::console::texts::version.data();
}

// The page's own texts, from the program's, in this order; "" past the
// last. A %s in one is where the page puts a file's name or a reason.
EMSCRIPTEN_KEEPALIVE const char* quandrel_page_text(int which) {
    namespace texts = quandrel::console::texts;
    static const std::string page_texts[] = {std::string(texts::page_custom_title_warning),
                                             std::string(texts::page_written_into),
                                             std::string(texts::page_copy_offered),
                                             std::string(texts::page_not_confirmed),
                                             std::string(texts::page_changed_by_other),
                                             std::string(texts::page_nothing_written_into),
                                             std::string(texts::page_offered_as),
                                             std::string(texts::page_copy_only)};
    const auto count = static_cast<int>(std::size(page_texts));
    return which >= 0 && which < count ? page_texts[which].c_str() : "";
}

}  // extern "C"
