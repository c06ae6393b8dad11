#include "console/title_write.h"

#include "console/console_io.h"
#include "console/texts.h"

namespace quandrel::console {

exit_status write_title_and_close(rom::rom_image& image, const rom::title_field& title,
                                  std::string_view announcement) {
    if (!rom::holds_title_field(image)) {
        print(texts::too_small);
        rom::close_rom_image(image);
        return exit_status::failure;
    }
    print(announcement);
    flush_output();
    const rom::write_result written = rom::write_title(image, title);
    // The close is checked too: only a clean close means the lock and the
    // handle were let go as they should be.
    const bool closed = rom::close_rom_image(image);
    if (written == rom::write_result::too_short) {
        print(texts::too_small);
        return exit_status::failure;
    }
    if (written != rom::write_result::written || !closed) {
        print(texts::write_failed);
        return exit_status::failure;
    }
    return exit_status::success;
}

}  // namespace quandrel::console
