// Every fixed text the program prints, in one place.
//
// Each message but the banner and the file prompt starts with a line break,
// and none ends with one, so that what the user types follows its prompt on
// the same line.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace quandrel::console::texts {

#ifndef QUANDREL_VERSION
#error "QUANDREL_VERSION must be the project's version"
#endif
inline constexpr std::string_view version = QUANDREL_VERSION;

// The system the program was built for, as the banner names it: each
// system's console files make their banner with theirs of these.
inline constexpr std::string_view platform_windows = "Windows";
inline constexpr std::string_view platform_web_page = "a web page";
inline constexpr std::string_view platform_macos = "macOS";
inline constexpr std::string_view platform_linux = "Linux";
inline constexpr std::string_view platform_posix = "POSIX";

// Whether the system's programs also take "/?" for their help (Windows).
extern const bool has_windows_help_option;

// Texts joined while the program is built: printing one is a single copy.
template <std::size_t size>
struct joined_text {
    std::array<char, size> bytes;
    [[nodiscard]] constexpr std::string_view view() const { return {bytes.data(), size}; }
};
template <const std::string_view&... parts>
consteval joined_text<(parts.size() + ...)> join() {
    joined_text<(parts.size() + ...)> joined{};
    std::size_t at = 0;
    for (const std::string_view part : {parts...}) {
        for (const char c : part) joined.bytes[at++] = c;
    }
    return joined;
}

// The banner, "quandrel VERSION, running on SYSTEM. ", for a system's name.
inline constexpr std::string_view banner_start = "quandrel ";
inline constexpr std::string_view banner_system = ", running on ";
inline constexpr std::string_view banner_end = ". ";
template <const std::string_view& system>
inline constexpr auto banner_on = join<banner_start, version, banner_system, system, banner_end>();
// This system's banner, from its console files.
extern const std::string_view banner;

inline constexpr std::string_view usage =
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
// A copy's name given that is not valid text (Windows).
inline constexpr std::string_view copy_name_not_text =
    "\nthe name is not valid text; nothing was written. ";
// The last words in a console window of the run's own: the outcome, then
// the pause.
inline constexpr std::string_view written_press_enter =
    "\nthe title was written. press Enter to close. ";
inline constexpr std::string_view nothing_written_press_enter =
    "\nnothing was written. press Enter to close. ";
inline constexpr std::string_view patched_copy_written_press_enter =
    "\nthe patched copy was written. press Enter to close. ";

// The web page's outcome line: the same words as a console window's last
// line, and the custom title's warning.
inline constexpr std::string_view page_written = "the title was written.";
inline constexpr std::string_view page_nothing_written = "nothing was written.";
inline constexpr std::string_view page_custom_title_warning =
    "A ROM with a custom title will refuse to open in Lunar Magic!";
static_assert(written_press_enter.find(page_written) == 1);
static_assert(nothing_written_press_enter.find(page_nothing_written) == 1);
// The page's headlines, each what happened to the file it names (%s, the
// name, put in by the page): written in place and read back; a copy
// offered instead; a write that could not be read back (%s the reason); a
// file another program changed meanwhile; nothing written.
inline constexpr std::string_view page_written_into = "the title was written into %s.";
inline constexpr std::string_view page_copy_offered =
    "a corrected copy was offered for download; %s itself is unchanged.";
inline constexpr std::string_view page_not_confirmed =
    "the write could not be confirmed: the file could not be read back (%s).";
inline constexpr std::string_view page_changed_by_other =
    "another program changed the file: %s does not hold what the page wrote; open it again.";
inline constexpr std::string_view page_nothing_written_into = "nothing was written into %s.";
// How a download is named, and what the page says before the question
// when it can only offer a copy.
inline constexpr std::string_view page_offered_as =
    "offered for download as %s; the browser may change characters it does not allow.";
