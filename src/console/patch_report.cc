/*
 * Holds a ROM patch against an image in two runs: one tells what the patch is and which copy of
 * the image it fits, the other applies it and writes a new file. Both read the whole patch, parse
 * it, read the whole image and ask fit_patch which copy suits: the file as it is, with its copier
 * header off, or with one put on. The parsed info and the fit then steer the printing helpers, so
 * neither may be used before its step has succeeded. The check ends in a verdict, a suggested name
 * and a status; the apply run builds the target in memory and touches the output path only once
 * that has worked.
 */
#include "console/patch_report.h"

#include <charconv>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/check_report.h"
#include "console/copy_command.h"
#include "console/escaped_text.h"
#include "console/texts.h"
#include "console/typed_path.h"
#include "rom/image_check.h"
#include "rom/image_copy.h"
#include "rom/patch.h"
#include "rom/patch_fit.h"

namespace quandrel::console {
namespace {

// No patch of a 64 MiB target is larger than twice that: a larger file is
// not read at all.
constexpr std::int64_t largest_patch = 2 * rom::most_patch_target_size;
// A patch's source is at most the largest target and a copier header.
constexpr std::int64_t largest_source = rom::most_patch_target_size + rom::copier_header_size;
// How many numbered names are tried for the patched copy.
constexpr int most_copy_numbers = 99;
// Room for the digits of 99.
constexpr std::size_t copy_number_room = 8;

// `none` and `not_a_patch` leave the switch by `break` and share the text after it, so a value the
// switch does not name still gets words instead of running off the end.
std::string_view error_text(rom::patch_error error) {
    switch (error) {
        case rom::patch_error::none:
        case rom::patch_error::not_a_patch:
            break;
        case rom::patch_error::cut_short:
            return texts::patch_error_cut_short;
        case rom::patch_error::trailing_bytes:
            return texts::patch_error_trailing_bytes;
        case rom::patch_error::number_too_large:
            return texts::patch_error_number_too_large;
        case rom::patch_error::target_too_large:
            return texts::patch_error_target_too_large;
        case rom::patch_error::writes_past_target:
            return texts::patch_error_writes_past_target;
        case rom::patch_error::reads_past_source:
            return texts::patch_error_reads_past_source;
        case rom::patch_error::copies_unwritten:
            return texts::patch_error_copies_unwritten;
        case rom::patch_error::target_not_filled:
            return texts::patch_error_target_not_filled;
        case rom::patch_error::patch_crc_wrong:
            return texts::patch_error_patch_crc_wrong;
        case rom::patch_error::source_size_wrong:
            return texts::patch_error_source_size_wrong;
        case rom::patch_error::source_crc_wrong:
            return texts::patch_error_source_crc_wrong;
        case rom::patch_error::target_crc_wrong:
            return texts::patch_error_target_crc_wrong;
        case rom::patch_error::truncation_past_end:
            return texts::patch_error_truncation_past_end;
    }
    return texts::patch_error_not_a_patch;
}

// The IPS text stands after the switch, so each way through returns a view.
std::string_view kind_text(rom::patch_kind kind) {
    switch (kind) {
        case rom::patch_kind::bps:
            return texts::kind_bps_patch;
        case rom::patch_kind::ups:
            return texts::kind_ups_patch;
        case rom::patch_kind::ips:
            break;
    }
    return texts::kind_ips_patch;
}

// The name of the patched copy: beside the patch, after it, with the
// extension the image's name has; numbered while a name is taken. Empty
// when every name tried is.
std::string copy_name(const char* path, const char* patch_path) {
    const std::string_view patch(patch_path);
    // The part before the extension keeps the patch's folder, which is what puts the copy beside
    // the patch and not beside the image.
    const std::string_view stem = patch.substr(0, rom::extension_start(patch));
    // The image's name, not its bytes, picks the extension. apply_and_write in turn goes by the
    // output name when it decides on a header, so the copy gets the header state that the image's
    // name stands for.
    const char* extension = rom::name_says_copier_header(platform::name_as_opened(path))
                                ? texts::extension_copier_header
                                : texts::extension_no_copier_header;
    // Number 1 is the bare name; 2 to 99 are written into it. That makes 99 names at most, one of
    // them without a number.
    for (int number = 1; number <= most_copy_numbers; ++number) {
        std::string name(stem);
        if (number > 1) {
            // Not printf: the page would carry all of it for this number.
            std::array<char, copy_number_room> digits{};
            // to_chars writes no terminating zero, so the digits are taken by length: 12 fills two
            // chars and `end - digits.data()` is 2. With eight chars of room no number up to 99
            // can fail, so the error code is not looked at.
            const auto end = std::to_chars(digits.begin(), digits.end(), number).ptr;
            name += texts::patch_copy_number_head;
            name.append(digits.data(), static_cast<std::size_t>(end - digits.data()));
            name += texts::patch_copy_number_end;
        }
        name += extension;
        if (rom::name_absent(name.c_str())) return name;
    }
    return {};
}

// Lists the signs by which an IPS patch's header state was told, in a fixed order. The record and
// checksum signs have one text each; the fields and end-offset signs have one for either
// direction.
void print_signs(console& con, const rom::ips_signs& signs) {
    bool first = true;
    // `first` is captured by reference, so it outlasts each call: the separator goes before each
    // sign but the first. With a header record and a checksum, the output is sign, separator,
    // sign.
    const auto sign = [&con, &first](std::string_view text) {
        if (!first) con.print(texts::patch_sign_separator);
        first = false;
        con.print(text);
    };
    if (signs.header_record != rom::header_sign::none) sign(texts::patch_sign_header_record);
    if (signs.header_fields != rom::header_sign::none) {
        sign(signs.header_fields == rom::header_sign::with_copier_header
                 ? texts::patch_sign_fields_headered
                 : texts::patch_sign_fields_headerless);
    }
    if (signs.end_offset != rom::header_sign::none) {
        sign(signs.end_offset == rom::header_sign::with_copier_header
                 ? texts::patch_sign_end_headered
                 : texts::patch_sign_end_headerless);
    }
    if (signs.checksum != rom::header_sign::none) sign(texts::patch_sign_checksum);
}

// BPS and UPS patches carry their source's size and CRC32, so those are printed and matched to a
// release. An IPS patch names no source; what can be said of it comes from the signs in the fit.
void print_made_from(console& con, const rom::patch_info& info, const rom::patch_fit& fit) {
    if (info.kind != rom::patch_kind::ips) {
        // The optionals are dereferenced unchecked: for a kind other than IPS, a successful
        // read_patch must have filled them. The callers get here only after its error was `none`.
        con.print_formatted(texts::patch_made_from, static_cast<long long>(*info.source_size),
                            static_cast<unsigned>(*info.source_crc32));
        if (fit.source.release == nullptr) {
            con.print(texts::patch_source_unknown);
            return;
        }
        con.print(fit.source.release->name);
        con.print(fit.source.copier_header ? texts::patch_source_with_header
                                           : texts::patch_source_without_header);
        return;
    }
    con.print(texts::patch_ips_made_from);
    // Disagreement is tested first, so that it is told as such and not as a missing sign, whatever
    // expects_copier_header holds.
    if (fit.signs_disagree) {
        con.print(texts::patch_signs_disagree);
    } else if (!fit.expects_copier_header) {
        con.print(texts::patch_no_sign);
    } else {
        con.print(*fit.expects_copier_header ? texts::patch_expects_header
                                             : texts::patch_expects_no_header);
        print_signs(con, fit.signs);
    }
}

// A BPS or UPS patch states its target's size and CRC32. An IPS patch does not, and its target's
// size depends on the copy it is applied to, so that copy is made here to be measured.
void print_makes(console& con, const rom::patch_info& info, const rom::patch_fit& fit,
                 std::span<const unsigned char> file, bool copier_header) {
    if (info.kind != rom::patch_kind::ips) {
        con.print_formatted(texts::patch_makes, static_cast<long long>(*info.target_size),
                            static_cast<unsigned>(*info.target_crc32));
        return;
    }
    // With no copy that fits there is no source size to reckon from, so this must come before the
    // file_copy below.
    if (fit.way == rom::fit_way::no_copy) {
        con.print(texts::patch_ips_makes_nothing);
        return;
    }
    // The way changes the size: a 524800-byte file with its 512-byte header taken off goes in as
    // 524288 bytes. The target's size follows from the patch's info and that number, without
    // applying the patch.
    const rom::file_copy copy(file, copier_header, fit.way);
    const rom::target_size_found made =
        rom::patch_target_size(info, static_cast<std::int64_t>(copy.bytes().size()));
    con.print_formatted(texts::patch_ips_makes, static_cast<long long>(made.size));
}

void print_needed(console& con, const rom::patch_info& info, const rom::patch_fit& fit);

void print_fit(console& con, const rom::patch_info& info, const rom::patch_fit& fit) {
    switch (fit.way) {
        case rom::fit_way::as_it_is:
            // For an IPS patch with no known header state, "as it is" is no finding about the
            // header, so it gets words of its own.
            con.print(info.kind == rom::patch_kind::ips && !fit.expects_copier_header
                          ? texts::patch_fit_not_told
                          : texts::patch_fit_as_it_is);
            return;
        case rom::fit_way::copier_header_off:
            con.print(texts::patch_fit_header_off);
            return;
        case rom::fit_way::copier_header_on:
            con.print(texts::patch_fit_header_on);
            return;
        case rom::fit_way::no_copy:
            break;
    }
    // An IPS patch that fits nothing can be explained only by the error met in trying it. The
    // other kinds name the source they need, so that is printed instead.
    if (info.kind == rom::patch_kind::ips) {
        con.print(texts::patch_fit_none_ips);
        con.print(error_text(fit.error));
        return;
    }
    con.print(texts::patch_fit_none_head);
    print_needed(con, info, fit);
    con.print(texts::patch_fit_none_end);
}

// For BPS and UPS patches only, since it dereferences the source's size and CRC32; print_fit and
// apply_and_write both deal with IPS before calling it. A known release goes by its name and
// header state, any other source by its numbers.
void print_needed(console& con, const rom::patch_info& info, const rom::patch_fit& fit) {
    if (fit.source.release != nullptr) {
        con.print(fit.source.release->name);
        con.print(fit.source.copier_header ? texts::patch_source_with_header
                                           : texts::patch_source_without_header);
    } else {
        con.print_formatted(texts::patch_fit_none_unknown,
                            static_cast<long long>(*info.source_size),
                            static_cast<unsigned>(*info.source_crc32));
    }
}

// The verdict; the patched copy's name it gives, when it gives one.
std::string print_verdict(console& con, const char* path, const char* patch_path,
                          const rom::patch_info& info, const rom::patch_fit& fit) {
    // No command is printed when nothing fits, and the empty name returned tells the caller so.
    if (fit.way == rom::fit_way::no_copy) {
        if (info.kind == rom::patch_kind::ips) {
            con.print(texts::patch_verdict_no_copy_ips);
            return {};
        }
        con.print(texts::patch_verdict_no_copy_head);
        if (fit.source.release != nullptr) {
            con.print(fit.source.release->name);
        } else {
            con.print(texts::patch_verdict_no_copy_unknown);
        }
        con.print(texts::patch_verdict_no_copy_end);
        return {};
    }
    // The command is printed piece by piece: the image, the patch, then the output name. The two
    // paths are the same whether or not a free name is found, so the name is looked for only after
    // them.
    con.print(texts::patch_verdict_head);
    print_escaped(con, path);
    con.print(texts::patch_verdict_patch);
    print_escaped(con, patch_path);
    std::string name = copy_name(path, patch_path);
    const bool not_told = info.kind == rom::patch_kind::ips && !fit.expects_copier_header;
    if (name.empty()) {
        // An empty OUT is a usage error: the user picks one.
        con.print(not_told ? texts::patch_verdict_no_name_not_told_end
                           : texts::patch_verdict_no_name_end);
        return name;
    }
    con.print(texts::patch_verdict_out);
    print_escaped(con, name);
    // The closing words differ when the header was not told, though the command itself is the
    // same.
    con.print(not_told ? texts::patch_verdict_not_told_end : texts::patch_verdict_end);
    return name;
}

// Reads the whole patch; nothing, after saying why, when it cannot be.
std::optional<std::vector<unsigned char>> read_patch_file(console& con, const char* patch_path) {
    std::optional<rom::rom_image> patch =
        open_named_image(con, patch_path, rom::image_access::read_only);
    if (!patch) {
        con.print(texts::patch_open_failed);
        return std::nullopt;
    }
    rom::whole_file whole = rom::read_whole_file(patch->file(), largest_patch);
    // Closed before the result is looked at, so that no return below leaves the patch open.
    const rom::close_result closed = rom::close_rom_image(*patch);
    // Too large and changed are told apart first, as each has its own message. A failed close
    // counts as a failed read even when all bytes arrived.
    if (whole.result == rom::whole_read::too_large) {
        con.print(texts::patch_too_large);
        return std::nullopt;
    }
    if (whole.result == rom::whole_read::changed) {
        con.print(texts::patch_changed);
        return std::nullopt;
    }
    if (whole.result != rom::whole_read::read || closed != rom::close_result::closed) {
        con.print(texts::patch_read_failed);
        return std::nullopt;
    }
    // A member of a local is not moved by itself on return; without std::move the whole patch, up
    // to 128 MiB, would be copied.
    return std::move(whole.bytes);
}

// Whether an IPS patch's header could not be told.
bool not_told(const rom::patch_info& info, const rom::patch_fit& fit) {
    // The `!` asks whether the optional is empty, not what it holds: a patch known to expect no
    // header holds false and still counts as told.
    return info.kind == rom::patch_kind::ips && !fit.expects_copier_header;
}

// An untold header outranks the way, since the way is then not backed by a sign. `no_copy` shares
// the last text only to complete the switch: apply_and_write has returned before it could get
// here.
std::string_view apply_way_text(const rom::patch_info& info, const rom::patch_fit& fit) {
    if (not_told(info, fit)) return texts::apply_not_told;
    switch (fit.way) {
        case rom::fit_way::copier_header_off:
            return texts::apply_header_off;
        case rom::fit_way::copier_header_on:
            return texts::apply_header_on;
        case rom::fit_way::as_it_is:
        case rom::fit_way::no_copy:
            break;
    }
    return texts::apply_as_it_is;
}

// Its ending says that nothing was written, so it may be called only before write_new_file, as the
// calls in apply_and_write are.
void print_refusal(console& con, rom::patch_error error) {
    con.print(texts::apply_refused_head);
    con.print(error_text(error));
    con.print(texts::apply_nothing_written_end);
}

// What the patched copy needs before the level editor opens it.
void print_patched_title(console& con, std::span<const unsigned char> data) {
    const std::size_t at = rom::internal_header_offset + rom::title_offset;
    // Data that ends before the title field does gets no advice. The check must come before
    // subspan, which is undefined past the end.
    if (data.size() < at + rom::title_field_size) return;
    const std::span<const unsigned char> title = data.subspan(at, rom::title_field_size);
    // This form of std::equal takes no end for the second range, so original_title must hold at
    // least title_field_size bytes.
    if (std::equal(title.begin(), title.end(), rom::original_title.begin())) {
        con.print(texts::patched_original_title);
        return;
    }
    con.print(texts::patched_custom_title_head);
    // The field has a fixed size and no terminating zero, hence the length. A patch may put any
    // bytes there, so they are printed escaped.
    print_escaped(con, std::string_view(reinterpret_cast<const char*>(title.data()), title.size()));
    con.print(texts::patched_custom_title_end);
}

// Each `return {}` gives the default outcome: failure, nothing written. All of them stand before
// write_new_file, so a patch that is refused or fails while being applied leaves no output.
patch_apply_outcome apply_and_write(console& con, const rom::rom_image& image,
                                    const char* patch_path, const char* out_path) {
    const std::optional<std::vector<unsigned char>> patch = read_patch_file(con, patch_path);
    if (!patch) return {};
    const rom::patch_read read = rom::read_patch(*patch);
    // read.info is used from here on, so a patch with an error must not get past this point.
    if (read.error != rom::patch_error::none) {
        print_refusal(con, read.error);
        return {};
    }
    // Its caller opened an image of the game.
    const rom::whole_file file = rom::read_whole_image(image, largest_source, true);
    if (file.result == rom::whole_read::too_large) {
        con.print(texts::image_too_large_for_patch);
        return {};
    }
    if (file.result == rom::whole_read::changed) {
        con.print(texts::copy_image_changed);
        return {};
    }
    if (file.result != rom::whole_read::read) {
        con.print(texts::read_failed);
        return {};
    }
    const bool copier_header = image.has_copier_header();
    const rom::patch_fit fit = rom::fit_patch(file.bytes, copier_header, *patch, read.info);
    if (fit.way == rom::fit_way::no_copy) {
        if (read.info.kind == rom::patch_kind::ips) {
            print_refusal(con, fit.error);
        } else {
            con.print(texts::apply_no_copy_head);
            print_needed(con, read.info, fit);
            con.print(texts::apply_nothing_written_end);
        }
        return {};
    }
    con.print(texts::apply_head);
    print_escaped(con, patch_path);
    con.print(apply_way_text(read.info, fit));
    // Whether the bytes handed to the patch start with a copier header. As it is, that is the
    // image's own state; otherwise it is true for a header put on and false for one taken off.
    const bool applied_headered = fit.way == rom::fit_way::as_it_is
                                      ? copier_header
                                      : fit.way == rom::fit_way::copier_header_on;
    const auto header_size = static_cast<std::size_t>(rom::copier_header_size);
    // These three outlive the block below: the target is written later, and the flags keep what
    // can be learnt only while the source copy still exists.
    rom::patch_target made;
    bool made_headered = false;
    bool patch_wrote_header = false;
    {
        // The copy is let go once the patch is applied to it.
        const rom::file_copy source(file.bytes, copier_header, fit.way);
        const rom::patch_error error = rom::apply_patch(*patch, read.info, source.bytes(), made);
        if (error != rom::patch_error::none) {
            print_refusal(con, error);
            return {};
        }
        made_headered = rom::made_has_copier_header(made, applied_headered);
        // True only when the target's header differs from the source's. An unchanged header still
        // describes the source: its first two bytes count 8 KiB units, 64 for 512 KiB, while a
        // target grown to 1 MiB needs 128. The size checks come first because std::equal would
        // otherwise read past a short buffer.
        patch_wrote_header = made_headered && made.size() >= header_size &&
                             source.bytes().size() >= header_size &&
                             !std::equal(made.begin(), made.begin() + rom::copier_header_size,
                                         source.bytes().begin());
    }
    // An IPS patch carries no checksum of its target, so only the size can be reported.
    if (read.info.kind == rom::patch_kind::ips) {
        con.print_formatted(texts::apply_unverified, static_cast<long long>(made.size()));
    } else {
        con.print_formatted(texts::apply_verified, static_cast<long long>(made.size()),
                            static_cast<unsigned>(*read.info.target_crc32));
    }
    // Both spans are views into `made`, which must stay unchanged until the copy is written. A
    // headered target of 1049088 bytes gives 1048576 bytes of data.
    const std::span<const unsigned char> whole(made);
    const std::span<const unsigned char> data =
        made_headered && whole.size() >= header_size ? whole.subspan(header_size) : whole;
    // OUT's header: the one the patch wrote, else the common one for the
    // patched data's size.
    std::vector<unsigned char> header;
    // The output's name alone decides whether it gets a header, whatever the target had. For a
    // name without one, `header` stays empty and a header the target carried is left out.
    if (rom::copy_has_copier_header(out_path)) {
        header = patch_wrote_header
                     ? std::vector<unsigned char>(whole.begin(), whole.begin() + header_size)
                     : rom::common_copier_header(static_cast<std::int64_t>(data.size()));
    }
    // A BPS or UPS target's CRC32 was verified as it was made: the data's
    // follows from it, without another pass over the bytes.
    std::optional<std::uint32_t> data_crc;
    if (read.info.target_crc32) {
        data_crc = *read.info.target_crc32;
        // The patch's CRC32 covers the whole target. When a header was cut off, its share has to
        // be taken out to get the data's.
        if (data.size() != whole.size()) {
            // The CRC32 of two joined parts is the first's, carried over the second's length,
            // XORed with the second's. Passing 0 for the second yields the first term alone, so
            // XORing it into the whole's CRC32 leaves the data's. For a 524800-byte target, the
            // CRC32 of 512 bytes is carried over 524288.
            const std::uint32_t head = rom::crc_of(whole.data(), whole.size() - data.size());
            *data_crc ^= rom::crc_after(head, 0, static_cast<std::int64_t>(data.size()));
        }
    }
    announce_copy(con, out_path);
    const rom::copy_outcome copy = rom::write_new_file(out_path, header, data, data_crc);
    const exit_status written = print_copy_outcome(con, copy);
    // Kept apart from the status, because the copy can stand under its name while the run still
    // ends in failure.
    const bool named = copy.result == rom::copy_result::written;
    if (written != exit_status::success) return {.status = written, .written = named};
    print_patched_title(con, data);
    // An untold header makes this a finding even though the copy was written: the patch may have
    // been meant for the other header state.
    return {.status = not_told(read.info, fit) ? exit_status::check_findings : exit_status::success,
            .written = true};
}

// Unlike the apply run, it takes an image that is not the game, and a refused patch or an image
// too large is a finding here, not a failure. Failure is left for files that could not be read or
// that changed meanwhile.
patch_check_outcome check_patch(console& con, const char* path, const rom::rom_image& image,
                                const char* patch_path) {
    const std::optional<std::vector<unsigned char>> patch = read_patch_file(con, patch_path);
    if (!patch) return {};
    con.print(texts::patch_head);
    print_escaped(con, patch_path);
    con.print(texts::patch_head_end);
    const rom::patch_read read = rom::read_patch(*patch);
    // The refusal has a verdict of its own, and the outcome's name stays empty. Nothing below may
    // run, as it all rests on read.info.
    if (read.error != rom::patch_error::none) {
        con.print(texts::patch_refused_head);
        con.print(error_text(read.error));
        con.print(texts::patch_refused_end);
        con.print(texts::patch_verdict_refused);
        return {.status = exit_status::check_findings};
    }
    const bool game = rom::check_game(image) == rom::game_check::game;
    const rom::whole_file file = rom::read_whole_image(image, largest_source, game);
    if (file.result == rom::whole_read::too_large) {
        con.print(texts::image_too_large_for_patch);
        return {.status = exit_status::check_findings};
    }
    if (file.result == rom::whole_read::changed) {
        con.print(texts::check_file_changed);
        return {};
    }
    if (file.result != rom::whole_read::read) {
        con.print(texts::read_failed);
        return {};
    }
    const bool copier_header = image.has_copier_header();
    const rom::patch_fit fit = rom::fit_patch(file.bytes, copier_header, *patch, read.info);
    con.print(texts::patch_kind_head);
    con.print(kind_text(read.info.kind));
    print_made_from(con, read.info, fit);
    print_makes(con, read.info, fit, file.bytes, copier_header);
    print_fit(con, read.info, fit);
    // A patch can fit a file that is not the game; no command is offered for it then. When no copy
    // fits, print_verdict runs all the same, since it offers no command in that case either.
    if (fit.way != rom::fit_way::no_copy && !game) {
        con.print(texts::patch_verdict_not_game);
        return {.status = exit_status::check_findings};
    }
    std::string name = print_verdict(con, path, patch_path, read.info, fit);
    const bool told = read.info.kind != rom::patch_kind::ips || fit.expects_copier_header;
    // Success needs both: the file fits as it is, and the header was told. A BPS patch that fits
    // only with the header off gives check_findings, yet still hands on the suggested name.
    return {.status = fit.way == rom::fit_way::as_it_is && told ? exit_status::success
                                                                : exit_status::check_findings,
            .copy_name = std::move(name)};
}

}  // namespace

patch_apply_outcome print_patch_apply(console& con, const rom::rom_image& image,
                                      const char* patch_path, const char* out_path) {
    // The patch, the image and the target are held whole: memory the system
    // cannot give ends the run in words, with nothing named (a copy being
    // made is removed as it is let go).
    try {
        // The buffers are locals of the called function, so unwinding has freed them before the
        // handler prints.
        return apply_and_write(con, image, patch_path, out_path);
    } catch (const std::bad_alloc&) {
        con.print(texts::patch_apply_no_memory);
        return {};
    }
}

patch_check_outcome print_patch_check(console& con, const char* path, const rom::rom_image& image,
                                      const char* patch_path) {
    // A failed image check ends the run before the patch is opened. Its other results go no
    // further: the status returned is the patch's own.
    if (print_check(con, path, image) == exit_status::failure) return {};
    try {
        return check_patch(con, path, image, patch_path);
    } catch (const std::bad_alloc&) {
        con.print(texts::patch_check_no_memory);
        return {};
    }
}

}  // namespace quandrel::console
