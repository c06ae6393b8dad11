#include "console/interactive.h"

#include <optional>
#include <string_view>
#include <utility>

#include "console/check_report.h"
#include "console/escaped_text.h"
#include "console/patch_report.h"
#include "console/texts.h"
#include "console/title_write.h"
#include "console/typed_path.h"
#include "rom/image_check.h"
#include "rom/platform_file.h"
#include "rom/rom_image.h"

namespace quandrel::console {
namespace {

// Input that has ended answers every later prompt with an empty line.
std::string_view read_answer(console& con) {
    const std::optional<typed_line> line = con.read_line();
    return line ? line->text : std::string_view{};
}

// Keeps `candidate` when it is an image of the game; otherwise says why not
// (it did not open, is not an image of the game, or its first bytes are
// unreadable) and closes it, so that the user can name another file.
std::optional<rom::rom_image> game_image_or_nothing(console& con,
                                                    std::optional<rom::rom_image> candidate) {
    if (!candidate) {
        con.print(texts::open_failed);
        return std::nullopt;
    }
    const rom::game_check game = rom::check_game(*candidate);
    if (game == rom::game_check::game) return candidate;
    con.print(refusal_text(game));
    // The file prompt follows: it starts a line of its own after the kind.
    if (game == rom::game_check::other_file && print_kind_line(con, *candidate)) {
        con.print(texts::line_break);
    }
    // Nothing was written to it: a failed close loses nothing.
    static_cast<void>(rom::close_rom_image(*candidate));
    return std::nullopt;
}

// The dropped file, if any, taken without the prompt.
std::optional<rom::rom_image> open_dropped(console& con, const char* dropped_path) {
    if (dropped_path == nullptr) return std::nullopt;
    const typed_line dropped{.text = dropped_path};
    return game_image_or_nothing(con, open_typed_path(con, dropped));
}

// The file loop: the file prompt until an image of the game opens. Nothing
// when "exit" is typed or the input ends.
std::optional<rom::rom_image> ask_for_image(console& con) {
    while (true) {
        con.print(texts::file_prompt);
        const std::optional<typed_line> path = con.read_line();
        // With the input at its end, no file name can ever come.
        if (!path || path->text == texts::answer_exit) return std::nullopt;
        if (auto image = game_image_or_nothing(con, open_typed_path(con, *path))) return image;
    }
}

// Asks `question` and carries out the write on "yes"; any other answer
// cancels without a word.
image_work confirm_and_write(console& con, rom::rom_image& image, std::string_view question,
                             const rom::title_field& title, std::string_view announcement) {
    con.print(question);
    if (read_answer(con) != texts::answer_yes) return {};
    return {.written = announce_and_write(con, image, title, announcement)};
}

// The title prompt and its confirmation, on an open image of the game.
image_work ask_for_title(console& con, rom::rom_image& image) {
    con.print(texts::title_prompt);
    const std::optional<typed_line> title_line = con.read_line();
    // What cannot be turned into text exactly is no title: no other one is
    // made up for it.
    if (title_line && title_line->not_text) {
        con.print(texts::title_not_text);
        return {.status = exit_status::failure};
    }
    // Points into the line buffer, which the confirmation's read overwrites:
    // it is compared, and a custom title taken from it, before that read.
    const std::string_view answer = title_line ? title_line->text : std::string_view{};
    if (answer == texts::answer_exit) {
        con.print(texts::goodbye);
        return {};
    }
    if (answer == texts::answer_restore) {
        return confirm_and_write(con, image, texts::confirm_restore, rom::original_title,
                                 texts::restoring);
    }
    return confirm_and_write(con, image, texts::confirm_custom_title, rom::title_from_text(answer),
                             texts::copying);
}

// The image of the game that `path` names, opened only for reading;
// nothing when it is no such image or does not open.
std::optional<rom::rom_image> game_image_to_read(console& con, const char* path) {
    std::optional<rom::rom_image> image = open_named_image(con, path, rom::image_access::read_only);
    if (!image) return std::nullopt;
    if (rom::check_game(*image) == rom::game_check::game) return image;
    static_cast<void>(rom::close_rom_image(*image));
    return std::nullopt;
}

// Whether `path` names a file that opens as an IPS, BPS or UPS patch.
bool names_a_patch(console& con, const char* path) {
    std::optional<rom::rom_image> file = open_named_image(con, path, rom::image_access::read_only);
    if (!file) return false;
    const std::optional<rom::kind_found> found = rom::find_kind(*file);
    // Only read: a failed close loses nothing.
    static_cast<void>(rom::close_rom_image(*file));
    if (!found) return false;
    return found->kind == rom::file_kind::ips_patch || found->kind == rom::file_kind::bps_patch ||
           found->kind == rom::file_kind::ups_patch;
}

// The check and the fit of `patch_path` against the open `image`, then the
// question, and the patched copy written on "y".
run_outcome offer_patched_copy(console& con, const char* image_path, const rom::rom_image& image,
                               const char* patch_path) {
    const patch_check_outcome checked = print_patch_check(con, image_path, image, patch_path);
    // A patch that fits no copy, is refused or could not be read has said
    // so: there is nothing to ask.
    if (checked.copy_name.empty()) return {.status = checked.status};
    con.print(texts::drop_question_head);
    // The copy goes beside the patch, which the verdict named in full: the
    // name alone says it, without the folders' escaped separators.
    const std::string_view name(checked.copy_name);
    print_escaped(con, name.substr(name.find_last_of(platform::folder_separators) + 1));
    con.print(texts::drop_question_end);
    if (read_answer(con) != texts::answer_y) return {};
    const patch_apply_outcome applied =
        print_patch_apply(con, image, patch_path, checked.copy_name.c_str());
    return {.status = applied.status, .patched_copy_written = applied.written};
}

}  // namespace

std::optional<run_outcome> run_dropped_patch(console& con, const char* first, const char* second) {
    for (const auto& [image_path, patch_path] :
         {std::pair{first, second}, std::pair{second, first}}) {
        std::optional<rom::rom_image> image = game_image_to_read(con, image_path);
        if (!image) continue;
        // An image and anything but a patch (two images among them): which
        // one was meant is not known.
        if (!names_a_patch(con, patch_path)) {
            static_cast<void>(rom::close_rom_image(*image));
            return std::nullopt;
        }
        run_outcome offered = offer_patched_copy(con, image_path, *image, patch_path);
        // The image was only read: a failed close loses nothing.
        static_cast<void>(rom::close_rom_image(*image));
        return offered;
    }
    return std::nullopt;
}

run_outcome run_interactive(console& con, const char* dropped_path) {
    std::optional<rom::rom_image> dropped = open_dropped(con, dropped_path);
    const bool opened_as_dropped = dropped.has_value();
    std::optional<rom::rom_image> image =
        opened_as_dropped ? std::move(dropped) : ask_for_image(con);
    if (!image) {
        con.print(texts::goodbye);
        return {};
    }
    con.print(texts::opened);
    // A dropped image's window says what the file is before it asks for the
    // title: someone who never uses a command line sees it there.
    if (opened_as_dropped) print_check_summary(con, dropped_path, *image);
    const image_work work = ask_for_title(con, *image);
    return outcome_after_close(con, work, rom::close_rom_image(*image));
}

}  // namespace quandrel::console
