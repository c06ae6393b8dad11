#include "console/command_line.h"

#include <optional>

#include "console/check_report.h"
#include "console/copy_command.h"
#include "console/interactive.h"
#include "console/patch_report.h"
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
// Two files dropped together.
constexpr int two_paths = 3;
// IMAGE -p PATCH -o OUT, and where each stands.
constexpr int path_patch_and_out = 6;
constexpr int patch_at = 3;
constexpr int out_option_at = 4;
constexpr int out_at = 5;

// What an argument that could not be turned into UTF-8 exactly stands for
// (it is null): a name that opens nothing, an option that is none.
constexpr const char* unreadable_argument = "";

const char* argument(const char* const* argv, int index) {
    return argv[index] != nullptr ? argv[index] : unreadable_argument;
}

// The report, or, when a field could not be read, nothing of it.
exit_status print_report(console& con, const char* path, const rom::rom_image& image) {
    const std::optional<std::int64_t> mbits = rom::rom_size_mbits(image);
    const std::optional<std::int32_t> checksum =
        rom::read_header_word(image, rom::header_word::checksum);
    const std::optional<std::int32_t> complement =
        rom::read_header_word(image, rom::header_word::complement);
    const std::optional<std::string_view> region = rom::region_name(image);
    if (!mbits || !checksum || !complement || !region) {
        con.print(texts::read_failed);
        return exit_status::failure;
    }
    con.print(texts::report_head);
    con.print(path);
    con.print_formatted(
        texts::report_format,
        image.has_copier_header() ? texts::copier_header_present : texts::copier_header_absent,
        static_cast<long long>(*mbits), static_cast<unsigned>(*checksum),
        static_cast<unsigned>(*complement), static_cast<int>(region->size()), region->data());
    return exit_status::success;
}

bool is_option(std::string_view argument) {
    return argument == texts::option_restore || argument == texts::option_title ||
           argument == texts::option_report || argument == texts::option_check ||
           argument == texts::option_copy || argument == texts::option_patch;
}

bool asks_for_help(std::string_view argument) {
    if (texts::has_windows_help_option && argument == texts::option_help_windows) return true;
    return argument == texts::option_help_short || argument == texts::option_help_long;
}

// Whether `image` is one of the game; when not, says so, with its kind
// where its first bytes tell it.
bool is_game_image(console& con, const rom::rom_image& image) {
    const rom::game_check game = rom::check_game(image);
    if (game == rom::game_check::game) return true;
    con.print(refusal_text(game));
    if (game == rom::game_check::other_file) print_kind_line(con, image);
    return false;
}

// What `option` asks of the open `image`; the image stays open.
image_work carry_out(console& con, const char* path, rom::rom_image& image, std::string_view option,
                     const char* title) {
    if (option == texts::option_report) return {.status = print_report(con, path, image)};
    // After -c, a patch to hold against the image.
    if (option == texts::option_check) {
        return {.status = title != nullptr ? print_patch_check(con, path, image, title).status
                                           : print_check(con, path, image)};
    }
    const bool restore = option == texts::option_restore;
    const bool copy = option == texts::option_copy;
    // A copy needs a name: an empty one names nothing.
    const bool named = title != nullptr && !(copy && *title == '\0');
    if (!restore && !((option == texts::option_title || copy) && named)) {
        print_usage(con);
        return {.status = exit_status::usage_error};
    }
    if (!is_game_image(con, image)) return {.status = exit_status::failure};
    // The argument after -o names the copy.
    if (copy) return {.status = print_copy(con, image, title)};
    return {.written =
                restore
                    ? announce_and_write(con, image, rom::original_title, texts::restoring)
                    : announce_and_write(con, image, rom::title_from_text(title), texts::copying)};
}

// IMAGE -p PATCH -o OUT: the image is only read, as for -o.
run_outcome run_patch_apply(console& con, const char* path, const char* patch_path,
                            const char* out_path) {
    std::optional<rom::rom_image> image = open_named_image(con, path, rom::image_access::read_only);
    if (!image) {
        con.print(texts::open_failed);
        return {.status = exit_status::failure};
    }
    // As for -o, an empty name names no copy.
    if (*out_path == '\0') {
        print_usage(con);
        return outcome_after_close(con, {.status = exit_status::usage_error},
                                   rom::close_rom_image(*image));
    }
    // A patched copy is made only from an image of the game, as -o's copy.
    const patch_apply_outcome applied = is_game_image(con, *image)
                                            ? print_patch_apply(con, *image, patch_path, out_path)
                                            : patch_apply_outcome{};
    run_outcome outcome =
        outcome_after_close(con, {.status = applied.status}, rom::close_rom_image(*image));
    outcome.patched_copy_written = applied.written;
    return outcome;
}

