#include "console/title_write.h"

#include <optional>

#include "console/console_output.h"
#include "console/texts.h"

namespace quandrel::console {
namespace {

bool written_this_run = false;

}  // namespace

bool title_was_written() { return written_this_run; }

void forget_title_write() { written_this_run = false; }

bool refuse_unless_game_image(rom::rom_image& image) {
    const std::optional<bool> game_image = rom::holds_game_data(image);
    if (game_image && *game_image) return false;
    // A title lands only where the game's header is: in any other file it
    // would overwrite whatever stands there.
    print(game_image ? texts::not_game_image : texts::read_failed);
    rom::close_rom_image(image);
    return true;
}

exit_status write_title_and_close(rom::rom_image& image, const rom::title_field& title,
                                  std::string_view announcement) {
    const std::optional<bool> long_enough = rom::holds_title_field(image);
    if (!long_enough || !*long_enough) {
        // A length that cannot be asked for is a failed read, not a size.
        print(long_enough ? texts::too_small : texts::read_failed);
        rom::close_rom_image(image);
        return exit_status::failure;
    }
    print(announcement);
    flush_output();
    const rom::write_result written = rom::write_title(image, title);
    // The close is checked too: only a clean close means the lock and the
    // handle were let go as they should be.
    const rom::close_result closed = rom::close_rom_image(image);
    if (written == rom::write_result::too_short) {
        print(texts::too_small);
        return exit_status::failure;
    }
    if (written == rom::write_result::unreadable) {
        print(texts::read_failed);
        return exit_status::failure;
    }
    if (written == rom::write_result::failed_not_undone ||
        closed == rom::close_result::failed_not_undone) {
        print(texts::write_failed_new_title_may_remain);
        return exit_status::failure;
    }
    if (written != rom::write_result::written || closed != rom::close_result::closed) {
        print(texts::write_failed);
        return exit_status::failure;
    }
    written_this_run = true;
    return exit_status::success;
}

}  // namespace quandrel::console