inline constexpr std::string_view page_copy_only =
    "The page can only offer a corrected copy of %s for download: this browser, or a file "
    "chosen this way, gives it no leave to write the file itself.";
// The page's patch: two files dropped that are not one ROM and one patch;
// a patched copy offered (the first %s, how; then the ROM's name and the
// patch's); none made; a patch the page could not hold (%s, why).
inline constexpr std::string_view page_drop_pair =
    "Drop one ROM file, or one ROM file and one patch together: which file was meant is not "
    "known, so none was opened.";
inline constexpr std::string_view page_patched_copy =
    "The patched copy was %s %s and %s are as they were.";
inline constexpr std::string_view page_no_patched_copy =
    "No patched copy was made: the program's words are below.";
inline constexpr std::string_view page_patch_not_loaded = "The patch was not loaded: %s";
static_assert(page_written_into.starts_with(page_written.substr(0, page_written.size() - 1)));
static_assert(page_nothing_written_into.starts_with(
    page_nothing_written.substr(0, page_nothing_written.size() - 1)));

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

// The check (-c): one fact a line, "Key: value", after its head and the
// path as given; the verdict last. Stable for scripts.
inline constexpr std::string_view check_head = "\nCheck of \"";
// The file's identity, size or times moved during the pass: no verdict on
// bytes that may mix two versions.
// What -c was given is there but is no file: a folder, a device, a FIFO or
// a socket.
inline constexpr std::string_view check_not_regular_file =
    "\nthat is not a regular file (a folder, a device, a FIFO or a socket): only a file can be "
    "checked. ";
inline constexpr std::string_view check_file_changed =
    "\nthe file changed while it was being checked; check it again. ";
inline constexpr std::string_view check_head_end = "\": ";
// In the check's lines a path and a title show every byte that is not
// printable ASCII, and the '"' and '\' that would make them ambiguous, as
// \xNN (two upper-case hexadecimal digits).
inline constexpr const char* escaped_byte = "\\x%02X";
inline constexpr const char* check_copier_header = "\nROM 512 Byte Header: %s";
inline constexpr const char* check_file_size = "\nFile Size: %lld bytes, %s";
inline constexpr const char* check_other_file_size = "\nFile Size: %lld bytes";
inline constexpr const char* size_fits_copier_header = "as an image with a copier header has";
inline constexpr const char* size_fits_no_copier_header = "as an image without a copier header has";
inline constexpr const char* size_fits_neither =
    "which fits no image (a multiple of 1024 bytes, or 512 more)";
// After the size of an image of the game whose size and header disagree.
inline constexpr std::string_view size_says_copier_header =
    ", which its header is not: tools that judge by the size read it as having one, 512 bytes "
    "off";
inline constexpr std::string_view size_says_no_copier_header =
    ", which its header is not: tools that judge by the size read it as having none, 512 bytes "
    "off";
inline constexpr std::string_view size_says_nothing =
    ": tools that judge by the size may read it 512 bytes off";
inline constexpr const char* check_name = "\nName: tools that judge by the name read it as %s";
inline constexpr const char* name_says_copier_header = "having a copier header (it ends in .smc)";
inline constexpr const char* name_says_no_copier_header = "having none (it does not end in .smc)";
inline constexpr std::string_view name_agrees = ", as its header is";
inline constexpr std::string_view name_disagrees_head =
    ", which its header is not: rename it to \"";
inline constexpr std::string_view name_disagrees_end = "\"";
// A name that agrees, where something has that name already, or where it
// would be longer than a name may be.
inline constexpr std::string_view name_taken_head =
    ", which its header is not; the name that agrees, \"";
inline constexpr std::string_view name_taken_end = "\", is taken";
inline constexpr std::string_view name_too_long =
    ", which its header is not; a name that agrees would be longer than a name may be";
