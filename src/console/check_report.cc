/*
 * Turns what the rom layer finds out about a file into the printed check, its verdict and an exit
 * status. The facts are worked out once per call and handed by reference to one small printer per
 * line. For an image of the game, a second record is derived from the path and those facts, and
 * both the name line and the verdict read it, so they suggest the same names. Whether the file is
 * an image of the game decides at nearly every step which lines appear. Two smaller entry points
 * reuse the same printers for a short summary and for the kind line alone.
 */
#include "console/check_report.h"

#include <optional>
#include <string>
#include <string_view>

#include "console/escaped_text.h"
#include "console/texts.h"
#include "rom/image_check.h"

namespace quandrel::console {
namespace {

// The longest last part of a name the systems take, in bytes (Windows
// counts UTF-16 units, never more than UTF-8 bytes).
constexpr std::size_t longest_name = 255;

// Passes the whole field with its explicit size, so no terminating zero is needed and spaces or
// zero bytes in the title reach the escaping too.
void print_escaped(console& con, const rom::title_field& title) {
    print_escaped(con, std::string_view(reinterpret_cast<const char*>(title.data()), title.size()));
}

// Empty for the kinds without a fixed text, which print_kind takes as "not known". There is no
// default case, so a compiler that warns about unhandled enumerators points here when a kind is
// added.
std::string_view kind_text(rom::file_kind kind) {
    switch (kind) {
        case rom::file_kind::ips_patch:
            return texts::kind_ips_patch;
        case rom::file_kind::bps_patch:
            return texts::kind_bps_patch;
        case rom::file_kind::ups_patch:
            return texts::kind_ups_patch;
        case rom::file_kind::vcdiff_patch:
            return texts::kind_vcdiff_patch;
        case rom::file_kind::zip_archive:
            return texts::kind_zip_archive;
        case rom::file_kind::seven_zip_archive:
            return texts::kind_seven_zip_archive;
        case rom::file_kind::rar_archive:
            return texts::kind_rar_archive;
        case rom::file_kind::gzip_archive:
            return texts::kind_gzip_archive;
        case rom::file_kind::damaged_game_image:
            return texts::kind_damaged_game;
        case rom::file_kind::game_image:
        case rom::file_kind::other_game_image:
        case rom::file_kind::unknown:
            break;
    }
    return {};
}

// The kind line; false when the file's kind is not known.
bool print_kind(console& con, rom::file_kind kind, const rom::title_field& other_title) {
    // Handled before kind_text because this line has the other game's title in its middle, and
    // kind_text gives nothing for this kind.
    if (kind == rom::file_kind::other_game_image) {
        con.print(texts::kind_head);
        con.print(texts::kind_other_game);
        print_escaped(con, other_title);
        con.print(texts::kind_other_game_end);
        return true;
    }
    const std::string_view text = kind_text(kind);
    // An image of the game ends here as well: nothing is printed and the answer is false, just as
    // for an unknown kind.
    if (text.empty()) return false;
    con.print(texts::kind_head);
    con.print(text);
    return true;
}

bool is_patch(rom::file_kind kind) {
    return kind == rom::file_kind::ips_patch || kind == rom::file_kind::bps_patch ||
           kind == rom::file_kind::ups_patch || kind == rom::file_kind::vcdiff_patch;
}

bool is_archive(rom::file_kind kind) {
    return kind == rom::file_kind::zip_archive || kind == rom::file_kind::seven_zip_archive ||
           kind == rom::file_kind::rar_archive || kind == rom::file_kind::gzip_archive;
}

// Only game_image counts. A damaged image or one of another game is treated as not the game, so it
// gets the plain size line, no name advice and no release line.
bool is_game(const rom::image_facts& facts) { return facts.kind == rom::file_kind::game_image; }

const char* fit_text(rom::size_fit fit) {
    switch (fit) {
        case rom::size_fit::with_copier_header:
            return texts::size_fits_copier_header;
        case rom::size_fit::without_copier_header:
            return texts::size_fits_no_copier_header;
        case rom::size_fit::neither:
            break;
    }
    return texts::size_fits_neither;
}

void print_header_line(console& con, const rom::image_facts& facts) {
    con.print_formatted(texts::check_copier_header, facts.copier_header
                                                        ? texts::copier_header_present
                                                        : texts::copier_header_absent);
}

// The size line: for an image of the game also what tools that judge the
// header by the size make of it, where that is not its header.
void print_size_line(console& con, const rom::image_facts& facts) {
    const auto size = static_cast<long long>(facts.file_size);
    if (!is_game(facts)) {
        con.print_formatted(texts::check_other_file_size, size);
        return;
    }
    con.print_formatted(texts::check_file_size, size, fit_text(facts.fit));
    // When size and header agree, the line above has said enough. Otherwise the switch goes by the
    // fit, so it tells what the size suggests and not what the header is.
    if (rom::size_agrees(facts)) return;
    switch (facts.fit) {
        case rom::size_fit::with_copier_header:
            con.print(texts::size_says_copier_header);
            break;
        case rom::size_fit::without_copier_header:
            con.print(texts::size_says_no_copier_header);
            break;
        case rom::size_fit::neither:
            con.print(texts::size_says_nothing);
            break;
    }
}

// What the name says of the header, and the name that would agree with it.
struct name_facts {
    // Stays false in the default record that print_check makes for other files; print_verdict
    // hands the record on only for an image of the game.
    bool agrees = false;
    // Empty when the name agrees already, since name_facts_of returns before filling it.
    std::string agreeing;  // the same name with the extension that agrees
    // Speaks of `agreeing` only, and means something only while `agrees` is false. The copy's name
    // has no state of its own: if it cannot be used, it is left empty.
    enum class suggestion { free, taken, too_long } state = suggestion::free;
    // A free name for a copy with the header this name calls for; empty
    // when there is none.
    std::string copy;
};

// Whether a name may be suggested: short enough, and nothing has it (or it
// cannot be looked at: never advise what may replace something).
name_facts::suggestion state_of(const std::string& name) {
    // Without a separator find_last_of gives npos, and adding 1 wraps it to 0, so the whole name
    // is measured. With '/' as separator, "roms/hack.sfc" has it at 4, the last part starts at 5
    // and is 13 - 5 = 8 bytes long.
    const std::size_t last_part = name.find_last_of(platform::folder_separators) + 1;
    // Exactly 255 bytes still pass. The length is tested before the lookup, so an overlong name is
    // reported as too long and never as taken.
    if (name.size() - last_part > longest_name) return name_facts::suggestion::too_long;
    if (!rom::name_absent(name.c_str())) return name_facts::suggestion::taken;
    return name_facts::suggestion::free;
}

// `opened` with a mark before its extension: "hack.sfc" gives
// "hack-headerless.sfc".
std::string copy_name_of(std::string_view opened, bool copier_header) {
    // A name without an extension gets the one that goes with the copy's header, so that the
    // suggested name does not contradict the copy.
    const std::size_t dot = rom::extension_start(opened);
    const std::string_view extension =
        dot < opened.size() ? opened.substr(dot)
                            : (copier_header ? std::string_view(texts::extension_copier_header)
                                             : std::string_view(texts::extension_no_copier_header));
    std::string name(opened.substr(0, dot));
    name += copier_header ? texts::copy_name_with_header : texts::copy_name_without_header;
    name += extension;
    return name;
}

name_facts name_facts_of(const char* path, const rom::image_facts& facts) {
    // Judged by the name the system opened: Windows drops a name's trailing
    // dots and spaces.
    const std::string_view opened = platform::name_as_opened(path);
    name_facts name;
    // Agreement means both say there is a header or both say there is none. In that case the file
    // system is not asked about any name.
    name.agrees = rom::name_says_copier_header(opened) == facts.copier_header;
    if (name.agrees) return name;
    // The two ways out are opposite: `agreeing` changes the name to fit the header, while `copy`
    // changes the header to fit the name. For a headered "hack.sfc" the copy is asked for with
    // false, which gives "hack-headerless.sfc".
    name.agreeing = rom::name_for_header(opened, facts.copier_header);
    name.state = state_of(name.agreeing);
    // The copy keeps the name's extension, and so gets the header it calls
    // for.
    std::string copy = copy_name_of(opened, !facts.copier_header);
    // A copy name that is taken or too long is dropped without trying another, and
    // print_rename_advice then leaves the copy out.
    if (state_of(copy) == name_facts::suggestion::free) name.copy = std::move(copy);
    return name;
}

// The name line; for an image of the game (whose `name` facts are given)
// also whether the name agrees with its header, and what to do when not.
void print_name_line(console& con, const char* path, const name_facts* name) {
    // Uses the name as opened, like name_facts_of, so this line cannot contradict the agreement
    // printed after it.
    const bool name_headed = rom::name_says_copier_header(platform::name_as_opened(path));
    con.print_formatted(texts::check_name, name_headed ? texts::name_says_copier_header
                                                       : texts::name_says_no_copier_header);
    if (name == nullptr) return;
    if (name->agrees) {
        con.print(texts::name_agrees);
        return;
    }
    switch (name->state) {
        case name_facts::suggestion::free:
            con.print(texts::name_disagrees_head);
            print_escaped(con, name->agreeing);
            con.print(texts::name_disagrees_end);
            break;
        case name_facts::suggestion::taken:
            con.print(texts::name_taken_head);
            print_escaped(con, name->agreeing);
            con.print(texts::name_taken_end);
            break;
        case name_facts::suggestion::too_long:
            con.print(texts::name_too_long);
            break;
    }
}

void print_release_line(console& con, const rom::image_facts& facts) {
    con.print(texts::check_release_head);
    // The pointer is tested along with the match because the release's name is read through it
    // below.
    if (facts.release == rom::release_match::unknown || facts.release_found == nullptr) {
        con.print(texts::release_unknown);
        return;
    }
    con.print(facts.release_found->name);
    if (facts.release == rom::release_match::clean_except_title) {
        con.print(texts::release_clean_except_title);
    }
}

void print_title_and_checksum(console& con, const rom::image_facts& facts) {
    // All three are optional and are dereferenced below, so if one is missing the whole part is
    // replaced by a single line.
    if (!facts.title || !facts.stored_checksum || !facts.stored_complement) {
        con.print(texts::check_no_header);
        return;
    }
    con.print(texts::check_title_head);
    print_escaped(con, *facts.title);
    con.print(*facts.title == rom::original_title ? texts::title_is_original
                                                  : texts::title_is_custom);
    // Both words are widened to unsigned, so their sum below is not cut to a narrower type.
    const unsigned checksum = *facts.stored_checksum;
    const unsigned complement = *facts.stored_complement;
    // The two judgements are independent: a stored pair can add up correctly and still differ from
    // the checksum computed over the data.
    con.print_formatted(
        texts::check_checksum, checksum, complement, static_cast<unsigned>(facts.computed_checksum),
        checksum == facts.computed_checksum ? texts::checksum_matches : texts::checksum_differs,
        checksum + complement == rom::checksum_pair_sum ? texts::pair_adds_up
                                                        : texts::pair_does_not_add_up);
}

// Called only when the name disagrees. `copier_header` is what the image has, so the extension
// chosen is the one its name should have.
void print_rename_advice(console& con, const name_facts& name, bool copier_header) {
    const char* extension =
        copier_header ? texts::extension_copier_header : texts::extension_no_copier_header;
    switch (name.state) {
        case name_facts::suggestion::free:
            con.print(texts::verdict_rename_head);
            print_escaped(con, name.agreeing);
            con.print(texts::verdict_rename_end);
            break;
        case name_facts::suggestion::taken:
            con.print_formatted(texts::verdict_rename_taken_head, extension);
            print_escaped(con, name.agreeing);
            con.print(texts::verdict_rename_taken_end);
            break;
        case name_facts::suggestion::too_long:
            con.print_formatted(texts::verdict_rename_shorter, extension);
            break;
    }
    if (name.copy.empty()) return;
    // The copy has the opposite of the image's header, hence a headered image leads to the text
    // for a copy without one.
    con.print(copier_header ? texts::verdict_copy_without_header_head
                            : texts::verdict_copy_with_header_head);
    print_escaped(con, name.copy);
    con.print(texts::verdict_copy_end);
}

// What to do about an image of the game: the actions in the order they are
// done, or nothing for the clean release.
void print_game_verdict(console& con, const rom::image_facts& facts, const name_facts& name) {
    // A size that contradicts the header ends the verdict, so no rename or restore advice follows.
    // This text and the one for the clean release are printed without verdict_end.
    if (!rom::size_agrees(facts)) {
        con.print(texts::verdict_size_disagrees);
        return;
    }
    const bool original_title = facts.title && *facts.title == rom::original_title;
    // A known release under a disagreeing name goes on: it gets the rename advice alone, then
    // verdict_end.
    if (facts.release == rom::release_match::known && name.agrees) {
        con.print(texts::verdict_clean);
        return;
    }
    // This is a finding, not an action, so it leaves `first` true and no joining text follows it.
    if (facts.release == rom::release_match::unknown) con.print(texts::verdict_hack);
    bool first = true;
    // Call it right before each action; it prints the joining text before all but the first. An
    // unknown release with a disagreeing name and a custom title gives verdict_hack, the rename
    // advice, verdict_and, the restore text and verdict_end.
    const auto then = [&con, &first] {
        if (!first) con.print(texts::verdict_and);
        first = false;
    };
    if (!name.agrees) {
        then();
        print_rename_advice(con, name, facts.copier_header);
    }
    if (facts.release == rom::release_match::clean_except_title) {
        then();
        con.print(texts::verdict_restore);
    } else if (facts.release == rom::release_match::unknown && !original_title) {
        then();
        con.print(texts::verdict_restore_for_the_editor);
    } else if (facts.release == rom::release_match::unknown && first) {
        // Reached only when the name agrees and the title is the original, so there is nothing to
        // do. It is no action and needs no then().
        con.print(texts::verdict_editor_opens_it);
    }
    con.print(texts::verdict_end);
}

void print_verdict(console& con, const rom::image_facts& facts, const name_facts& name) {
    con.print(texts::check_verdict_head);
    // Must come before the general game case: an image without a title has no header to base
    // advice on.
    if (is_game(facts) && !facts.title) {
        con.print(texts::verdict_cut_short);
    } else if (is_game(facts)) {
        print_game_verdict(con, facts, name);
    } else if (is_patch(facts.kind)) {
        con.print(texts::verdict_patch);
    } else if (is_archive(facts.kind)) {
        con.print(texts::verdict_archive);
    } else if (facts.kind == rom::file_kind::other_game_image) {
        con.print(texts::verdict_other_game);
    } else if (facts.kind == rom::file_kind::damaged_game_image) {
        con.print(texts::verdict_damaged_game);
    } else {
        con.print(texts::verdict_no_image);
    }
}

}  // namespace

exit_status print_check(console& con, const char* path, const rom::rom_image& image) {
    const rom::watched_check checked = rom::check_unchanged_image(image);
    // Both failures return before anything else is printed, so facts from a file that changed or
    // could not be read are never shown.
    if (checked.status == rom::check_status::changed) {
        con.print(texts::check_file_changed);
        return exit_status::failure;
    }
    if (checked.status != rom::check_status::checked) {
        con.print(texts::read_failed);
        return exit_status::failure;
    }
    const rom::image_facts& facts = checked.facts;
    con.print(texts::check_head);
    print_escaped(con, path);
    con.print(texts::check_head_end);
    if (is_game(facts)) print_header_line(con, facts);
    print_size_line(con, facts);
    // Looked at once: whether the names it suggests are free.
    const name_facts name = is_game(facts) ? name_facts_of(path, facts) : name_facts{};
    print_name_line(con, path, is_game(facts) ? &name : nullptr);
    if (is_game(facts)) {
        con.print(texts::check_game_image);
    } else {
        con.print(texts::check_not_game_image);
        // The result is not needed: for an unknown kind no line appears, and the verdict then says
        // that this is no image.
        print_kind(con, facts.kind, facts.other_title);
    }
    con.print_formatted(texts::check_data_crc, static_cast<unsigned>(facts.data_crc32));
    con.print_formatted(texts::check_file_crc, static_cast<unsigned>(facts.file_crc32));
    if (is_game(facts)) {
        print_release_line(con, facts);
        print_title_and_checksum(con, facts);
    } else {
        con.print(texts::check_game_facts_do_not_apply);
    }
    print_verdict(con, facts, name);
    // Success needs all four conditions. A release that is clean except for its title counts as a
    // finding, and so does any file that is not the game; failure is kept for files that could not
    // be judged.
    const bool clean = is_game(facts) && facts.release == rom::release_match::known &&
                       rom::size_agrees(facts) && name.agrees;
    return clean ? exit_status::success : exit_status::check_findings;
}

void print_check_summary(console& con, const char* path, const rom::rom_image& image) {
    const std::optional<rom::image_facts> checked = rom::check_image(image);
    // A failed check prints nothing and the caller is not told.
    if (!checked) return;
    print_header_line(con, *checked);
    const name_facts name = is_game(*checked) ? name_facts_of(path, *checked) : name_facts{};
    print_name_line(con, path, is_game(*checked) ? &name : nullptr);
    print_release_line(con, *checked);
}

bool print_kind_line(console& con, const rom::rom_image& image) {
    const std::optional<rom::kind_found> found = rom::find_kind(image);
    // False both when the search fails and when the kind has no line; nothing has been printed in
    // either case, so the caller can print something else.
    return found && print_kind(con, found->kind, found->other_title);
}

}  // namespace quandrel::console
