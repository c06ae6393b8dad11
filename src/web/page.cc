// The web page's way into the program: the page hands over a file's bytes,
// runs the console's own options on them, and takes back the text shown,
// the status and the bytes written. Every rule stays in the C++: the page
// only moves bytes and shows text.
#include <emscripten/emscripten.h>

#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "console/command_line.h"
#include "console/texts.h"
#include "rom/image_check.h"
#include "rom/patch.h"
#include "rom/platform_file_memory.h"
#include "rom/rom_image.h"
#include "web/page_console.h"

namespace {

namespace memory_files = quandrel::platform::memory_files;

// The file's name as the page got it: the console's texts name it.
std::string file_name;
// The patch's name as the page got it, held beside the file.
std::string patch_name;
// What the last run printed, kept for the page to read.
std::string last_text;
// The title field a custom title would be written as.
quandrel::rom::title_field preview{};
// The written stretches, flattened for the page: offset, size, offset, ...
std::vector<double> written_flat;
// The check of the file being loaded, made of its blocks as they land.
std::optional<quandrel::rom::image_pass> loading_check;

// Runs the console on the file held with `arguments` after its name; the
// status, and `last_text` what it printed.
int run_on_file(std::vector<const char*> arguments) {
    arguments.insert(arguments.begin(), {"quandrel", file_name.c_str()});
    arguments.push_back(nullptr);
    const auto status =
        quandrel::console::run(static_cast<int>(arguments.size()) - 1, arguments.data());
    last_text = quandrel::console::take_page_text();
    return static_cast<int>(status);
}

}  // namespace

extern "C" {

// Lets go of the file held, so that its memory can hold the next one. The
// page holds a file's bytes here only: it reads them into a block it got
// from `malloc`, and hands that over.
EMSCRIPTEN_KEEPALIVE void quandrel_forget() { memory_files::forget(); }

// Begins the check of a file of `size` bytes that the page is about to
// read: each block it then reads goes to `quandrel_load_take`, so that the
// file is checked while it is read, not after. The copier header is placed
// where the size says; the check the page then runs takes this one's
// facts only where its open placed the header alike.
EMSCRIPTEN_KEEPALIVE void quandrel_load_begin(double size) {
    const auto file_size = static_cast<std::int64_t>(size);
    namespace rom = quandrel::rom;
    loading_check.emplace(file_size,
                          rom::size_fit_of(file_size) == rom::size_fit::with_copier_header);
}

// Takes the `size` bytes at `bytes`, which stand at `offset` in the file
// being loaded, into its check: the block the page reads the file into,
// which `quandrel_hold` then holds, so that the bytes checked are the
// bytes held.
EMSCRIPTEN_KEEPALIVE void quandrel_load_take(const unsigned char* bytes, double offset, int size) {
    if (loading_check) {
        loading_check->take(static_cast<std::int64_t>(offset), bytes,
                            static_cast<std::size_t>(size));
    }
}

// Holds the `size` bytes at `bytes`, a block the page got from `malloc`
// and hands over for good, as the file `name`, forgetting any earlier.
// The check made while they were read (every byte taken once) stands for
// the file as it is now held.
EMSCRIPTEN_KEEPALIVE void quandrel_hold(const char* name, unsigned char* bytes, int size) {
    file_name = name;
    memory_files::adopt(file_name, bytes, static_cast<std::size_t>(size));
    std::optional<quandrel::rom::image_facts> facts;
    if (loading_check) facts = loading_check->finish();
    loading_check.reset();
    const quandrel::platform::file_calls& calls = *quandrel::platform::active_file_calls;
    quandrel::platform::file_handle held{};
    quandrel::platform::file_state state;
    if (facts && calls.resolve(file_name.c_str(), &held)) {
        if (calls.state(held, &state)) quandrel::rom::keep_facts(state, *facts);
        calls.release(held);
    }
}

// Runs `option` (-d, -c, -r or -t with `title`) on the file held, as the
// console would on a file of that name; the status, and `quandrel_text` the
// text it printed.
EMSCRIPTEN_KEEPALIVE int quandrel_run(const char* option, const char* title) {
    if (title == nullptr) return run_on_file({option});
    return run_on_file({option, title});
}

// Holds the `size` bytes at `bytes` (handed over, as to `quandrel_hold`)
// as the patch `name`, beside the file; -c and -p name it.
EMSCRIPTEN_KEEPALIVE void quandrel_hold_patch(const char* name, unsigned char* bytes, int size) {
    patch_name = name;
    memory_files::adopt_patch(patch_name, bytes, static_cast<std::size_t>(size));
}
EMSCRIPTEN_KEEPALIVE void quandrel_forget_patch() { memory_files::forget_patch(); }

// Runs -p with the patch held and -o `out`, as the console would.
EMSCRIPTEN_KEEPALIVE int quandrel_apply(const char* out) {
    return run_on_file({"-p", patch_name.c_str(), "-o", out});
}

// Whether a file whose first `size` bytes are at `bytes` opens as a patch
// does: of two files dropped together, which one is the patch.
EMSCRIPTEN_KEEPALIVE int quandrel_is_patch(const unsigned char* bytes, int size) {
    const std::span<const unsigned char> head(bytes, static_cast<std::size_t>(size));
    return static_cast<int>(quandrel::rom::read_patch(head).error !=
                            quandrel::rom::patch_error::not_a_patch);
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
                                             std::string(texts::page_copy_only),
                                             std::string(texts::patch_verdict_head),
                                             std::string(texts::page_drop_pair),
                                             std::string(texts::page_patched_copy),
                                             std::string(texts::page_no_patched_copy),
                                             std::string(texts::page_patch_not_loaded)};
    const auto count = static_cast<int>(std::size(page_texts));
    return which >= 0 && which < count ? page_texts[which].c_str() : "";
}

}  // extern "C"
