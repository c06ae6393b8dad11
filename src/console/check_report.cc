#include "console/check_report.h"

#include <optional>
#include <string>
#include <string_view>

#include "console/texts.h"
#include "rom/image_check.h"

namespace quandrel::console {
namespace {

constexpr unsigned char first_printable = 0x20;
constexpr unsigned char last_printable = 0x7E;

// A title as it stands, with every byte that is not printable ASCII (and
// the backslash that escapes them) escaped.
void print_escaped(console& con, const rom::title_field& title) {
    for (const unsigned char byte : title) {
        if (byte == '\\') {
            con.print("\\\\");
        } else if (byte < first_printable || byte > last_printable) {
            con.print_formatted("\\x%02X", static_cast<unsigned>(byte));
        } else {
            con.print(std::string_view(reinterpret_cast<const char*>(&byte), 1));
        }
    }
}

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
        case rom::file_kind::game_image:
        case rom::file_kind::other_game_image:
        case rom::file_kind::unknown:
            break;
    }
    return {};
}

void print_kind(console& con, rom::file_kind kind, const rom::title_field& other_title) {
    if (kind == rom::file_kind::other_game_image) {
        con.print(texts::kind_head);
        con.print(texts::kind_other_game);
        print_escaped(con, other_title);
        con.print(texts::kind_other_game_end);
        return;
    }
    const std::string_view text = kind_text(kind);
    if (text.empty()) return;
    con.print(texts::kind_head);
    con.print(text);
}

bool is_patch(rom::file_kind kind) {
    return kind == rom::file_kind::ips_patch || kind == rom::file_kind::bps_patch ||
           kind == rom::file_kind::ups_patch || kind == rom::file_kind::vcdiff_patch;
}

bool is_archive(rom::file_kind kind) {
    return kind == rom::file_kind::zip_archive || kind == rom::file_kind::seven_zip_archive ||
           kind == rom::file_kind::rar_archive || kind == rom::file_kind::gzip_archive;
}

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

// The header line.
void print_header_line(console& con, const rom::image_facts& facts) {
    con.print_formatted(texts::check_copier_header, facts.copier_header
                                                        ? texts::copier_header_present
                                                        : texts::copier_header_absent);
}

bool name_agrees(const char* path, const rom::image_facts& facts) {
    return rom::name_says_copier_header(path) == facts.copier_header;
}

// The name line; for an image of the game also whether the name agrees with
// its header, and what to rename it to when not.
void print_name_line(console& con, const char* path, const rom::image_facts& facts) {
    const bool name_headed = rom::name_says_copier_header(path);
    con.print_formatted(texts::check_name, name_headed ? texts::name_says_copier_header
                                                       : texts::name_says_no_copier_header);
    if (facts.kind != rom::file_kind::game_image) return;
    if (name_agrees(path, facts)) {
        con.print(texts::name_agrees);
        return;
    }
    con.print(texts::name_disagrees_head);
    con.print(rom::name_for_header(path, facts.copier_header));
    con.print(texts::name_disagrees_end);
}

void print_release_line(console& con, const rom::image_facts& facts) {
    con.print(texts::check_release_head);
    if (facts.release == rom::release_match::unknown || facts.release_found == nullptr) {
        con.print(texts::release_unknown);
        return;
    }
    con.print(facts.release_found->name);
    if (facts.release == rom::release_match::clean_except_title) {
        con.print(texts::release_clean_except_title);
    }
}

