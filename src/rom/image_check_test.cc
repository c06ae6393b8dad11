// The check of a whole image, in-process on generated files: the checksum
// rule against a model of its own, the releases (their CRC32 forged into
// synthetic data), names against headers, the kinds of other files, and
// reads that fail.
#include "rom/image_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "rom/platform_file_memory.h"
#include "testing/file_calls_guard.h"
#include "testing/test_image.h"

namespace quandrel::rom {
namespace {

using testing::bytes;
using testing::make_image;

// Where the forged bytes go: inside the ROM data, clear of the signature
// and of the header.
constexpr std::size_t forged_at = 0x10000;

std::optional<image_facts> check_bytes(const bytes& content) {
    testing::temp_dir dir;
    const std::string path = dir.file("image.sfc");
    testing::write_file(path, content);
    const std::optional<resolved_file> file = resolve_name(path.c_str());
    if (!file) return std::nullopt;
    std::optional<rom_image> image = open_rom_image(*file, image_access::read_only);
    if (!image) return std::nullopt;
    return check_image(*image);
}

TEST(ImageCheck, ComputesTheChecksumByTheRuleOfEmulators) {
    constexpr std::size_t kib = testing::kib;
    const std::size_t sizes[] = {32 * kib,   448 * kib,    512 * kib,         1024 * kib,
                                 1536 * kib, 1792 * kib,   3072 * kib,        3584 * kib,
                                 5632 * kib, 32 * kib + 1, 1024 * kib + 12345};
    for (const std::size_t size : sizes) {
        SCOPED_TRACE(size);
        for (const bool copier_header : {false, true}) {
            const std::size_t data_start = copier_header ? copier_header_size : 0;
            // Clear of the first bytes and the internal header.
            const bytes content = testing::with_uneven_sums(
                make_image({.rom_size = size, .copier_header = copier_header}),
                data_start + 0x10000);
            const std::optional<image_facts> facts = check_bytes(content);
            ASSERT_TRUE(facts);
            EXPECT_EQ(facts->computed_checksum, testing::console_checksum_of(content, data_start));
        }
    }
    // Bytes of 0xFF everywhere the sum is taken in words: the largest sums
    // a word's lanes hold.
    bytes saturated = make_image({.rom_size = 1024 * kib + 12345});
    std::fill(saturated.begin() + 0x10000, saturated.end(), 0xFF);
    const std::optional<image_facts> facts = check_bytes(saturated);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->computed_checksum, testing::console_checksum_of(saturated, 0));
}

// 32 KiB blocks all zero but for their first byte, the block's number plus
// one: each block's weight in the sum shows. The sums are the rule's, worked
// out by hand; past them the model alone (sizes the rule's mask does not
// reach, and the most doublings there are).
TEST(ImageCheck, WeighsEachBlockAsTheMirrorRuleDoes) {
    constexpr std::size_t kib = testing::kib;
    constexpr std::size_t block = 32 * kib;
    const struct {
        std::size_t size;
        std::optional<std::uint16_t> sum;
    } cases[] = {
        {224 * kib, 0x0023},         {448 * kib, 0x0084},
        {1536 * kib, 0x0720},        {1792 * kib, 0x07E0},
        {2560 * kib, 0x1A40},        {3584 * kib, 0x1F40},
        {4096 * kib, 0x2040},        {5632 * kib, 0x6E80},
        {7168 * kib, 0x7C80},        {8192 * kib + block, std::nullopt},
        {24576 * kib, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        bytes data(c.size, 0);
        for (std::size_t at = 0; at < c.size; at += block) {
            data[at] = static_cast<unsigned char>(at / block + 1);
        }
        const std::uint16_t model = testing::console_checksum_of(data);
        if (c.sum) {
            EXPECT_EQ(model, *c.sum) << "the model";
        }
        // Fed in pieces that straddle the parts' ends.
        rom_checksum checksum(static_cast<std::int64_t>(c.size));
        constexpr std::size_t piece = 48 * kib;
        for (std::size_t at = 0; at < c.size; at += piece) {
            checksum.add(static_cast<std::int64_t>(at), data.data() + at,
                         std::min(piece, c.size - at));
        }
        EXPECT_EQ(checksum.value(), model);
    }
}

TEST(ImageCheck, KnowsEachReleaseByItsCrc32) {
    for (const known_release& release : known_releases) {
        for (const bool copier_header : {false, true}) {
            SCOPED_TRACE(std::string(release.name) + (copier_header ? ", headered" : ""));
            const std::size_t data_start = copier_header ? copier_header_size : 0;
            bytes content = make_image({.rom_size = release_rom_size,
                                        .copier_header = copier_header,
                                        .title = "SUPER MARIOWORLD     "});
            testing::forge_crc32(content, data_start, data_start + forged_at, release.crc32);
            const std::optional<image_facts> facts = check_bytes(content);
            ASSERT_TRUE(facts);
            EXPECT_EQ(facts->release, release_match::known);
            ASSERT_NE(facts->release_found, nullptr);
            EXPECT_EQ(facts->release_found->name, release.name);
            EXPECT_EQ(facts->data_crc32, release.crc32);
            EXPECT_EQ(facts->file_crc32, testing::crc32_of(content));
            EXPECT_EQ(facts->copier_header, copier_header);
        }
    }
}

TEST(ImageCheck, TellsAReleaseButForItsTitleFromAModifiedImage) {
    struct release_case {
        const char* name;
        const char* title;   // written after any forging
        std::size_t length;  // the ROM data's, for a release 524,288
        // The CRC32 the data is forged to, with the original title; none
        // leaves the generated bytes.
        std::optional<std::uint32_t> forged;
        release_match release;
    };
    const release_case cases[] = {
        {.name = "custom_title",
         .title = "MY HACK              ",
         .length = release_rom_size,
         .forged = known_releases[0].crc32,
         .release = release_match::clean_except_title},
        {.name = "other_bytes",
         .title = "SUPER MARIOWORLD     ",
         .length = release_rom_size,
         .forged = std::nullopt,
         .release = release_match::unknown},
        {.name = "one_byte_longer",
         .title = "SUPER MARIOWORLD     ",
         .length = release_rom_size + 1,
         .forged = known_releases[0].crc32,
         .release = release_match::unknown},
    };
    for (const release_case& c : cases) {
        SCOPED_TRACE(c.name);
        bytes content =
            make_image({.rom_size = release_rom_size, .title = "SUPER MARIOWORLD     "});
        // Forged after the resizing: the data's CRC32 is the release's, and
        // only its length tells it from the release.
        content.resize(c.length);
        if (c.forged) testing::forge_crc32(content, 0, forged_at, *c.forged);
        content = testing::with_bytes_at(content, internal_header_offset, c.title);
        const std::optional<image_facts> facts = check_bytes(content);
        ASSERT_TRUE(facts);
        EXPECT_EQ(facts->release, c.release);
        if (c.release == release_match::clean_except_title) {
            EXPECT_EQ(facts->release_found, &known_releases[0]);
        }
    }
}

// The CRC32 of two parts put together in steps (as past the 2 GiB that
// zlib's lengths hold on some systems) is that of the whole.
TEST(ImageCheck, CombinesCrcsInStepsAsInOne) {
    const bytes content = make_image({.rom_size = 64 * testing::kib});
    const std::size_t split = 1000;
    const std::uint32_t first = testing::crc32_of(bytes(content.begin(), content.begin() + split));
    const std::uint32_t second = testing::crc32_of(content, split);
    const auto second_size = static_cast<std::int64_t>(content.size() - split);
    for (const std::int64_t step :
         {std::int64_t{1}, std::int64_t{7}, second_size - 1, second_size}) {
        SCOPED_TRACE(step);
        EXPECT_EQ(crc_after(first, second, second_size, step), testing::crc32_of(content));
    }
}

TEST(ImageCheck, NamesSayWhatTheyTellToolsThatJudgeByThem) {
    struct name_case {
        const char* path;
        bool says_copier_header;
        const char* with_header;     // the name for a headered image
        const char* without_header;  // the name for a headerless one
    };
    const name_case cases[] = {
        {"rom.smc", true, "rom.smc", "rom.sfc"},
        {"ROM.SMC", true, "ROM.smc", "ROM.sfc"},
        {"rom.sfc", false, "rom.smc", "rom.sfc"},
        {"rom", false, "rom.smc", "rom.sfc"},
        {"hacks.v2/rom", false, "hacks.v2/rom.smc", "hacks.v2/rom.sfc"},
        {"C:\\hacks\\Rom.Smc", true, "C:\\hacks\\Rom.smc", "C:\\hacks\\Rom.sfc"},
#if defined(_WIN32)
        // A folder "a", and in it a name that only starts with a dot.
        {"a\\.sfc", false, "a\\.sfc.smc", "a\\.sfc.sfc"},
#else
        // A backslash is a byte of the name.
        {"a\\.sfc", false, "a\\.smc", "a\\.sfc"},
        {"b/a\\.x.sfc", false, "b/a\\.x.smc", "b/a\\.x.sfc"},
#endif
    };
    for (const name_case& c : cases) {
        EXPECT_EQ(name_says_copier_header(c.path), c.says_copier_header) << c.path;
        EXPECT_EQ(name_for_header(c.path, true), c.with_header) << c.path;
        EXPECT_EQ(name_for_header(c.path, false), c.without_header) << c.path;
    }
}

// A HiROM image of another game: its header at 0xFFC0, the checksum pair
// adding up.
bytes hirom_image(bool copier_header) {
    const std::size_t start = copier_header ? copier_header_size : 0;
    bytes content(start + 128 * testing::kib, 0x11);
    const std::string title = "ANOTHER HIROM GAME   ";
    std::copy(title.begin(), title.end(), content.begin() + static_cast<long>(start + 0xFFC0));
    const std::size_t base = start + 0xFFC0;
    content[base + checksum_complement_offset] = 0xFF;
    content[base + checksum_complement_offset + 1] = 0x00;
    content[base + checksum_offset] = 0x00;
    content[base + checksum_offset + 1] = 0xFF;
    return content;
}

bytes starting_with(std::string_view magic) {
    bytes content(4096, 0);
    std::copy(magic.begin(), magic.end(), content.begin());
    return content;
}

TEST(ImageCheck, NamesTheKindOfFilesThatAreNoImageOfTheGame) {
    struct kind_case {
        const char* name;
        bytes content;
        file_kind kind;
        std::string other_title;
    };
    const kind_case cases[] = {
        {"game", make_image({}), file_kind::game_image, ""},
        {"ips", starting_with("PATCH"), file_kind::ips_patch, ""},
        {"bps", starting_with("BPS1"), file_kind::bps_patch, ""},
        {"ups", starting_with("UPS1"), file_kind::ups_patch, ""},
        {"vcdiff", starting_with("\xD6\xC3\xC4\x00"), file_kind::vcdiff_patch, ""},
        {"zip", starting_with("PK\x03\x04"), file_kind::zip_archive, ""},
        {"seven_zip", starting_with("7z\xBC\xAF\x27\x1C"), file_kind::seven_zip_archive, ""},
        {"rar", starting_with("Rar!\x1A\x07"), file_kind::rar_archive, ""},
        {"gzip", starting_with("\x1F\x8B"), file_kind::gzip_archive, ""},
        {"another_lorom_game", make_image({.game_signature = false}), file_kind::other_game_image,
         "MY CUSTOM HACK TITLE "},
        {"another_lorom_game_headered",
         make_image({.copier_header = true, .game_signature = false}), file_kind::other_game_image,
         "MY CUSTOM HACK TITLE "},
        {"another_hirom_game", hirom_image(false), file_kind::other_game_image,
         "ANOTHER HIROM GAME   "},
        {"another_hirom_game_headered", hirom_image(true), file_kind::other_game_image,
         "ANOTHER HIROM GAME   "},
        {"ips_of_its_magic_alone", bytes{'P', 'A', 'T', 'C', 'H'}, file_kind::ips_patch, ""},
        // A size that says "copier header": the header behind it counts
        // first, though another stands where a headerless image has it.
        {"two_headers_the_one_behind_the_copier_header_first",
         testing::with_bytes_at(
             testing::with_bytes_at(make_image({.copier_header = true, .game_signature = false}),
                                    internal_header_offset, "HEADERLESS PLACE     "),
             internal_header_offset + checksum_complement_offset, "\xC3\xA5\x3C\x5A"),
         file_kind::other_game_image, "MY CUSTOM HACK TITLE "},
        {"text", bytes(40000, 'x'), file_kind::unknown, ""},
        {"empty", bytes{}, file_kind::unknown, ""},
    };
    for (const kind_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<image_facts> facts = check_bytes(c.content);
        ASSERT_TRUE(facts);
        EXPECT_EQ(facts->kind, c.kind);
        if (c.kind == file_kind::other_game_image) {
            EXPECT_EQ(std::string(facts->other_title.begin(), facts->other_title.end()),
                      c.other_title);
        }
    }
}

// A file that ends where the checksum word ends holds the whole header; one
// byte less and it is cut short.
TEST(ImageCheck, AHeaderIsWholeUpToItsLastByte) {
    constexpr std::size_t header_end = internal_header_offset + checksum_offset + 2;
    for (const std::size_t size : {header_end, header_end - 1}) {
        SCOPED_TRACE(size);
        bytes content = make_image({});
        content.resize(size);
        const std::optional<image_facts> facts = check_bytes(content);
        ASSERT_TRUE(facts);
        EXPECT_EQ(facts->title.has_value(), size == header_end);
        EXPECT_EQ(facts->stored_checksum.has_value(), size == header_end);
    }
}

// Every fact comes from the one pass: a writer that changes the header
// between reads (here, every read but the block reads sees another title
// and checksum pair) changes nothing of what the check says.
TEST(ImageCheck, TakesEveryFactFromTheOnePass) {
    platform::file_calls other_bytes_between = platform::system_file_calls();
    other_bytes_between.read_at = [](platform::file_handle file, std::int64_t offset,
                                     unsigned char* buffer, std::size_t size) -> std::int64_t {
        const std::int64_t got = platform::system_file_calls().read_at(file, offset, buffer, size);
        if (size <= most_read_bytes) std::fill_n(buffer, std::max<std::int64_t>(got, 0), 'X');
        return got;
    };
    bytes content = make_image({.rom_size = 512 * testing::kib, .title = "SUPER MARIOWORLD     "});
    testing::forge_crc32(content, 0, forged_at, known_releases[0].crc32);
    const std::optional<image_facts> facts = [&content, &other_bytes_between] {
        testing::temp_dir dir;
        const std::string path = dir.file("image.sfc");
        testing::write_file(path, content);
        const std::optional<resolved_file> file = resolve_name(path.c_str());
        std::optional<rom_image> image = open_rom_image(*file, image_access::read_only);
        const testing::file_calls_guard guard(other_bytes_between);
        return check_image(*image);
    }();
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->kind, file_kind::game_image);
    EXPECT_EQ(facts->release, release_match::known);
    ASSERT_TRUE(facts->title);
    EXPECT_EQ(*facts->title, original_title);
    EXPECT_EQ(facts->stored_checksum, testing::default_checksum);
}

// The whole file is read once, in blocks of 64 KiB from its start (the
// last one what is left): what the check holds does not grow with the file.
TEST(ImageCheck, ReadsTheFileOnceInBlocksOf64KiB) {
    struct block_read {
        std::int64_t offset;
        std::size_t size;
        bool operator==(const block_read&) const = default;
    };
    static std::vector<block_read> reads;
    platform::file_calls recording = platform::system_file_calls();
    recording.read_at = [](platform::file_handle file, std::int64_t offset, unsigned char* buffer,
                           std::size_t size) -> std::int64_t {
        // Block reads ask for more than any header field.
        if (size > most_read_bytes) reads.push_back({offset, size});
        return platform::system_file_calls().read_at(file, offset, buffer, size);
    };
    constexpr std::size_t block = 64 * testing::kib;
    const bytes content = make_image({.rom_size = 200 * testing::kib});
    reads.clear();
    {
        const testing::file_calls_guard guard(recording);
        ASSERT_TRUE(check_bytes(content).has_value());
    }
    std::vector<block_read> expected;
    for (std::size_t at = 0; at < content.size(); at += block) {
        expected.push_back({static_cast<std::int64_t>(at), std::min(block, content.size() - at)});
    }
    EXPECT_EQ(reads, expected);
}

// Each read of a block that fails, a read that comes back empty before the
// end, and a size that cannot be asked: no facts at all.
TEST(ImageCheck, GivesNoVerdictOnPartOfAFile) {
    static int block_reads_left;
    static bool empty_instead;
    platform::file_calls failing = platform::system_file_calls();
    failing.read_at = [](platform::file_handle file, std::int64_t offset, unsigned char* buffer,
                         std::size_t size) -> std::int64_t {
        // Block reads ask for more than any header field.
        if (size > most_read_bytes && --block_reads_left == 0) return empty_instead ? 0 : -1;
        return platform::system_file_calls().read_at(file, offset, buffer, size);
    };
    const bytes content = make_image({.rom_size = 200 * testing::kib});
    constexpr int blocks = 4;  // 200 KiB in blocks of 64 KiB
    for (const bool empty : {false, true}) {
        for (int block = 1; block <= blocks; ++block) {
            SCOPED_TRACE(std::to_string(block) + (empty ? ", empty" : ", failed"));
            block_reads_left = block;
            empty_instead = empty;
            const testing::file_calls_guard guard(failing);
            EXPECT_FALSE(check_bytes(content).has_value());
        }
    }
    platform::file_calls sizeless = platform::system_file_calls();
    sizeless.size = [](platform::file_handle) -> std::int64_t { return -1; };
    testing::temp_dir dir;
    const std::string path = dir.file("image.sfc");
    testing::write_file(path, content);
    const std::optional<resolved_file> file = resolve_name(path.c_str());
    ASSERT_TRUE(file);
    std::optional<rom_image> image = open_rom_image(*file, image_access::read_only);
    ASSERT_TRUE(image);
    const testing::file_calls_guard guard(sizeless);
    EXPECT_FALSE(check_image(*image).has_value());
}

// Every fact of two checks, side by side.
void expect_same_facts(const image_facts& found, const image_facts& expected) {
    EXPECT_EQ(found.file_size, expected.file_size);
    EXPECT_EQ(found.copier_header, expected.copier_header);
    EXPECT_EQ(found.fit, expected.fit);
    EXPECT_EQ(found.kind, expected.kind);
    EXPECT_EQ(found.other_title, expected.other_title);
    EXPECT_EQ(found.data_crc32, expected.data_crc32);
    EXPECT_EQ(found.file_crc32, expected.file_crc32);
    EXPECT_EQ(found.release, expected.release);
    EXPECT_EQ(found.release_found, expected.release_found);
    EXPECT_EQ(found.title, expected.title);
    EXPECT_EQ(found.stored_checksum, expected.stored_checksum);
    EXPECT_EQ(found.stored_complement, expected.stored_complement);
    EXPECT_EQ(found.computed_checksum, expected.computed_checksum);
}

// The blocks of `size` bytes that a reader of `lanes` streams over as many
// stretches of the file hands over, `block` bytes at a time: each stream
// in order, the streams taking turns.
std::vector<std::pair<std::size_t, std::size_t>> blocks_of(std::size_t size, std::size_t lanes,
                                                           std::size_t block) {
    const std::size_t lane = (size + lanes - 1) / lanes;
    std::vector<std::pair<std::size_t, std::size_t>> blocks;
    for (std::size_t step = 0; step * block < lane; ++step) {
        for (std::size_t from = 0; from < size; from += lane) {
            const std::size_t at = from + step * block;
            const std::size_t end = std::min({at + block, from + lane, size});
            if (at < end) blocks.emplace_back(at, end - at);
        }
    }
    return blocks;
}

// A pass that takes the file in blocks from readers that each go through
// a stretch of it, in whatever order they come, finds what one read in
// order finds: the CRCs across every boundary (the copier header, the
// title field), the checksum, the headers kept even where a stretch starts
// inside one.
TEST(ImagePass, BlocksInAnyOrderGiveWhatOneReadInOrderGives) {
    bytes release = make_image({.rom_size = 512 * testing::kib, .title = "SUPER MARIOWORLD     "});
    testing::forge_crc32(release, 0, forged_at, known_releases[0].crc32);
    bytes retitled = release;
    std::copy_n("MY HACK", 7, retitled.begin() + 0x7FC0);
    bytes headed = make_image({.copier_header = true});
    headed = testing::with_uneven_sums(headed, 512);
    const struct {
        const char* name;
        bytes content;
    } images[] = {
        {"a release", release},
        {"a release but for its title", retitled},
        {"with a copier header", headed},
        {"another game", hirom_image(false)},
        {"a file of 40000 bytes", bytes(40000, 0x5A)},
    };
    const struct {
        const char* name;
        std::size_t lanes;
        std::size_t block;
    } orders[] = {
        {"one stream, 64 KiB", 1, 64 * testing::kib},
        {"four streams, 256 KiB", 4, 256 * testing::kib},
        // Streams that start inside the title field and a header.
        {"seven streams, 1000 bytes", 7, 1000},
        {"three streams, 5 bytes", 3, 5},
    };
    for (const auto& image : images) {
        const std::optional<image_facts> in_order = check_bytes(image.content);
        ASSERT_TRUE(in_order) << image.name;
        for (const auto& order : orders) {
            SCOPED_TRACE(std::string(image.name) + ", " + order.name);
            image_pass pass(static_cast<std::int64_t>(image.content.size()),
                            in_order->copier_header);
            // The last stream's blocks first, as a reader that was quicker.
            const std::size_t last_stream =
                image.content.size() - image.content.size() / order.lanes;
            for (const bool quicker : {true, false}) {
                for (const auto& [at, size] :
                     blocks_of(image.content.size(), order.lanes, order.block)) {
                    if ((at >= last_stream) != quicker) continue;
                    pass.take(static_cast<std::int64_t>(at), image.content.data() + at, size);
                }
            }
            const std::optional<image_facts> facts = pass.finish();
            ASSERT_TRUE(facts);
            expect_same_facts(*facts, *in_order);
        }
        // Two streams, the second from inside the internal header, and
        // quicker.
        SCOPED_TRACE(std::string(image.name) + ", a stream from inside the header");
        const std::size_t inside = (in_order->copier_header ? 512 : 0) + 0x7FC0 + 16;
        image_pass pass(static_cast<std::int64_t>(image.content.size()), in_order->copier_header);
        pass.take(static_cast<std::int64_t>(inside), image.content.data() + inside,
                  image.content.size() - inside);
        pass.take(0, image.content.data(), inside);
        const std::optional<image_facts> facts = pass.finish();
        ASSERT_TRUE(facts);
        expect_same_facts(*facts, *in_order);
    }
}

// A pass that missed a byte, took one twice or one past the end, or whose
// bytes place the copier header elsewhere: no facts.
TEST(ImagePass, GivesNoFactsUnlessEveryByteCameOnce) {
    const bytes content = make_image({.rom_size = 128 * testing::kib});
    const auto size = static_cast<std::int64_t>(content.size());
    const std::size_t half = content.size() / 2;
    const struct {
        const char* name;
        bool copier_header;
        std::vector<std::pair<std::size_t, std::size_t>> blocks;
    } cases[] = {
        {"a byte missed", false, {{0, half}, {half + 1, half - 1}}},
        {"a byte twice", false, {{0, half + 1}, {half, half}}},
        {"a block twice", false, {{0, half}, {half, half}, {half, half}}},
        {"nothing", false, {}},
        {"the header placed where it is not", true, {{0, content.size()}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        image_pass pass(size, c.copier_header);
        for (const auto& [at, length] : c.blocks) {
            pass.take(static_cast<std::int64_t>(at), content.data() + at, length);
        }
        EXPECT_FALSE(pass.finish().has_value());
    }
    // A byte twice and another missed, both within one stretch between
    // the boundaries (the copier header, the data before the title, the
    // title field, the data after it): as many bytes as the file holds.
    const bytes headed = make_image({.rom_size = 128 * testing::kib, .copier_header = true});
    const std::size_t title_at = 512 + 0x7FC0;
    const std::size_t within[] = {100, 4096, title_at + 5, title_at + 1000};
    for (const std::size_t at : within) {
        SCOPED_TRACE("a byte twice and another missed from " + std::to_string(at));
        image_pass pass(static_cast<std::int64_t>(headed.size()), true);
        pass.take(0, headed.data(), at + 2);
        pass.take(static_cast<std::int64_t>(at + 1), headed.data() + at + 1, 3);
        pass.take(static_cast<std::int64_t>(at + 5), headed.data() + at + 5,
                  headed.size() - at - 5);
        EXPECT_FALSE(pass.finish().has_value());
    }
    // One byte past the end.
    bytes longer = content;
    longer.push_back(0);
    image_pass past(size, false);
    past.take(0, longer.data(), longer.size());
    EXPECT_FALSE(past.finish().has_value());
}

// Facts kept for a file held in memory stand for its check while its
// state is the one they were kept for and its open places the copier
// header as they do; after a write, the file is read again.
TEST(ImageCheck, TakesKeptFactsOnlyForTheFileAsTheyWereKept) {
    const testing::file_calls_guard guard(platform::memory_file_calls());
    const bytes held = make_image({});
    const bytes other = make_image({.title = "SOME OTHER TITLE     "});
    const auto facts_of = [](const bytes& content, bool copier_header) {
        image_pass pass(static_cast<std::int64_t>(content.size()), copier_header);
        pass.take(0, content.data(), content.size());
        return pass.finish();
    };
    const auto check_held = [] {
        std::optional<rom_image> image = open_rom_image("rom.sfc");
        return image ? check_unchanged_image(*image) : watched_check{};
    };
    const auto state_of_held = [] {
        platform::file_state state;
        EXPECT_TRUE(platform::memory_file_calls().state(3, &state));
        return state;
    };
    platform::memory_files::hold("rom.sfc", held);
    const std::optional<image_facts> other_facts = facts_of(other, false);
    ASSERT_TRUE(other_facts);
    keep_facts(state_of_held(), *other_facts);
    watched_check checked = check_held();
    ASSERT_EQ(checked.status, check_status::checked);
    EXPECT_EQ(checked.facts.title, title_from_text("SOME OTHER TITLE"));

    // Facts that place the copier header elsewhere than the open does.
    image_facts headed = *other_facts;
    headed.copier_header = true;
    keep_facts(state_of_held(), headed);
    checked = check_held();
    ASSERT_EQ(checked.status, check_status::checked);
    EXPECT_EQ(checked.facts.title, title_from_text("MY CUSTOM HACK TITLE"));

    keep_facts(state_of_held(), *other_facts);
    const unsigned char same = held[0];
    ASSERT_EQ(platform::memory_file_calls().write_at(3, 0, &same, 1), 1);
    checked = check_held();
    ASSERT_EQ(checked.status, check_status::checked);
    EXPECT_EQ(checked.facts.title, title_from_text("MY CUSTOM HACK TITLE"));
    platform::memory_files::forget();
}

}  // namespace
}  // namespace quandrel::rom
