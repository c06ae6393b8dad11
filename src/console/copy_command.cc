/*
 * Turns a copy's outcome into console text and an exit status. print_copy announces the copy, runs
 * rom::copy_image and hands its outcome to print_copy_outcome; the two halves share only the
 * console, so either can be called alone. The lookup and the copying each have their own table
 * from file_error to text. Success needs a written copy whose folder was synced or could not be; a
 * sync that failed ends in failure.
 */
#include "console/copy_command.h"

#include "console/escaped_text.h"
#include "console/texts.h"
#include "rom/image_copy.h"

namespace quandrel::console {

namespace {

// Why the name could not be looked at.
std::string_view look_failure_text(platform::file_error error) {
    switch (error) {
        case platform::file_error::denied:
            return texts::copy_look_denied;
        case platform::file_error::name_too_long:
            return texts::copy_look_too_long;
        case platform::file_error::link_loop:
            return texts::copy_look_loop;
        case platform::file_error::io_error:
            return texts::copy_look_read_error;
        case platform::file_error::invalid_name:
            return texts::copy_invalid_name;
        default:
            return texts::copy_look_failed;
    }
}

// Why the copy could not be made, where the reason is one a user can act on.
std::string_view failure_text(platform::file_error error) {
    switch (error) {
        case platform::file_error::no_folder:
            return texts::copy_no_folder;
        // Here denied means the folder refused the new file, while look_failure_text takes it as a
        // refused lookup, so the two tables cannot be merged.
        case platform::file_error::denied:
        case platform::file_error::read_only:
            return texts::copy_folder_read_only;
        case platform::file_error::invalid_name:
            return texts::copy_invalid_name;
        case platform::file_error::name_too_long:
            return texts::copy_look_too_long;
        case platform::file_error::disk_full:
            return texts::copy_disk_full;
        default:
            return texts::copy_failed;
    }
}

}  // namespace

void announce_copy(console& con, const char* out_path) {
    // The wording follows the name alone, whatever header the image has: out.smc is announced with
    // a copier header, out.sfc and out.bin without.
    con.print(rom::copy_has_copier_header(out_path) ? texts::copy_with_header_head
                                                    : texts::copy_without_header_head);
    // Bytes outside ASCII are shown as escapes: C3 B6 in a name prints as \xC3\xB6.
    print_escaped(con, out_path);
    con.print(texts::copy_head_end);
    // A long copy is announced before it starts, not when it ends.
    con.output().flush();
}

exit_status print_copy_outcome(console& con, const rom::copy_outcome& copy) {
    switch (copy.result) {
        case rom::copy_result::written:
            // A printf-style call does not convert its arguments to fit the format, so these casts
            // must match the conversions in texts::copy_written.
            con.print_formatted(texts::copy_written, static_cast<long long>(copy.size),
                                static_cast<unsigned>(copy.data_crc32),
                                static_cast<unsigned>(copy.file_crc32));
            switch (copy.durability) {
                case rom::name_durability::synced:
                    return exit_status::success;
                // Nothing more can be done there, and the copy is whole.
                case rom::name_durability::not_synced:
                    con.print(texts::copy_folder_not_synced);
                    return exit_status::success;
                // The copy is kept under its name, and its size and checksums are already printed;
                // only the status tells a script that the name may not last.
                case rom::name_durability::sync_failed:
                    con.print(texts::copy_folder_sync_failed);
                    return exit_status::failure;
            }
            // Reached only by a durability outside the three cases, which then counts as failure.
            break;
        case rom::copy_result::name_taken:
            con.print(texts::copy_name_taken);
            break;
        case rom::copy_result::name_unknown:
            con.print(look_failure_text(copy.error));
            break;
        case rom::copy_result::too_large:
            con.print(texts::copy_too_large);
            break;
        case rom::copy_result::unreadable:
            con.print(texts::read_failed);
            break;
        case rom::copy_result::changed:
            con.print(texts::copy_image_changed);
            break;
        case rom::copy_result::not_own_file:
            con.print(texts::copy_not_own_file);
            break;
        case rom::copy_result::hidden_name_not_own:
            con.print(texts::copy_hidden_name_not_own);
            break;
        case rom::copy_result::failed:
            con.print(failure_text(copy.error));
            break;
    }
    return exit_status::failure;
}

exit_status print_copy(console& con, const rom::rom_image& image, const char* out_path) {
    // Comes first so that a refusal, such as a taken name, is also printed after the announcement.
    announce_copy(con, out_path);
    return print_copy_outcome(con, rom::copy_image(image, out_path));
}

}  // namespace quandrel::console
