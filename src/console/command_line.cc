#include "console/command_line.h"

#include <cstdio>

#include "console/console_io.h"
#include "console/interactive.h"
#include "console/texts.h"
#include "console/title_write.h"
#include "rom/header_report.h"
#include "rom/rom_image.h"

namespace quandrel::console {
namespace {

constexpr int no_arguments = 1;
constexpr int path_only = 2;
constexpr int path_option_and_title = 4;

void print_report(const char* path, const rom::rom_image& image) {
    const std::string_view region = rom::region_name(image);
    std::fprintf(
        console_output(), texts::report_format, path,
        image.has_copier_header() ? texts::copier_header_present : texts::copier_header_absent,
        static_cast<long long>(rom::rom_size_mbits(image)),
        static_cast<unsigned>(rom::read_header_word(image, false)),
        static_cast<unsigned>(rom::read_header_word(image, true)), static_cast<int>(region.size()),
        region.data());
}

bool asks_for_help(std::string_view argument) {
#if defined(_WIN32)
    if (argument == texts::option_help_windows) return true;
#endif
    return argument == texts::option_help_short || argument == texts::option_help_long;
}

}  // namespace

void print_usage() { print(texts::usage); }

exit_status run(int argc, const char* const* argv, bool own_console) {
    prepare_output();
    std::fprintf(console_output(), texts::banner_format, texts::version, texts::platform_name);

    exit_status status = exit_status::success;
    if (argc == path_only && asks_for_help(argv[1])) {
        print_usage();
    } else if (argc == path_only && own_console) {
        status = run_interactive(argv[1]);
    } else if (argc == path_only || argc > path_option_and_title) {
        print_usage();
        status = exit_status::usage_error;
    } else if (argc > no_arguments) {
        status =
            run_command_line(argv[1], argv[2], argc == path_option_and_title ? argv[3] : nullptr);
    } else {
        status = run_interactive();
    }
    if (own_console) {
        // The window closes with the run: it waits until its text was read.
        print(texts::press_enter);
        read_line();
    }
    // A run whose text did not all reach its reader, or whose input failed,
    // did not show or take what it had to: it cannot end as a success.
    const bool console_failed = !output_delivered() || input_failed();
    if (status == exit_status::success && console_failed) status = exit_status::failure;
    return status;
}

exit_status run_command_line(const char* path, std::string_view option, const char* title) {
    std::optional<rom::rom_image> image = rom::open_rom_image(path);
    if (!image) {
        print(texts::open_failed);
        return exit_status::failure;
    }
    if (option == texts::option_restore) {
        return write_title_and_close(*image, rom::original_title, texts::restoring);
    }
    if (option == texts::option_title && title != nullptr) {
        return write_title_and_close(*image, rom::title_from_text(title), texts::copying);
    }
    if (option == texts::option_report) {
        print_report(path, *image);
        rom::close_rom_image(*image);
        return exit_status::success;
    }
    print_usage();
    rom::close_rom_image(*image);
    return exit_status::usage_error;
}

}  // namespace quandrel::console