// What to do about an image of the game: the actions in the order they are
// done, or nothing for the clean release.
void print_game_verdict(console& con, const char* path, const rom::image_facts& facts) {
    const bool rename = !name_agrees(path, facts);
    const bool original_title = facts.title && *facts.title == rom::original_title;
    if (facts.release == rom::release_match::known && !rename) {
        con.print(texts::verdict_clean);
        return;
    }
    if (facts.release == rom::release_match::unknown) con.print(texts::verdict_hack);
    bool first = true;
    const auto then = [&con, &first] {
        if (!first) con.print(texts::verdict_and);
        first = false;
    };
    if (rename) {
        then();
        con.print(texts::verdict_rename_head);
        con.print(rom::name_for_header(path, facts.copier_header));
        con.print(texts::verdict_rename_end);
    }
    if (facts.release == rom::release_match::clean_except_title) {
        then();
        con.print(texts::verdict_restore);
    } else if (facts.release == rom::release_match::unknown && !original_title) {
        then();
        con.print(texts::verdict_restore_for_the_editor);
    } else if (facts.release == rom::release_match::unknown && first) {
        con.print(texts::verdict_editor_opens_it);
    }
    con.print(texts::verdict_end);
}

void print_verdict(console& con, const char* path, const rom::image_facts& facts) {
    con.print(texts::check_verdict_head);
    if (facts.kind == rom::file_kind::game_image && !facts.title) {
        con.print(texts::verdict_cut_short);
    } else if (facts.kind == rom::file_kind::game_image) {
        print_game_verdict(con, path, facts);
    } else if (is_patch(facts.kind)) {
        con.print(texts::verdict_patch);
    } else if (is_archive(facts.kind)) {
        con.print(texts::verdict_archive);
    } else if (facts.kind == rom::file_kind::other_game_image) {
        con.print(texts::verdict_other_game);
    } else {
        con.print(texts::verdict_no_image);
    }
}

}  // namespace

exit_status print_check(console& con, const char* path, const rom::rom_image& image) {
    const std::optional<rom::image_facts> checked = rom::check_image(image);
    if (!checked) {
        con.print(texts::read_failed);
        return exit_status::failure;
    }
    const rom::image_facts& facts = *checked;
    con.print(texts::check_head);
    con.print(path);
    con.print(texts::check_head_end);
    print_header_line(con, facts);
    con.print_formatted(texts::check_file_size, static_cast<long long>(facts.file_size),
                        fit_text(facts.fit));
    print_name_line(con, path, facts);
    if (facts.kind == rom::file_kind::game_image) {
        con.print(texts::check_game_image);
    } else {
        con.print(texts::check_not_game_image);
        print_kind(con, facts.kind, facts.other_title);
    }
    con.print_formatted(texts::check_data_crc, static_cast<unsigned>(facts.data_crc32));
    con.print_formatted(texts::check_file_crc, static_cast<unsigned>(facts.file_crc32));
    print_release_line(con, facts);
    if (facts.title && facts.stored_checksum && facts.stored_complement) {
        con.print(texts::check_title_head);
        print_escaped(con, *facts.title);
        con.print(*facts.title == rom::original_title ? texts::title_is_original
                                                      : texts::title_is_custom);
        const unsigned checksum = *facts.stored_checksum;
        const unsigned complement = *facts.stored_complement;
        con.print_formatted(
            texts::check_checksum, checksum, complement,
            static_cast<unsigned>(facts.computed_checksum),
            checksum == facts.computed_checksum ? texts::checksum_matches : texts::checksum_differs,
            checksum + complement == rom::checksum_pair_sum ? texts::pair_adds_up
                                                            : texts::pair_does_not_add_up);
    } else {
        con.print(texts::check_no_header);
    }
    print_verdict(con, path, facts);
    const bool clean = facts.kind == rom::file_kind::game_image &&
                       facts.release == rom::release_match::known && name_agrees(path, facts);
    return clean ? exit_status::success : exit_status::check_findings;
}

void print_check_summary(console& con, const char* path, const rom::rom_image& image) {
    const std::optional<rom::image_facts> checked = rom::check_image(image);
    if (!checked) return;
    print_header_line(con, *checked);
    print_name_line(con, path, *checked);
    print_release_line(con, *checked);
}

void print_kind_line(console& con, const rom::rom_image& image) {
    const std::optional<rom::kind_found> found = rom::find_kind(image);
    if (found) print_kind(con, found->kind, found->other_title);
}

}  // namespace quandrel::console
