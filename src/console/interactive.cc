#include "console/interactive.h"

#include <optional>
#include <string_view>

#include "console/console_input.h"
#include "console/console_output.h"
#include "console/texts.h"
#include "console/title_write.h"
#include "console/typed_path.h"
#include "rom/rom_image.h"

namespace quandrel::console {
namespace {

// Input that has ended answers every later prompt with an empty line.
std::string_view read_answer() {
    const std::optional<typed_line> line = read_line();
    return line ? line->text : std::string_view{};
}

// Asks `question` and carries out the write on "yes"; any other answer
// cancels without a word.
exit_status confirm_and_write(rom::rom_image& image, std::string_view question,
                              const rom::title_field& title, std::string_view announcement) {
    print(question);
    if (read_answer() == texts::answer_yes) {
        return write_title_and_close(image, title, announcement);
    }
    rom::close_rom_image(image);
    return exit_status::success;
}

// Keeps `image` when it is an image of the game; otherwise says why not (not
// an image of the game, or its first bytes unreadable) and closes it, so
// that the user can name another file.
std::optional<rom::rom_image> game_image_or_nothing(std::optional<rom::rom_image> image) {
    if (!image) {
        print(texts::open_failed);
        return std::nullopt;
    }
    if (refuse_unless_game_image(*image)) return std::nullopt;
    return image;
}

// The file loop: the dropped file first, if any, then the file prompt until
// an image of the game opens. Nothing when "exit" is typed or the input
// ends.
std::optional<rom::rom_image> ask_for_image(const char* dropped_path) {
    if (dropped_path != nullptr) {
        if (auto image = game_image_or_nothing(open_typed_path(dropped_path, false))) return image;
    }
    while (true) {
        print(texts::file_prompt);
        const std::optional<typed_line> path = read_line();
        // With the input at its end, no file name can ever come.
        if (!path || path->text == texts::answer_exit) return std::nullopt;
        if (auto image = game_image_or_nothing(open_typed_path(path->text, path->cut))) {
            return image;
        }
    }
}

}  // namespace

exit_status run_interactive(const char* dropped_path) {
    std::optional<rom::rom_image> image = ask_for_image(dropped_path);
    if (!image) {
        print(texts::goodbye);
        return exit_status::success;
    }
    print(texts::opened);

    print(texts::title_prompt);
    const std::optional<typed_line> title_line = read_line();
    // What cannot be turned into text exactly is no title: no other one is
    // made up for it.
    if (title_line && title_line->not_text) {
        print(texts::title_not_text);
        rom::close_rom_image(*image);
        return exit_status::failure;
    }
    const std::string_view answer = title_line ? title_line->text : std::string_view{};
    if (answer == texts::answer_exit) {
        print(texts::goodbye);
        rom::close_rom_image(*image);
        return exit_status::success;
    }
    if (answer == texts::answer_restore) {
        return confirm_and_write(*image, texts::confirm_restore, rom::original_title,
                                 texts::restoring);
    }
    // The title is taken from the answer now, before the confirmation is read.
    return confirm_and_write(*image, texts::confirm_custom_title, rom::title_from_text(answer),
                             texts::copying);
}

}  // namespace quandrel::console