inline constexpr std::string_view check_game_image = "\nGame: SUPER MARIOWORLD";
inline constexpr std::string_view check_not_game_image = "\nGame: not SUPER MARIOWORLD";
// What a file that is no image of the game is, where its first bytes or its
// internal header tell it; it also follows a refusal of the title writes.
inline constexpr std::string_view kind_head = "\nFile Kind: ";
inline constexpr std::string_view kind_ips_patch = "an IPS patch";
inline constexpr std::string_view kind_bps_patch = "a BPS patch";
inline constexpr std::string_view kind_ups_patch = "a UPS patch";
inline constexpr std::string_view kind_vcdiff_patch = "an xdelta (VCDIFF) patch";
inline constexpr std::string_view kind_zip_archive = "a ZIP archive";
inline constexpr std::string_view kind_seven_zip_archive = "a 7-Zip archive";
inline constexpr std::string_view kind_rar_archive = "a RAR archive";
inline constexpr std::string_view kind_gzip_archive = "a gzip archive";
inline constexpr std::string_view kind_other_game = "another game's image, titled \"";
inline constexpr std::string_view kind_other_game_end = "\"";
inline constexpr std::string_view kind_damaged_game =
    "an image titled \"SUPER MARIOWORLD\" whose first bytes are not the game's";
inline constexpr const char* check_data_crc = "\nROM Data CRC32: %08X";
inline constexpr const char* check_file_crc = "\nFile CRC32: %08X";
// For a file that is no image of the game, instead of the lines that read
// the game's header.
inline constexpr std::string_view check_game_facts_do_not_apply =
    "\nGame Facts: none: the copier header, release, title and checksum are those of an image of "
    "SUPER MARIOWORLD, which this file is not";
inline constexpr std::string_view check_release_head = "\nRelease: ";
inline constexpr std::string_view release_clean_except_title =
    ", clean except for the title: -r makes it that release";
inline constexpr std::string_view release_unknown =
    "not a known release (a hack or a modified image)";
inline constexpr std::string_view check_title_head = "\nTitle: \"";
inline constexpr std::string_view title_is_original = "\" (the original)";
inline constexpr std::string_view title_is_custom =
    "\" (changed: Lunar Magic and check title refuse it)";
inline constexpr std::string_view check_no_header =
    "\nHeader: none (the file ends before the internal header)";
inline constexpr const char* check_checksum =
    "\nChecksum: $%04x, complement $%04x, computed $%04x: %s; %s";
inline constexpr const char* checksum_matches = "the stored checksum matches";
inline constexpr const char* checksum_differs = "the stored checksum does not match";
inline constexpr const char* pair_adds_up = "complement + checksum = $ffff";
inline constexpr const char* pair_does_not_add_up = "complement + checksum is not $ffff";
// The verdict: one sentence on what to do.
inline constexpr std::string_view check_verdict_head = "\nVerdict: ";
inline constexpr std::string_view verdict_clean = "nothing to do: this is the clean release.";
inline constexpr std::string_view verdict_rename_head = "rename the file to \"";
inline constexpr std::string_view verdict_rename_end = "\"";
// Where the name that agrees is taken, or too long: another name, never a
// rename onto what is there. Filled with the extension.
inline constexpr const char* verdict_rename_taken_head =
    "give the file another name that ends in %s, one nothing else has (\"";
inline constexpr std::string_view verdict_rename_taken_end = "\" is taken)";
inline constexpr const char* verdict_rename_shorter =
    "give the file a shorter name that ends in %s";
inline constexpr const char* extension_copier_header = ".smc";
inline constexpr const char* extension_no_copier_header = ".sfc";
// The other way, where the copy's name is free: a copy whose header is the
// one its name calls for.
inline constexpr std::string_view verdict_copy_with_header_head =
    ", or write a copy with a copier header with -o \"";
inline constexpr std::string_view verdict_copy_without_header_head =
    ", or write a copy without its copier header with -o \"";
