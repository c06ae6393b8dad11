/*
 * Checks the size, checksum words and region name against images built for each case. A test makes
 * the bytes with `make_image`, has the fixture write them to a temporary folder and open them,
 * then compares what the readers return. Files cut short or empty show how missing bytes are
 * counted. Sizes too large for a real file come from a replaced `size` call, which is put in place
 * only after the images are open.
 */
#include "rom/header_report.h"

#include <gtest/gtest.h>

#include <string>

#include "rom/platform_file.h"
#include "testing/file_calls_guard.h"
#include "testing/test_image.h"

namespace quandrel::rom {
namespace {

using testing::bytes;
using testing::image_plan;
using testing::make_image;

class HeaderReport : public ::testing::Test {
protected:
    // Writes `content` to the fixture's folder and opens it as an image. A second image open at
    // the same time needs its own `name`, or its bytes would overwrite the first one's file. A
    // failed open throws, since gtest's ASSERT macros work only in functions that return void.
    rom_image open_with(const bytes& content, const std::string& name = "image.sfc") {
        const std::string path = dir_.file(name);
        testing::write_file(path, content);
        std::optional<rom_image> image = open_rom_image(path.c_str());
        if (!image) throw std::runtime_error("cannot open the test image");
        return std::move(*image);
    }

    // A fixture member outlives the images, which are locals of the test bodies.
    testing::temp_dir dir_;
};

TEST_F(HeaderReport, SizeCountsMegabitsOf125000BytesAfterACopierHeader) {
    struct size_case {
        std::size_t rom_size;
        bool copier_header;
        std::int32_t mbits;
    };
    // Sizes are rounded down: 4,194,304 / 125,000 is 33.55 and gives 33. The pair 124,999 and
    // 125,000 stands on either side of the first whole megabit.
    for (const size_case c :
         {size_case{524288, false, 4}, size_case{524288, true, 4}, size_case{1048576, false, 8},
          size_case{2097152, true, 16}, size_case{4194304, false, 33}, size_case{124999, false, 0},
          size_case{125000, false, 1}, size_case{0x7FC0 + 32, true, 0},
          // The header's 512 bytes are left out, not added: 125,012 bytes in all.
          size_case{124500, true, 0}, size_case{125000, true, 1}}) {
        const rom_image image =
            open_with(make_image({.rom_size = c.rom_size, .copier_header = c.copier_header}));
        EXPECT_EQ(rom_size_mbits(image), c.mbits)
            << c.rom_size << " bytes, copier header " << c.copier_header;
    }
}

TEST_F(HeaderReport, SizeOfAHugeFileIsCountedIn64Bits) {
    // Lengths no test file could have, told by a stand-in for the system.
    static std::int64_t told_length = 0;
    platform::file_calls calls = platform::system_file_calls();
    // `told_length` is static, so this lambda can read it without a capture, and the loop below
    // can change the answer by assigning to it.
    calls.size = [](platform::file_handle) { return told_length; };
    const rom_image headerless = open_with(make_image({}));
    const rom_image headed = open_with(make_image({.copier_header = true}), "headed.sfc");
    struct huge_case {
        std::int64_t length;
        const rom_image& image;
        std::int64_t mbits;
    };
    // Comes after both opens, so that these deal with the real files and only the size queries
    // below get the told lengths.
    const testing::file_calls_guard told(calls);
    // The results start at 2^31, one more than a signed 32-bit integer holds; 2^32 would become 0
    // if cut to 32 bits. The 512 extra bytes of the second case are its copier header, and the
    // 124,999 of the third are a remainder to drop.
    for (const huge_case c :
         {huge_case{2147483648LL * 125000, headerless, 2147483648LL},
          huge_case{2147483651LL * 125000 + 512, headed, 2147483651LL},
          huge_case{4294967296LL * 125000 + 124999, headerless, 4294967296LL}}) {
        told_length = c.length;
        EXPECT_EQ(rom_size_mbits(c.image), c.mbits) << c.length << " bytes";
    }
}

TEST_F(HeaderReport, AnUnrecognisedCopierHeaderCountsInTheSize) {
    // 999,600 bytes of ROM data behind 512 bytes of an unknown copier header:
    // 1,000,112 bytes in all make 8 Mbits, the ROM data alone would make 7.
    const rom_image image =
        open_with(make_image({.rom_size = 999600, .copier_header = true, .game_signature = false}));
    EXPECT_FALSE(image.has_copier_header());
    EXPECT_EQ(rom_size_mbits(image), 8);
}

TEST_F(HeaderReport, WordsAreReadAsTheyStand) {
    // With a copier header the same words stand 512 bytes further into the file, so both rounds
    // pass only if the header base moves along.
    for (const bool copier_header : {false, true}) {
        // Neither adds up to 0xFFFF with the other, nor matches the data.
        const rom_image image = open_with(
            make_image({.copier_header = copier_header, .checksum = 0x1234, .complement = 0x00FF}));
        EXPECT_EQ(read_header_word(image, header_word::checksum), 0x1234);
        EXPECT_EQ(read_header_word(image, header_word::complement), 0x00FF);
    }
}

TEST_F(HeaderReport, BytesPastTheEndCountAsMinusOne) {
    const std::size_t base = 0x7FC0;
    struct word_case {
        std::size_t length;
        header_word which;
        std::int32_t word;
    };
    // The complement is stored as 0xA5C3 and the checksum as 0x5A3C.
    for (const word_case c : {word_case{base + 29, header_word::complement, 0xC3 - 256},
                              word_case{base + 28, header_word::complement, -257},
                              word_case{base + 31, header_word::checksum, 0x3C - 256},
                              word_case{base + 30, header_word::checksum, -257},
                              word_case{base + 32, header_word::checksum, 0x5A3C}}) {
        bytes content = make_image({});
        content.resize(c.length);
        const rom_image image = open_with(content);
        EXPECT_EQ(read_header_word(image, c.which), c.word) << "length " << c.length;
    }
}

TEST_F(HeaderReport, RegionTableCoversEveryCode) {
    // Spelled out again because the table under test is local to its own source file.
    const std::string names[] = {"Japan [NTSC]",
                                 "North America [NTSC]",
                                 "Asia/Australia/Europe/Oceania [PAL]",
                                 "Sweden [PAL]",
                                 "Finland [PAL]",
                                 "Denmark [PAL]",
                                 "France [PAL]",
                                 "Netherlands [PAL]",
                                 "Spain [PAL]",
                                 "Austria/Germany/Switzerland [PAL]",
                                 "Italy [PAL]",
                                 "China/Hong Kong [PAL]",
                                 "Indonesia [PAL]",
                                 "Korea [PAL]"};
    for (int code = 0; code <= 255; ++code) {
        // Each round rewrites the same file; the image of the round before is already destroyed by
        // then. 0x8000 bytes are enough to reach the code at 0x7FC0 + 25.
        const rom_image image =
            open_with(make_image({.rom_size = 0x8000, .destination_code = code}));
        const std::string expected = code < 14 ? names[code] : "Unknown [???]";
        EXPECT_EQ(region_name(image), expected) << "code " << code;
    }
}

TEST_F(HeaderReport, AnEmptyFileReportsNothingFound) {
    const rom_image image = open_with({});
    EXPECT_FALSE(image.has_copier_header());
    // Reading an empty file is no failure, so the readers return values here and not `nullopt`.
    EXPECT_EQ(rom_size_mbits(image), 0);
    EXPECT_EQ(read_header_word(image, header_word::checksum), -257);
    EXPECT_EQ(read_header_word(image, header_word::complement), -257);
    EXPECT_EQ(region_name(image), "Unknown [???]");
}

}  // namespace
}  // namespace quandrel::rom
