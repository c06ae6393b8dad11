// The program's texts as its users see them, written out here on their own
// so that a test compares the output with them, not with the program's
// constants.
#pragma once

#include <cstddef>
#include <string>

namespace quandrel::testing::expected {

inline const std::string usage =
    "\nUsage: quandrel rom.sfc -option\n"
    "Valid options:\n"
    "-r: Restore the target ROM's original \"SUPER MARIOWORLD\" title. Needed for Lunar Magic!\n"
    "-t <TITLE>: Write a custom title string into the target ROM.\n"
    "-d: Show some key information about the target ROM\n"
    "-c [PATCH]: Check the target ROM: which release it is, and whether its name agrees with "
    "its header; with PATCH, also which copy of the ROM the patch fits\n"
    "-o <OUT>: Write a copy of the target ROM into the new file OUT, with a copier header if OUT "
    "ends in .smc, without one otherwise\n"
    "-p <PATCH> -o <OUT>: Apply PATCH to the copy of the target ROM it fits, and write the "
    "result into the new file OUT as -o writes a copy";
inline const std::string open_failed = "\ninvalid file name or file is busy. ";
inline const std::string restoring = "\nrestoring original title...";
inline const std::string copying = "\ncopying custom title into ROM...";
inline const std::string too_small =
    "\nthe file is too small to hold a ROM header; nothing was written. ";
inline const std::string write_failed = "\nthe title could not be written. ";
inline const std::string write_failed_new_title_may_remain =
    "\nthe title could not be written, nor the old one put back: the file may now hold the new "
    "title. ";
inline const std::string not_game_image =
    "\nthe file is not an image of SUPER MARIOWORLD; nothing was written. ";
inline const std::string read_failed = "\nthe file could not be read; nothing was written. ";
inline const std::string title_not_text = "\nthe title is not valid text; nothing was written. ";
inline const std::string written_press_enter = "\nthe title was written. press Enter to close. ";
inline const std::string nothing_written_press_enter =
    "\nnothing was written. press Enter to close. ";

inline const std::string file_prompt = "input ROM filename: ";
inline const std::string goodbye = "\ngoodbye.";
inline const std::string opened = "\nROM successfully opened.";
inline const std::string title_prompt =
    "\ninput new 20-byte ROM title or \"restore\" to restore the original title: ";
inline const std::string confirm_restore = "\nAre you sure? (type \"yes\")";
inline const std::string confirm_title =
    "\nAre you sure? A ROM with a custom title will refuse to open in Lunar Magic! (type "
    "\"yes\")";

// The output up to the title prompt, for a first answer that opens.
inline const std::string until_title = file_prompt + opened + title_prompt;

inline const std::string original_title = "SUPER MARIOWORLD     ";

// Where the title field starts in a headerless image, and behind a copier
// header.
inline constexpr std::size_t headerless_title = 0x7FC0;
inline constexpr std::size_t copier_headed_title = 0x81C0;

// The title of the test images' header, which another game's image keeps.
inline const std::string test_image_title = "MY CUSTOM HACK TITLE ";

// The kind line that follows a refusal of another game's image.
inline std::string other_game_kind(const std::string& title = test_image_title) {
    return "\nFile Kind: another game's image, titled \"" + title + "\"";
}

// What the window of a dropped image, named as its header says, says of it
// before the title prompt: its header, what its name tells, its release.
inline std::string dropped_summary(bool copier_header, const std::string& release) {
    return std::string("\nROM 512 Byte Header: ") + (copier_header ? "YES" : "NO") +
           "\nName: tools that judge by the name read it as " +
           (copier_header ? "having a copier header (it ends in .smc)"
                          : "having none (it does not end in .smc)") +
           ", as its header is\nRelease: " + release;
}
inline const std::string unknown_release = "not a known release (a hack or a modified image)";

}  // namespace quandrel::testing::expected
