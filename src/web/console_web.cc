// The console of the web page: its output is a text the page shows, it has
// no input, and it runs in no surroundings that could harm an image.
#include <cstdio>
#include <string>
#include <utility>

#include "console/console_platform.h"
#include "console/texts.h"
#include "web/page_console.h"

namespace quandrel::console::texts {
const std::string_view banner = banner_on<platform_web_page>.view();
const bool has_windows_help_option = false;
}  // namespace quandrel::console::texts

namespace quandrel::console {
namespace {

// What the runs printed since the page last took it.
std::string page_text;

}  // namespace

namespace system_console {

std::intptr_t output_handle_of(std::FILE*) { return 1; }

written write_output(std::intptr_t, const char* bytes, std::size_t size, bool) {
    page_text.append(bytes, size);
    return {.taken = size, .failed = false};
}

int next_byte(std::FILE*) { return EOF; }
bool wait_if_it_would_block(std::FILE*, int) { return false; }
bool reads_a_console(const std::FILE*) { return false; }
console_read read_console_line(char*, std::size_t, typed_line&) { return console_read::failed; }

bool interrupted() { return false; }
bool fill_closed_standard_descriptors() { return false; }
void prepare_signals_and_modes() {}
console_facts read_console_facts() { return {}; }
std::intptr_t input_handle_of(std::FILE*) { return 0; }
std::intptr_t error_handle() { return 2; }
void point_input_at_null_device(std::FILE*) {}
std::intptr_t point_output_at_null_device(std::intptr_t output) { return output; }
void point_errors_at_null_device() {}

}  // namespace system_console

std::string take_page_text() { return std::exchange(page_text, std::string()); }

}  // namespace quandrel::console