// The mode the arguments choose, and what it came to.
run_outcome run_mode(console& con, int argc, const char* const* argv, console_kind kind) {
    const bool own_console = kind == console_kind::own;
    if (argc == path_only && asks_for_help(argument(argv, 1))) {
        print_usage(con);
        return {};
    }
    if (argc == path_only && own_console) return run_interactive(con, argument(argv, 1));
    if (argc == path_patch_and_out && argument(argv, 2) == texts::option_patch &&
        argument(argv, out_option_at) == texts::option_copy) {
        // A name that could not be turned into text exactly is no name.
        if (argv[out_at] == nullptr) {
            con.print(texts::copy_name_not_text);
            return {.status = exit_status::failure};
        }
        return run_patch_apply(con, argument(argv, 1), argument(argv, patch_at),
                               argument(argv, out_at));
    }
    // An image and a patch dropped together, in either order: the patched
    // copy is offered.
    if (own_console && argc == two_paths && !is_option(argument(argv, 2))) {
        if (std::optional<run_outcome> offered =
                run_dropped_patch(con, argument(argv, 1), argument(argv, 2))) {
            return *offered;
        }
    }
    // Several other files dropped at once: which one was meant is not
    // known, so none is opened.
    if (argc == path_only || argc > path_option_and_title ||
        (own_console && argc > path_only && !is_option(argument(argv, 2)))) {
        print_usage(con);
        return {.status = exit_status::usage_error};
    }
    // A title that could not be turned into text exactly (it is null) is
    // no title: no other one is made up for it.
    if (argc == path_option_and_title && argv[3] == nullptr) {
        if (argument(argv, 2) == texts::option_title) {
            con.print(texts::title_not_text);
            return {.status = exit_status::failure};
        }
        if (argument(argv, 2) == texts::option_copy) {
            con.print(texts::copy_name_not_text);
            return {.status = exit_status::failure};
        }
    }
    if (argc > no_arguments) {
        const char* third = argc == path_option_and_title ? argv[3] : nullptr;
        // A patch's name that could not be turned into text opens nothing,
        // as an image's does; it never stands for no patch at all.
        if (argc == path_option_and_title && third == nullptr &&
            argument(argv, 2) == texts::option_check) {
            third = unreadable_argument;
        }
        return run_command_line(con, argument(argv, 1), argument(argv, 2), third);
    }
    return run_interactive(con);
}

}  // namespace

void print_usage(console& con) { con.print(texts::usage); }

exit_status run(int argc, const char* const* argv, console_kind kind, console_streams streams) {
    const bool output_was_closed = prepare_surroundings();
    console con(streams.input, streams.output);
    if (output_was_closed) con.output().note_standard_output_closed();
    con.print(texts::banner);

    const run_outcome outcome = run_mode(con, argc, argv, kind);
    if (kind == console_kind::own) {
        // The window closes with the run: it says what happened, and waits
        // until that was read.
        con.print(outcome.title_written          ? texts::written_press_enter
                  : outcome.patched_copy_written ? texts::patched_copy_written_press_enter
                                                 : texts::nothing_written_press_enter);
        con.wait_for_enter();
    }
    // Asked whatever the status, as it writes out what is still buffered. A
    // run whose text did not all reach its reader, or whose input failed,
    // did not show or take what it had to: it ends as a failure, whatever
    // its findings. A usage error stays one: the caller's arguments were
    // wrong whatever became of the text.
    const bool shown_all = con.worked();
    if (!shown_all && outcome.status != exit_status::usage_error) return exit_status::failure;
    return outcome.status;
}

run_outcome run_command_line(console& con, const char* path, std::string_view option,
                             const char* title) {
    // The check and the copy only read: a file others read too, or one that
    // may not be written, can be checked and copied.
    const rom::image_access access = option == texts::option_check || option == texts::option_copy
                                         ? rom::image_access::read_only
                                         : rom::image_access::read_write;
    std::optional<rom::rom_image> image = open_named_image(con, path, access);
    if (!image) {
        // Only a regular file is opened; the check says when that is why.
        const bool not_a_file = option == texts::option_check && rom::names_no_regular_file(path);
        con.print(not_a_file ? texts::check_not_regular_file : texts::open_failed);
        return {.status = exit_status::failure};
    }
    const image_work work = carry_out(con, path, *image, option, title);
    return outcome_after_close(con, work, rom::close_rom_image(*image));
}

}  // namespace quandrel::console
