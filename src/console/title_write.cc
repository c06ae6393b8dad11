#include "console/title_write.h"

#include "console/texts.h"

namespace quandrel::console {

std::string_view refusal_text(rom::game_check check) {
    return check == rom::game_check::unreadable ? texts::read_failed : texts::not_game_image;
}

rom::write_result announce_and_write(console& con, rom::rom_image& image,
                                     const rom::title_field& title, std::string_view announcement) {
    const std::optional<bool> long_enough = rom::holds_title_field(image);
    // A length that cannot be asked for is a failed read, not a size.
    if (!long_enough) return rom::write_result::unreadable;
    if (!*long_enough) return rom::write_result::too_short;
    con.print(announcement);
    con.output().flush();
    return rom::write_title(image, title);
}

run_outcome outcome_after_close(console& con, const image_work& work, rom::close_result closed) {
    if (!work.written) return {.status = work.status};
    const rom::write_result written = *work.written;
    const auto failed = [&con](std::string_view message) {
        con.print(message);
        return run_outcome{.status = exit_status::failure};
    };
    if (written == rom::write_result::too_short) return failed(texts::too_small);
    if (written == rom::write_result::unreadable) return failed(texts::read_failed);
    if (written == rom::write_result::failed_not_undone ||
        closed == rom::close_result::failed_not_undone) {
        return failed(texts::write_failed_new_title_may_remain);
    }
    // Only a clean close means the lock and the handle were let go as they
    // should be.
    if (written != rom::write_result::written || closed != rom::close_result::closed) {
        return failed(texts::write_failed);
    }
    return {.status = exit_status::success, .title_written = true};
}

}  // namespace quandrel::console