inline constexpr std::string_view verdict_copy_end = "\"";
inline constexpr std::string_view copy_name_with_header = "-headered";
inline constexpr std::string_view copy_name_without_header = "-headerless";
inline constexpr std::string_view verdict_and = ", then ";
inline constexpr std::string_view verdict_restore = "run quandrel on it with -r";
inline constexpr std::string_view verdict_end = ".";
inline constexpr std::string_view verdict_restore_for_the_editor =
    "run quandrel on it with -r before you open it in Lunar Magic";
inline constexpr std::string_view verdict_hack =
    "this is a hack or a modified image, not a clean base for a patch; ";
inline constexpr std::string_view verdict_editor_opens_it = "Lunar Magic opens it";
inline constexpr std::string_view verdict_size_disagrees =
    "its size disagrees with its header: Lunar Magic, emulators and patchers, which judge by the "
    "size, read it 512 bytes off. It holds bytes too many or too few: find out where before you "
    "patch or edit it, or use a whole image.";
inline constexpr std::string_view verdict_patch =
    "this is a patch: apply it to a clean image of SUPER MARIOWORLD, not to this file.";
inline constexpr std::string_view verdict_archive =
    "this is an archive: extract the image from it first, then check that.";
inline constexpr std::string_view verdict_other_game =
    "this is another game: use an image of SUPER MARIOWORLD.";
inline constexpr std::string_view verdict_damaged_game =
    "its first eight bytes are not the game's, which every image of it keeps: it is damaged; use "
    "a whole image of SUPER MARIOWORLD.";
inline constexpr std::string_view verdict_cut_short =
    "this file ends before its internal header: it is cut short, not a whole image.";
inline constexpr std::string_view verdict_no_image =
    "this is no image of SUPER MARIOWORLD: use one.";

// Ends the line of a message that a prompt follows, where the prompt must
// not stand on it.
inline constexpr std::string_view line_break = "\n";

// The copy (-o): what is being written, then what came of it. The
// announcement is filled with the path, shown as the check shows it.
inline constexpr std::string_view copy_with_header_head =
    "\nwriting a copy with a copier header into \"";
inline constexpr std::string_view copy_without_header_head =
    "\nwriting a copy without a copier header into \"";
inline constexpr std::string_view copy_head_end = "\"...";
inline constexpr const char* copy_written =
    "\nthe copy was written: %lld bytes, ROM data CRC32 %08X, file CRC32 %08X. ";
inline constexpr std::string_view copy_name_taken =
    "\nsomething has that name already; nothing was written. ";
inline constexpr std::string_view copy_failed =
    "\nthe copy could not be written whole; nothing was written. ";
// Why the name could not be looked at, or the copy not made there.
inline constexpr std::string_view copy_look_denied =
    "\nthe name could not be looked at: no permission to search its folder; nothing was "
    "written. ";
inline constexpr std::string_view copy_look_too_long =
    "\nthe name could not be looked at: it is too long; nothing was written. ";
inline constexpr std::string_view copy_look_loop =
    "\nthe name could not be looked at: its symbolic links form a loop; nothing was written. ";
inline constexpr std::string_view copy_look_read_error =
    "\nthe name could not be looked at: the disk reported a read error; nothing was written. ";
inline constexpr std::string_view copy_look_failed =
    "\nthe name could not be looked at; nothing was written. ";
inline constexpr std::string_view copy_no_folder =
    "\nits folder does not exist; nothing was written. ";
inline constexpr std::string_view copy_folder_read_only =
    "\nits folder cannot be written; nothing was written. ";
inline constexpr std::string_view copy_invalid_name =
    "\nit is not a valid file name here; nothing was written. ";
inline constexpr std::string_view copy_disk_full = "\nthe disk is full; nothing was written. ";
inline constexpr std::string_view copy_too_large =
    "\na copier header cannot give a size of 512 MiB or more; nothing was written. ";
inline constexpr std::string_view copy_image_changed =
    "\nthe file changed while it was being read; nothing was written. ";
