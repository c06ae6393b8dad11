// Every fixed text the program prints, in one place.
//
// Each message but the banner and the file prompt starts with a line break,
// and none ends with one, so that what the user types follows its prompt on
// the same line.
#pragma once

#include <string_view>

namespace quandrel::console::texts {

#ifndef QUANDREL_VERSION
#error "QUANDREL_VERSION must be the project's version"
#endif
inline constexpr const char* version = QUANDREL_VERSION;

#if defined(_WIN32)
inline constexpr const char* platform_name = "Windows";
// Windows programs also take "/?" for their help.
inline constexpr bool has_windows_help_option = true;
#elif defined(__APPLE__)
inline constexpr const char* platform_name = "macOS";
inline constexpr bool has_windows_help_option = false;
#elif defined(__linux__)
inline constexpr const char* platform_name = "Linux";
inline constexpr bool has_windows_help_option = false;
#else
inline constexpr const char* platform_name = "POSIX";
inline constexpr bool has_windows_help_option = false;
#endif

// Filled with `version` and `platform_name`.
inline constexpr const char* banner_format = "quandrel %s, running on %s. ";

inline constexpr std::string_view usage =
    "\nUsage: quandrel rom.sfc -option\n"
    "Valid options:\n"
    "-r: Restore the target ROM's original \"SUPER MARIOWORLD\" title. Needed for Lunar Magic!\n"
    "-t <TITLE>: Write a custom title string into the target ROM.\n"
    "-d: Show some key information about the target ROM";

inline constexpr std::string_view open_failed = "\ninvalid file name or file is busy. ";
inline constexpr std::string_view restoring = "\nrestoring original title...";
inline constexpr std::string_view copying = "\ncopying custom title into ROM...";
inline constexpr std::string_view too_small =
    "\nthe file is too small to hold a ROM header; nothing was written. ";
inline constexpr std::string_view write_failed = "\nthe title could not be written. ";
// A write or a close failed, and putting the old title back failed too.
inline constexpr std::string_view write_failed_new_title_may_remain =
    "\nthe title could not be written, nor the old one put back: the file may now hold the new "
    "title. ";
inline constexpr std::string_view not_game_image =
    "\nthe file is not an image of SUPER MARIOWORLD; nothing was written. ";
inline constexpr std::string_view read_failed =
    "\nthe file could not be read; nothing was written. ";
// A title typed in the dialogue that is not valid text (Windows).
inline constexpr std::string_view title_not_text =
    "\nthe title is not valid text; nothing was written. ";
// The last words in a console window of the run's own: the outcome, then
// the pause.
inline constexpr std::string_view written_press_enter =
    "\nthe title was written. press Enter to close. ";
inline constexpr std::string_view nothing_written_press_enter =
    "\nnothing was written. press Enter to close. ";

inline constexpr const char* copier_header_present = "YES";
inline constexpr const char* copier_header_absent = "NO";

// The report: its head, then the path as given, then the fields, filled
// with the copier-header word, the size in Mbits, the checksum, the
// checksum complement and the region.
inline constexpr std::string_view report_head = "\nInformation about \"";
inline constexpr const char* report_format =
    "\": \n"
    "ROM 512 Byte Header: %s\n"
    "ROM Size: %lld Mbits\n"
    "ROM Internal Checksum: $%x\n"
    "ROM Internal Inverse Checksum: $%x\n"
    "ROM Region: %.*s";

// The dialogue.
inline constexpr std::string_view file_prompt = "input ROM filename: ";
inline constexpr std::string_view goodbye = "\ngoodbye.";
inline constexpr std::string_view opened = "\nROM successfully opened.";
inline constexpr std::string_view title_prompt =
    "\ninput new 20-byte ROM title or \"restore\" to restore the original title: ";
inline constexpr std::string_view confirm_restore = "\nAre you sure? (type \"yes\")";
inline constexpr std::string_view confirm_custom_title =
    "\nAre you sure? A ROM with a custom title will refuse to open in Lunar Magic! (type "
    "\"yes\")";

// Answers of the dialogue, compared with the whole line.
inline constexpr std::string_view answer_exit = "exit";
inline constexpr std::string_view answer_restore = "restore";
inline constexpr std::string_view answer_yes = "yes";

// Options of the command line, compared with the whole argument.
inline constexpr std::string_view option_restore = "-r";
inline constexpr std::string_view option_title = "-t";
inline constexpr std::string_view option_report = "-d";
inline constexpr std::string_view option_help_short = "-h";
inline constexpr std::string_view option_help_long = "--help";
// Windows' own spelling of a request for help.
inline constexpr std::string_view option_help_windows = "/?";

}  // namespace quandrel::console::texts
