#include "console/command_line.h"

#include <optional>

#include "console/console_input.h"
#include "console/console_output.h"
#include "console/interactive.h"
#include "console/surroundings.h"
#include "console/texts.h"
#include "console/title_write.h"
#include "console/typed_path.h"
#include "rom/header_report.h"
#include "rom/rom_image.h"

namespace quandrel::console {
namespace {

constexpr int no_arguments = 1;
constexpr int path_only = 2;
constexpr int path_option_and_title = 4;

// What an argument that could not be turned into UTF-8 exactly stands for
// (it is null): a name that opens nothing, an option that is none.
constexpr const char* unreadable_argument = "";

const char* argument(const char* const* argv, int index) {
    return argv[index] != nullptr ? argv[index] : unreadable_argument;
}

// The report, or, when a field could not be read, nothing of it.
exit_status print_report(const char* path, const rom::rom_image& image) {
    const std::optional<std::int64_t> mbits = rom::rom_size_mbits(image);
    const std::optional<std::int32_t> checksum = rom::read_header_word(image, false);
    const std::optional<std::int32_t> complement = rom::read_header_word(image, true);
    const std::optional<std::string_view> region = rom::region_name(image);
    if (!mbits || !checksum || !complement || !region) {
        print(texts::read_failed);
        return exit_status::failure;
    }
    print(texts::report_head);
    print(path);
    print_formatted(
        texts::report_format,
        image.has_copier_header() ? texts::copier_header_present : texts::copier_header_absent,
        static_cast<long long>(*mbits), static_cast<unsigned>(*checksum),
        static_cast<unsigned>(*complement), static_cast<int>(region->size()), region->data());
    return exit_status::success;
}

bool is_option(std::string_view argument) {
    return argument == texts::option_restore || argument == texts::option_title ||
           argument == texts::option_report;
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
    prepare_surroundings();
    forget_title_write();
    print_formatted(texts::banner_format, texts::version, texts::platform_name);

    exit_status status = exit_status::success;
    if (argc == path_only && asks_for_help(argument(argv, 1))) {
        print_usage();
    } else if (argc == path_only && own_console) {
        status = run_interactive(argument(argv, 1));
    } else if (argc == path_only || argc > path_option_and_title ||
               (own_console && argc > path_only && !is_option(argument(argv, 2)))) {
        // Several files dropped at once: which one was meant is not known,
        // so none is opened.
        print_usage();
        status = exit_status::usage_error;
    } else if (argc > no_arguments) {
        status = run_command_line(argument(argv, 1), argument(argv, 2),
                                  argc == path_option_and_title ? argv[3] : nullptr);
    } else {
        status = run_interactive();
    }
    if (own_console) {
        // The window closes with the run: it says what happened, and waits
        // until that was read.
        print(title_was_written() ? texts::written_press_enter
                                  : texts::nothing_written_press_enter);
        wait_for_enter();
    }
    // A run whose text did not all reach its reader, or whose input failed,
    // did not show or take what it had to: it cannot end as a success.
    const bool console_failed = !output_delivered() || input_failed();
    if (status == exit_status::success && console_failed) status = exit_status::failure;
    return status;
}

exit_status run_command_line(const char* path, std::string_view option, const char* title) {
    std::optional<rom::rom_image> image = open_named_image(path);
    if (!image) {
        print(texts::open_failed);
        return exit_status::failure;
    }
    if (option == texts::option_restore || (option == texts::option_title && title != nullptr)) {
        if (refuse_unless_game_image(*image)) return exit_status::failure;
        return option == texts::option_restore
                   ? write_title_and_close(*image, rom::original_title, texts::restoring)
                   : write_title_and_close(*image, rom::title_from_text(title), texts::copying);
    }
    if (option == texts::option_report) {
        const exit_status status = print_report(path, *image);
        rom::close_rom_image(*image);
        return status;
    }
    print_usage();
    rom::close_rom_image(*image);
    return exit_status::usage_error;
}

}  // namespace quandrel::console