inline constexpr std::string_view copy_not_own_file =
    "\nanother program put a file of its own under that name meanwhile; it was left as it is, "
    "and the copy was not kept. ";
inline constexpr std::string_view copy_hidden_name_not_own =
    "\nanother program put a file of its own under the copy's hidden name meanwhile; it was left "
    "as it is, and the copy was not kept. ";
// After the copy was written: its name is there, but may not outlast a
// power loss.
inline constexpr std::string_view copy_folder_not_synced =
    "\nits folder could not be opened to make the new name durable: the name may not survive a "
    "power loss. ";
inline constexpr std::string_view copy_folder_sync_failed =
    "\nits folder could not be synced, the disk reported an error: the name may not survive a "
    "power loss. ";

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
static_assert(confirm_custom_title.find(page_custom_title_warning) != std::string_view::npos);

// Answers of the dialogue, compared with the whole line.
inline constexpr std::string_view answer_exit = "exit";
inline constexpr std::string_view answer_restore = "restore";
inline constexpr std::string_view answer_yes = "yes";
// The answer that writes a dropped patch's copy.
inline constexpr std::string_view answer_y = "y";

// Options of the command line, compared with the whole argument.
inline constexpr std::string_view option_restore = "-r";
inline constexpr std::string_view option_title = "-t";
inline constexpr std::string_view option_report = "-d";
inline constexpr std::string_view option_check = "-c";
inline constexpr std::string_view option_copy = "-o";
inline constexpr std::string_view option_patch = "-p";
inline constexpr std::string_view option_help_short = "-h";
inline constexpr std::string_view option_help_long = "--help";
// Windows' own spelling of a request for help.
inline constexpr std::string_view option_help_windows = "/?";

// The patch a user holds (-c PATCH): after the check's lines, one fact a
// line about the patch, then the verdict that names the one -p command.
// Stable for scripts.
inline constexpr std::string_view patch_head = "\nPatch of \"";
inline constexpr std::string_view patch_head_end = "\": ";
inline constexpr std::string_view patch_kind_head = "\nPatch Kind: ";
// Made From, for BPS and UPS: filled with the source's size and CRC32.
inline constexpr const char* patch_made_from = "\nMade From: %lld bytes, CRC32 %08X: ";
inline constexpr std::string_view patch_source_with_header = ", with a copier header";
inline constexpr std::string_view patch_source_without_header = ", without a copier header";
inline constexpr std::string_view patch_source_unknown = "not a known release";
// Made From, for IPS: what its records say of the copier header, and how.
inline constexpr std::string_view patch_ips_made_from =
    "\nMade From: not named (an IPS patch names no source); ";
inline constexpr std::string_view patch_expects_header = "it expects a copier header: ";
inline constexpr std::string_view patch_expects_no_header = "it expects no copier header: ";
inline constexpr std::string_view patch_sign_header_record =
    "a record writes the copier header's size word";
inline constexpr std::string_view patch_sign_fields_headered =
    "its records place the internal header at the offsets of an image with a copier header";
inline constexpr std::string_view patch_sign_fields_headerless =
    "its records place the internal header at the offsets of an image without one";
inline constexpr std::string_view patch_sign_end_headered =
    "it ends 512 bytes past a multiple of 32 KiB";
inline constexpr std::string_view patch_sign_end_headerless = "it ends at a multiple of 32 KiB";
inline constexpr std::string_view patch_sign_checksum = "applied so, the checksum holds";
inline constexpr std::string_view patch_sign_separator = ", ";
inline constexpr std::string_view patch_no_sign =
    "whether it expects a copier header could not be told: its records show no sign";
inline constexpr std::string_view patch_signs_disagree =
    "whether it expects a copier header could not be told: its signs disagree";
