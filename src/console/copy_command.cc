#include "console/copy_command.h"

#include "console/escaped_text.h"
#include "console/texts.h"
#include "rom/image_copy.h"

namespace quandrel::console {

exit_status print_copy(console& con, const rom::rom_image& image, const char* out_path) {
    con.print(rom::copy_has_copier_header(out_path) ? texts::copy_with_header_head
                                                    : texts::copy_without_header_head);
    print_escaped(con, out_path);
    con.print(texts::copy_head_end);
    const rom::copy_outcome copy = rom::copy_image(image, out_path);
    switch (copy.result) {
        case rom::copy_result::written:
            con.print_formatted(texts::copy_written, static_cast<long long>(copy.size),
                                static_cast<unsigned>(copy.data_crc32),
                                static_cast<unsigned>(copy.file_crc32));
            return exit_status::success;
        case rom::copy_result::name_taken:
            con.print(texts::copy_name_taken);
            break;
        case rom::copy_result::unreadable:
            con.print(texts::read_failed);
            break;
        case rom::copy_result::failed:
            con.print(texts::copy_failed);
            break;
    }
    return exit_status::failure;
}

}  // namespace quandrel::console
