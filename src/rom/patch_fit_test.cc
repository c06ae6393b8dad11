// Which copy a patch needs: each format made from a headered and a
// headerless base, held against a headered and a headerless image; the
// releases a BPS or UPS patch names; an IPS patch with no sign, and one
// whose signs disagree; the checksum rule the signs rest on.
#include "rom/patch_fit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "rom/platform_file_memory.h"
#include "testing/file_calls_guard.h"
#include "testing/patch_writers.h"
#include "testing/test_image.h"

namespace quandrel::rom {
namespace {

using testing::bytes;

constexpr std::size_t forged_at = 0x10000;

// A stand-in for a release's ROM data: synthetic bytes whose CRC32 is the
// release's.
bytes release_data(const known_release& release) {
    bytes data = testing::make_image({.rom_size = 512 * testing::kib,
                                      .title = "SUPER MARIOWORLD     ",
                                      .checksum = 0x1234,
                                      .complement = 0xEDCB});
    testing::forge_crc32(data, 0, forged_at, release.crc32);
    return data;
}

enum class format { ips, bps, ups };

bytes make_patch(format kind, const bytes& source, const bytes& target) {
    switch (kind) {
        case format::ips:
            return testing::make_ips(source, target);
        case format::bps:
            return testing::make_bps(source, target);
        case format::ups:
            return testing::make_ups(source, target);
    }
    return {};
}

patch_fit fit_of(const bytes& image, bool copier_header, const bytes& patch) {
    const patch_read read = read_patch(patch);
    EXPECT_EQ(read.error, patch_error::none);
    return fit_patch(image, copier_header, patch, read.info);
}

TEST(PatchFit, EachFormatFitsTheCopyItWasMadeFrom) {
    const known_release& usa = known_releases[0];
    const bytes base = release_data(usa);
    const bytes hack = testing::make_hack(base);
    for (const format kind : {format::ips, format::bps, format::ups}) {
        for (const bool made_headered : {false, true}) {
            const bytes patch = made_headered
                                    ? make_patch(kind, testing::with_common_copier_header(base),
                                                 testing::with_common_copier_header(hack))
                                    : make_patch(kind, base, hack);
            for (const bool image_headered : {false, true}) {
                SCOPED_TRACE(std::to_string(static_cast<int>(kind)) +
                             (made_headered ? " made headered" : " made headerless") +
                             (image_headered ? ", headered image" : ", headerless image"));
                const bytes image =
                    image_headered ? testing::with_common_copier_header(base) : base;
                const patch_fit fit = fit_of(image, image_headered, patch);
                const fit_way expected = made_headered == image_headered ? fit_way::as_it_is
                                         : made_headered                 ? fit_way::copier_header_on
                                                         : fit_way::copier_header_off;
                EXPECT_EQ(fit.way, expected);
                if (kind == format::ips) {
                    EXPECT_EQ(fit.expects_copier_header, made_headered);
                    EXPECT_FALSE(fit.signs_disagree);
                    const header_sign sign = made_headered ? header_sign::with_copier_header
                                                           : header_sign::without_copier_header;
                    EXPECT_EQ(fit.signs.header_record, made_headered ? sign : header_sign::none);
                    EXPECT_EQ(fit.signs.header_fields, sign);
                    EXPECT_EQ(fit.signs.end_offset, sign);
                    EXPECT_EQ(fit.signs.checksum, sign);
                } else {
                    EXPECT_EQ(fit.source.release, &usa);
                    EXPECT_EQ(fit.source.copier_header, made_headered);
                }
                // The copy the fit names, patched, is the hack as made.
                const file_copy copy(image, image_headered, fit.way);
                const patch_read read = read_patch(patch);
                patch_target made;
                ASSERT_EQ(apply_patch(patch, read.info, copy.bytes(), made), patch_error::none);
                EXPECT_EQ(testing::made_bytes(made),
                          made_headered ? testing::with_common_copier_header(hack) : hack);
            }
        }
    }
}

TEST(PatchFit, APatchForAnotherReleaseFitsNoCopyAndNamesItsRelease) {
    const bytes usa = release_data(known_releases[0]);
    const bytes japan = release_data(known_releases[1]);
    const bytes patch = testing::make_bps(usa, testing::make_hack(usa));
    for (const bool headered : {false, true}) {
        const bytes image = headered ? testing::with_common_copier_header(japan) : japan;
        const patch_fit fit = fit_of(image, headered, patch);
        EXPECT_EQ(fit.way, fit_way::no_copy);
        EXPECT_EQ(fit.source.release, &known_releases[0]);
        EXPECT_FALSE(fit.source.copier_header);
    }
    // A base that is no release is named by nothing.
    const bytes other = testing::make_image({.rom_size = 512 * testing::kib});
    const patch_fit fit = fit_of(other, false, testing::make_ups(other, testing::make_hack(other)));
    EXPECT_EQ(fit.way, fit_way::as_it_is);
    EXPECT_EQ(fit.source.release, nullptr);
}

bytes ips_of(std::initializer_list<bytes> records) {
    // Byte by byte: GCC 12 warns falsely of a range insert into a vector
    // this short.
    bytes patch{'P', 'A', 'T', 'C', 'H'};
    for (const bytes& r : records) {
        for (const unsigned char b : r) patch.push_back(b);
    }
    for (const char c : {'E', 'O', 'F'}) patch.push_back(static_cast<unsigned char>(c));
    return patch;
}

TEST(PatchFit, AnIpsPatchWithNoSignOrSignsThatDisagreeIsAppliedAsItIs) {
    const bytes base = release_data(known_releases[0]);
    // A few bytes in the middle of the data: no sign at all.
    const bytes quiet = ips_of({{0x02, 0x00, 0x00, 0x00, 0x03, 1, 2, 3}});
    // The copier header's size word for a headered release, and a title at
    // the headerless layout's offset.
    bytes title_record{0x00, 0x7F, 0xC0, 0x00, 21};
    const std::string title = "MY HACK              ";
    title_record.insert(title_record.end(), title.begin(), title.end());
    const bytes disagreeing = ips_of({{0x00, 0x00, 0x00, 0x00, 0x02, 0x40, 0x00}, title_record});
    struct row {
        const char* name;
        const bytes& patch;
        bool disagree;
    };
    for (const row& r :
         {row{"no sign", quiet, false}, row{"signs that disagree", disagreeing, true}}) {
        SCOPED_TRACE(r.name);
        const patch_fit fit = fit_of(base, false, r.patch);
        EXPECT_EQ(fit.way, fit_way::as_it_is);
        EXPECT_FALSE(fit.expects_copier_header);
        EXPECT_EQ(fit.signs_disagree, r.disagree);
    }
}

// Only a record that writes a copier header's bytes, and nothing past
// them, is the sign of one: the size word of what it makes, zeros after it.
TEST(PatchFit, ARecordIsAHeaderRecordOnlyWhenItWritesAHeadersBytes) {
    const bytes base = release_data(known_releases[0]);
    bytes across{0x00, 0x00, 0x00, 0x02, 0x58, 0x40, 0x00};  // 600 bytes from 0
    across.resize(across.size() + 598, 0);
    struct row {
        const char* name;
        bytes record;
        header_sign sign;
    };
    const std::vector<row> rows{
        {"the size word",
         {0x00, 0x00, 0x00, 0x00, 0x02, 0x40, 0x00},
         header_sign::with_copier_header},
        {"another size", {0x00, 0x00, 0x00, 0x00, 0x02, 0x41, 0x00}, header_sign::none},
        {"more than zeros after it",
         {0x00, 0x00, 0x00, 0x00, 0x04, 0x40, 0x00, 0x12, 0x34},
         header_sign::none},
        {"a record past the header's end", across, header_sign::none},
        // 2 MiB of data: the size word's high byte, and a last byte there.
        {"the size word of 2 MiB",
         {0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x20, 0x01, 0xFF, 0x00, 0x01, 0x00},
         header_sign::with_copier_header},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(fit_of(base, false, ips_of({r.record})).signs.header_record, r.sign);
    }
}

// The internal header's fields, written at one layout's offsets: a title
// of text, or a checksum pair that adds up, is a sign; other bytes there
// are none.
TEST(PatchFit, HeaderFieldsAreASignOnlyWhenTheyHoldATitleOrAPairThatAddsUp) {
    const bytes base = release_data(known_releases[0]);
    const auto record = [](std::size_t offset, const bytes& data) {
        bytes r{static_cast<unsigned char>(offset >> 16), static_cast<unsigned char>(offset >> 8),
                static_cast<unsigned char>(offset), 0, static_cast<unsigned char>(data.size())};
        for (const unsigned char b : data) r.push_back(b);
        return r;
    };
    const std::string text = "MY HACK              ";
    const bytes title(text.begin(), text.end());
    struct row {
        const char* name;
        bytes record;
        header_sign sign;
    };
    const std::vector<row> rows{
        {"a title without a copier header", record(0x7FC0, title),
         header_sign::without_copier_header},
        {"a title with one", record(0x81C0, title), header_sign::with_copier_header},
        {"a title that is no text", record(0x7FC0, bytes(21, 0x01)), header_sign::none},
        {"a pair that adds up", record(0x7FDC, {0xCB, 0xED, 0x34, 0x12}),
         header_sign::without_copier_header},
        {"a pair that does not", record(0x7FDC, {0xCB, 0xED, 0x35, 0x12}), header_sign::none},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(fit_of(base, false, ips_of({r.record})).signs.header_fields, r.sign);
    }
}

TEST(PatchFit, TheCommonCopierHeaderHoldsTheSizeIn8KibUnits) {
    const bytes header = common_copier_header(4096 * 1024);
    ASSERT_EQ(header.size(), 512U);
    EXPECT_EQ(header[0], 0x00);
    EXPECT_EQ(header[1], 0x02);
    EXPECT_TRUE(
        std::all_of(header.begin() + 2, header.end(), [](unsigned char b) { return b == 0; }));
}

// An image too short to hold an internal header is no base to read one
// from: the records' own bytes are the fields.
TEST(PatchFit, AnImageShorterThanItsHeaderIsReadNoFurtherThanItsEnd) {
    const bytes tiny(100, 0x20);
    bytes title_record{0x00, 0x7F, 0xC0, 0x00, 21};
    const std::string title = "MY HACK              ";
    title_record.insert(title_record.end(), title.begin(), title.end());
    const patch_fit fit = fit_of(tiny, false, ips_of({title_record}));
    EXPECT_EQ(fit.signs.header_fields, header_sign::without_copier_header);
    EXPECT_EQ(fit.way, fit_way::as_it_is);
}

TEST(PatchFit, AnIpsPatchThatCannotApplyToAnyCopyFitsNone) {
    // A truncation past the end of every copy of a 512 KiB image, at a size
    // that says "headered".
    const bytes patch = ips_of({});
    bytes truncated = patch;
    truncated.insert(truncated.end(), {0x10, 0x02, 0x00});  // 1 MiB + 512
    const bytes base = release_data(known_releases[0]);
    const patch_fit fit = fit_of(base, false, truncated);
    EXPECT_EQ(fit.way, fit_way::no_copy);
    EXPECT_EQ(fit.error, patch_error::truncation_past_end);
}

// The rule's own fixture: 32 KiB blocks all zero but for their first byte,
// which holds the block's number plus one.
TEST(PatchFit, ComputesTheChecksumByTheMirrorRule) {
    struct row {
        std::size_t kib;
        std::uint16_t sum;
    };
    for (const row r : {row{224, 0x0023}, row{448, 0x0084}, row{1536, 0x0720}, row{1792, 0x07E0},
                        row{2560, 0x1A40}, row{3584, 0x1F40}, row{4096, 0x2040}, row{5632, 0x6E80},
                        row{7168, 0x7C80}}) {
        SCOPED_TRACE(r.kib);
        bytes data(r.kib * testing::kib, 0);
        for (std::size_t block = 0; block < data.size() / (32 * testing::kib); ++block) {
            data[block * 32 * testing::kib] = static_cast<unsigned char>(block + 1);
        }
        EXPECT_EQ(checksum_of(data), r.sum);
    }
    EXPECT_EQ(checksum_of(bytes(1000, 2)), 2000);  // not a whole number of 32 KiB: the plain sum
}

// What the state call says of the file: as it is, moved on its second
// asking, or nothing.
enum class state_seen { real, moves, unknown };
state_seen seen = state_seen::real;
int asked = 0;

platform::file_calls state_calls() {
    platform::file_calls calls = platform::system_file_calls();
    calls.state = [](platform::file_handle file, platform::file_state* state) {
        if (seen == state_seen::unknown) return false;
        if (!platform::system_file_calls().state(file, state)) return false;
        if (seen == state_seen::moves && ++asked == 2) ++state->modified_nanoseconds;
        return true;
    };
    return calls;
}

// A whole file is read of one state, or not at all.
TEST(PatchFit, AWholeFileIsReadOfOneStateOrNotAtAll) {
    testing::temp_dir dir;
    const std::string path = dir.file("patch.bps");
    const bytes content(3000, 7);
    testing::write_file(path, content);
    const std::optional<resolved_file> file = resolve_name(path.c_str());
    ASSERT_TRUE(file);
    std::optional<rom_image> opened = open_rom_image(*file, image_access::read_only);
    ASSERT_TRUE(opened);
    const platform::file_calls calls = state_calls();
    const testing::file_calls_guard guard(calls);
    struct row {
        state_seen state;
        std::int64_t limit;
        whole_read result;
    };
    for (const row r : {row{state_seen::real, 3000, whole_read::read},
                        row{state_seen::real, 2999, whole_read::too_large},
                        row{state_seen::moves, 3000, whole_read::changed},
                        row{state_seen::unknown, 3000, whole_read::unreadable}}) {
        SCOPED_TRACE(static_cast<int>(r.state));
        seen = r.state;
        asked = 0;
        const whole_file whole = read_whole_file(opened->file(), r.limit);
        EXPECT_EQ(whole.result, r.result);
        EXPECT_EQ(whole.bytes, r.result == whole_read::read ? content : bytes{});
    }
    seen = state_seen::real;
    // An empty file is read, as empty.
    const std::string empty_path = dir.file("empty.bps");
    testing::write_file(empty_path, {});
    const std::optional<resolved_file> empty = resolve_name(empty_path.c_str());
    ASSERT_TRUE(empty);
    std::optional<rom_image> empty_opened = open_rom_image(*empty, image_access::read_only);
    ASSERT_TRUE(empty_opened);
    EXPECT_EQ(read_whole_file(empty_opened->file(), 10).result, whole_read::read);
}

// An image is read whole as its open found it: changed since (another
// program ignores the lock) so that its copier header or its game's first
// bytes moved, it is not given, as the patch would land 512 bytes off.
TEST(PatchFit, AWholeImageIsReadOnlyAsItsOpenFoundIt) {
    const bytes headed = testing::make_image({.copier_header = true});
    const bytes headerless = testing::make_image({});
    const bytes other_game = testing::make_image({.game_signature = false});
    struct row {
        const char* name;
        bytes opened;
        bytes read;
        bool game;
        whole_read result;
    };
    const row rows[] = {
        {"unchanged", headed, headed, true, whole_read::read},
        {"its copier header taken off", headed, headerless, true, whole_read::changed},
        {"a copier header put on", headerless, headed, true, whole_read::changed},
        {"no longer the game", headerless, other_game, true, whole_read::changed},
        {"another game's, unchanged", other_game, other_game, false, whole_read::read},
        {"another game's, now with the game's header", other_game, headed, false,
         whole_read::changed},
    };
    // Held in memory: the file opened, then other bytes under it, as a
    // writer that ignores the lock leaves them (a disk's lock would stop
    // the test's own write on Windows).
    const testing::file_calls_guard guard(platform::memory_file_calls());
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        platform::memory_files::hold("rom.sfc", r.opened);
        std::optional<rom_image> opened = open_rom_image("rom.sfc");
        ASSERT_TRUE(opened);
        platform::memory_files::hold("rom.sfc", r.read);
        const whole_file whole = read_whole_image(*opened, std::int64_t{1} << 30, r.game);
        EXPECT_EQ(whole.result, r.result);
        EXPECT_EQ(whole.bytes, r.result == whole_read::read ? r.read : bytes{});
        static_cast<void>(close_rom_image(*opened));
        platform::memory_files::forget();
    }
}

}  // namespace
}  // namespace quandrel::rom