// Makes: filled with the size and CRC32 the patch names, or, for IPS, the
// size it makes of the copy it fits.
inline constexpr const char* patch_makes = "\nMakes: %lld bytes, CRC32 %08X";
inline constexpr const char* patch_ips_makes = "\nMakes: %lld bytes (an IPS patch names no CRC32)";
inline constexpr std::string_view patch_ips_makes_nothing =
    "\nMakes: nothing from this file (an IPS patch names no size or CRC32)";
inline constexpr std::string_view patch_fit_as_it_is = "\nFit: the file as it is";
inline constexpr std::string_view patch_fit_header_off =
    "\nFit: the file once its copier header is taken off";
inline constexpr std::string_view patch_fit_header_on =
    "\nFit: the file once a copier header is put on";
inline constexpr std::string_view patch_fit_not_told =
    "\nFit: the file as it is, as other patchers apply it; whether the patch expects a copier "
    "header could not be told";
inline constexpr std::string_view patch_fit_none_head = "\nFit: not at all: it needs ";
inline constexpr const char* patch_fit_none_unknown = "a file of %lld bytes with CRC32 %08X";
inline constexpr std::string_view patch_fit_none_end = ", and no copy of this file is that";
inline constexpr std::string_view patch_fit_none_ips = "\nFit: not at all: ";
inline constexpr std::string_view patch_verdict_head = "\nPatch Verdict: quandrel \"";
inline constexpr std::string_view patch_verdict_patch = "\" -p \"";
inline constexpr std::string_view patch_verdict_out = "\" -o \"";
inline constexpr std::string_view patch_verdict_end = "\" writes the patched copy.";
inline constexpr std::string_view patch_verdict_not_told_end =
    "\" writes the patched copy; try it in an emulator first, as the copier header could not be "
    "told.";
inline constexpr std::string_view patch_verdict_no_copy_head =
    "\nPatch Verdict: this patch is not for this file: apply it to ";
inline constexpr std::string_view patch_verdict_no_copy_unknown = "the file it was made from";
inline constexpr std::string_view patch_verdict_no_copy_end = ".";
// The verdict's ends when every copy name tried beside the patch is taken:
// OUT stands for one the user picks.
inline constexpr std::string_view patch_verdict_no_name_end =
    "\" -o OUT writes the patched copy, OUT a name nothing has (each one tried beside the patch is "
    "taken).";
inline constexpr std::string_view patch_verdict_no_name_not_told_end =
    "\" -o OUT writes the patched copy, OUT a name nothing has (each one tried beside the patch is "
    "taken); try it in an emulator first, as the copier header could not be told.";
// A patch that fits a file that is no image of the game: -p makes no copy
// of such a file, so no command is named.
inline constexpr std::string_view patch_verdict_not_game =
    "\nPatch Verdict: this file is no image of SUPER MARIOWORLD, and quandrel makes a patched "
    "copy only of one.";
inline constexpr std::string_view patch_verdict_no_copy_ips =
    "\nPatch Verdict: this patch is not for this file: apply it to the image it was made for.";
// The copy the verdict names: beside the patch, after it, with the
// extension the image's name has; " (2)" and on while a name is taken:
// the number between these two.
inline constexpr std::string_view patch_copy_number_head = " (";
inline constexpr std::string_view patch_copy_number_end = ")";
// A patch that is refused: what is wrong with it, in words.
inline constexpr std::string_view patch_refused_head = "\nPatch Refused: ";
inline constexpr std::string_view patch_refused_end = ".";
inline constexpr std::string_view patch_verdict_refused =
    "\nPatch Verdict: this patch cannot be applied: download it again, or use another.";
inline constexpr std::string_view patch_open_failed =
    "\nthe patch could not be opened: invalid file name or file is busy. ";
inline constexpr std::string_view patch_read_failed = "\nthe patch could not be read. ";
inline constexpr std::string_view patch_changed =
    "\nthe patch changed while it was being read; read it again. ";
inline constexpr std::string_view patch_too_large =
    "\nthe patch is larger than any patch of a 64 MiB file can be. ";
// The patch, the file and what applying it makes are held in memory: a
// system that cannot give that much ends the check or the apply in words.
inline constexpr std::string_view patch_check_no_memory =
    "\nthere is not enough memory to hold the patch against the file. ";
inline constexpr std::string_view patch_apply_no_memory =
    "\nthere is not enough memory to apply the patch; nothing was written. ";
inline constexpr std::string_view image_too_large_for_patch =
    "\nthe file is larger than a patch's source may be (64 MiB and a copier header). ";
// What is wrong with a patch, or with applying it to a copy.
inline constexpr std::string_view patch_error_not_a_patch = "it is not an IPS, BPS or UPS patch";
inline constexpr std::string_view patch_error_cut_short =
    "it is cut short: it ends before its records do";
inline constexpr std::string_view patch_error_trailing_bytes = "bytes follow its end";
inline constexpr std::string_view patch_error_number_too_large =
    "a number in it is larger than any size can be";
inline constexpr std::string_view patch_error_target_too_large =
    "what it makes would be larger than 64 MiB";
inline constexpr std::string_view patch_error_writes_past_target =
    "a record writes past the end of what it makes";
inline constexpr std::string_view patch_error_reads_past_source =
    "a copy reads past the end of the file it was made from";
inline constexpr std::string_view patch_error_copies_unwritten =
    "a copy reads bytes of what it makes that are not made yet";
inline constexpr std::string_view patch_error_target_not_filled =
    "its records make less than the size it names";
inline constexpr std::string_view patch_error_patch_crc_wrong =
    "its own CRC32 is not the one it ends with: it is damaged";
inline constexpr std::string_view patch_error_source_size_wrong =
    "the file is not the size the patch was made from";
inline constexpr std::string_view patch_error_source_crc_wrong =
    "the file is not the one the patch was made from (its CRC32 differs)";
inline constexpr std::string_view patch_error_target_crc_wrong =
    "what it makes is not what it names (the CRC32 differs)";
inline constexpr std::string_view patch_error_truncation_past_end =
    "its truncation lies past the end of the patched file";

// Applying a patch (-p PATCH -o OUT): what is applied to which copy, what
// it made, then the copy's own lines as -o prints them, and what the
// patched copy needs.
inline constexpr std::string_view apply_head = "\napplying \"";
inline constexpr std::string_view apply_as_it_is = "\" to the file as it is...";
inline constexpr std::string_view apply_header_off = "\" to the file without its copier header...";
inline constexpr std::string_view apply_header_on = "\" to the file with a copier header put on...";
inline constexpr std::string_view apply_not_told =
    "\" to the file as it is, as other patchers do: whether it expects a copier header could "
    "not be told...";
inline constexpr const char* apply_verified =
    "\nthe patch was applied: %lld bytes, CRC32 %08X, as the patch names. ";
inline constexpr const char* apply_unverified =
    "\nthe patch was applied: %lld bytes; an IPS patch names no CRC32, so the result could not "
    "be verified. ";
inline constexpr std::string_view apply_refused_head = "\nthe patch was not applied: ";
inline constexpr std::string_view apply_nothing_written_end = "; nothing was written. ";
inline constexpr std::string_view apply_no_copy_head =
    "\nno copy of this file fits the patch: it needs ";
inline constexpr std::string_view patched_original_title =
    "\nPatched Copy: its title is the original: Lunar Magic opens it.";
inline constexpr std::string_view patched_custom_title_head = "\nPatched Copy: its title \"";
inline constexpr std::string_view patched_custom_title_end =
    "\" is custom: run quandrel on it with -r before you open it in Lunar Magic.";

// An image and a patch dropped together onto the program: after the check's
// and the fit's lines, the question, with the patched copy's name (beside
// the patch, so without its folders).
inline constexpr std::string_view drop_question_head = "\nwrite the patched copy as \"";
inline constexpr std::string_view drop_question_end = "\"? (y/n)";

}  // namespace quandrel::console::texts
