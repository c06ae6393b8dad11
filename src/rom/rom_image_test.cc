/*
 * Runs the image code on files written into temporary directories and checks both what it returns
 * and what the files hold afterwards. Detection and title conversion are driven by tables: a row
 * gives the input and the expected outcome, and one test body runs once per row. The opening tests
 * check which names are refused and how long the lock lasts. The title writing tests go through
 * open, write and close, then read the file back and hold it against a copy kept in memory, so
 * that a change outside the title field shows too.
 */
#include "rom/rom_image.h"

#include <gtest/gtest.h>

#include <string>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "testing/test_image.h"

namespace quandrel::rom {
namespace {

using testing::bytes;
using testing::image_plan;
using testing::make_image;

// Built from the iterators, so a zero byte does not end the string and the padding takes part in
// comparisons.
std::string as_text(const title_field& field) { return std::string(field.begin(), field.end()); }

struct detection_case {
    // Becomes the test's name suffix, so it must be unique in its table and hold only letters,
    // digits and underscores.
    const char* name;
    bytes content;
    bool has_copier_header;
    std::int32_t data_start;
    // Expected to be `data_start` + 0x7FC0: with a copier header, 0x200 + 0x7FC0 = 0x81C0.
    std::int32_t header_base;
};

// Names the case, not its bytes, in test reports.
void PrintTo(const detection_case& c, std::ostream* out) { *out << c.name; }

// Cuts the tail off a copy of the image. A `size` above the content's length would append zero
// bytes instead.
bytes truncated(bytes content, std::size_t size) {
    content.resize(size);
    return content;
}

class RomImageDetection : public ::testing::TestWithParam<detection_case> {};

TEST_P(RomImageDetection, PlacesTheInternalHeader) {
    const detection_case& c = GetParam();
    testing::temp_dir dir;
    const std::string path = dir.file("image.sfc");
    testing::write_file(path, c.content);

    // Even the empty file must open: reading past its end is not a failed read, so detection
    // answers false rather than nothing.
    std::optional<rom_image> image = open_rom_image(path.c_str());
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->has_copier_header(), c.has_copier_header);
    // An empty optional equals neither true nor false, so a failed read fails this check in either
    // kind of case.
    EXPECT_EQ(detect_copier_header(*image), c.has_copier_header);
    EXPECT_EQ(image->data_start(), c.data_start);
    EXPECT_EQ(image->header_base(), c.header_base);
}

// The signature fills offsets 512 to 519 behind a copier header. A file of 519 bytes therefore
// holds seven of its eight bytes and counts as headerless, while 520 bytes are just enough.
// Changing offset 519 from 0x9C to 0x9D shows that the last byte is compared too.
INSTANTIATE_TEST_SUITE_P(
    Cases, RomImageDetection,
    ::testing::Values(
        detection_case{"copier_header", make_image({.copier_header = true}), true, 512, 0x81C0},
        detection_case{"headerless", make_image({}), false, 0, 0x7FC0},
        detection_case{"other_game_with_copier_header",
                       make_image({.copier_header = true, .game_signature = false}), false, 0,
                       0x7FC0},
        detection_case{"signature_cut_at_519_bytes",
                       truncated(make_image({.copier_header = true}), 519), false, 0, 0x7FC0},
        detection_case{"signature_complete_at_520_bytes",
                       truncated(make_image({.copier_header = true}), 520), true, 512, 0x81C0},
        detection_case{"one_signature_byte_differs",
                       testing::with_bytes_at(make_image({.copier_header = true}), 519, "\x9D"),
                       false, 0, 0x7FC0},
        detection_case{"empty_file", bytes{}, false, 0, 0x7FC0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RomImageOpen, RefusesWhatIsNotAWritableRegularFile) {
    testing::temp_dir dir;
    EXPECT_FALSE(open_rom_image(dir.file("missing.sfc").c_str()).has_value());
    EXPECT_FALSE(open_rom_image(dir.path().c_str()).has_value()) << "a directory";
#if defined(_WIN32)
    EXPECT_FALSE(open_rom_image("NUL").has_value()) << "a device";
#else
    const std::string fifo_path = dir.file("fifo");
    // Asserted, because without a FIFO the next check would pass merely for the name being
    // missing.
    ASSERT_EQ(::mkfifo(fifo_path.c_str(), 0600), 0);
    EXPECT_FALSE(open_rom_image(fifo_path.c_str()).has_value()) << "a FIFO";
    EXPECT_FALSE(open_rom_image("/dev/null").has_value()) << "a device";
#endif
}

TEST(RomImageOpen, RefusesAFileBusyInAnotherProgram) {
    testing::temp_dir dir;
    const std::string path = dir.file("image.sfc");
    testing::write_file(path, make_image({}));
    {
        // The inner block ends the holder's life, and with it the hold on the file, before the
        // last check opens the image.
        const testing::file_holder holder(path);
        ASSERT_TRUE(holder.holds());
        EXPECT_FALSE(open_rom_image(path.c_str()).has_value());
    }
    EXPECT_TRUE(open_rom_image(path.c_str()).has_value()) << "once the other program let go";
}

TEST(RomImageOpen, HoldsTheLockUntilClosed) {
    testing::temp_dir dir;
    const std::string path = dir.file("image.sfc");
    testing::write_file(path, make_image({}));
    std::optional<rom_image> first = open_rom_image(path.c_str());
    ASSERT_TRUE(first.has_value());
    // A second open is refused within the same process too, not only from another program.
    EXPECT_FALSE(open_rom_image(path.c_str()).has_value());
    // `first` still contains its object after this, but marked closed, so its destructor does not
    // close the handle again.
    EXPECT_EQ(close_rom_image(*first), close_result::closed);
    EXPECT_TRUE(open_rom_image(path.c_str()).has_value());
}

#if defined(F_OFD_GETLK)
// The image holds a whole-file write lock of its own open file (an
// open-file-description lock), which another open of the same file sees,
// in this process too, until the image is closed.
TEST(RomImageOpen, HoldsAWholeFileDescriptionLockWhileOpen) {
    testing::temp_dir dir;
    const std::string path = dir.file("image.sfc");
    testing::write_file(path, make_image({}));
    // Asks through a descriptor of its own, since a lock never conflicts with the open file
    // description that holds it. Closing that descriptor leaves the image's lock alone; a
    // traditional per-process lock would be dropped by it.
    const auto lock_seen = [&path] {
        const int fd = ::open(path.c_str(), O_RDONLY);
        // Zeroed on purpose: start and length 0 cover the whole file, and the
        // open-file-description commands require `l_pid` to be 0.
        struct flock probe {};
        // A read lock conflicts only with a write lock, so a merely shared lock would not be
        // reported.
        probe.l_type = F_RDLCK;
        probe.l_whence = SEEK_SET;
        const bool asked = fd >= 0 && ::fcntl(fd, F_OFD_GETLK, &probe) == 0;
        if (fd >= 0) ::close(fd);
        // Not an ASSERT, which returns without a value and so cannot stand in a lambda that
        // returns one.
        EXPECT_TRUE(asked);
        return probe;
    };
    std::optional<rom_image> image = open_rom_image(path.c_str());
    ASSERT_TRUE(image.has_value());
    const struct flock held = lock_seen();
    EXPECT_EQ(held.l_type, F_WRLCK);
    EXPECT_EQ(held.l_start, 0);
    EXPECT_EQ(held.l_len, 0) << "to the end of the file";
    EXPECT_EQ(held.l_pid, -1) << "an open-file-description lock, not a process's";
    EXPECT_EQ(close_rom_image(*image), close_result::closed);
    // When nothing conflicts, the query sets only the type, to F_UNLCK.
    EXPECT_EQ(lock_seen().l_type, F_UNLCK);
}
#endif

struct title_case {
    const char* name;
    std::string text;
    // The whole expected field, 21 bytes with its padding: "HACK" is followed by 17 spaces.
    std::string field;
};

// Names the case, not its bytes, in test reports.
void PrintTo(const title_case& c, std::ostream* out) { *out << c.name; }

class TitleFromText : public ::testing::TestWithParam<title_case> {};

TEST_P(TitleFromText, KeepsTwentyBytesAndEndsWithASpace) {
    EXPECT_EQ(as_text(title_from_text(GetParam().text)), GetParam().field);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TitleFromText,
    ::testing::Values(
        title_case{"empty", "", std::string(21, ' ')},
        title_case{"short", "HACK", "HACK                 "},
        title_case{"exactly_twenty", "ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOPQRST "},
        title_case{"twenty_five", "ABCDEFGHIJKLMNOPQRSTUVWXY", "ABCDEFGHIJKLMNOPQRST "},
        // Bytes, not characters: the two-byte "é" is cut after its first byte.
        title_case{"multibyte_cut", "ABCDEFGHIJKLMNOPQRS\xC3\xA9", "ABCDEFGHIJKLMNOPQRS\xC3 "},
        title_case{"lower_case_kept", "my hack", "my hack              "}),
    [](const auto& info) { return std::string(info.param.name); });

class WriteTitle : public ::testing::Test {
protected:
    // The fixture is built anew for each test, so tests never share a directory or a file.
    void SetUp() override { path_ = dir_.file("image.sfc"); }

    // An image from an earlier call must be closed first, or its lock makes this open return
    // nothing. Tests that loop therefore close at the end of each round.
    std::optional<rom_image> open_with(const bytes& content) {
        testing::write_file(path_, content);
        return open_rom_image(path_.c_str());
    }

    testing::temp_dir dir_;
    std::string path_;
};

TEST_F(WriteTitle, ChangesOnlyTheTitleField) {
    for (const bool copier_header : {false, true}) {
        const image_plan plan{.copier_header = copier_header};
        const bytes before = make_image(plan);
        std::optional<rom_image> image = open_with(before);
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ(write_title(*image, original_title), write_result::written);
        EXPECT_EQ(close_rom_image(*image), close_result::closed);

        // The whole file is compared, so a touched checksum would fail here. The title's 16
        // characters and five spaces make up the 21 bytes.
        const bytes expected =
            testing::with_bytes_at(before, testing::header_base_of(plan), "SUPER MARIOWORLD     ");
        EXPECT_EQ(testing::read_file(path_), expected) << "copier header: " << copier_header;
    }
}

TEST_F(WriteTitle, WritesZeroBytesAndTheLastByteAsSpaces) {
    const bytes before = make_image({});
    std::optional<rom_image> image = open_with(before);
    ASSERT_TRUE(image.has_value());
    title_field title{};
    title.fill('X');
    // Zeros at 3 and 10 split the text into runs of three, six and nine X. The 'Z' at index 20
    // lies outside the 20 text bytes and must give way to the closing space.
    title[3] = 0;
    title[10] = 0;
    title[20] = 'Z';
    ASSERT_EQ(write_title(*image, title), write_result::written);
    close_rom_image(*image);
    EXPECT_EQ(testing::read_file(path_),
              testing::with_bytes_at(before, 0x7FC0, "XXX XXXXXX XXXXXXXXX "));
}

TEST_F(WriteTitle, WritingTwiceLeavesWhatOneWriteLeaves) {
    const bytes before = make_image({});
    std::optional<rom_image> image = open_with(before);
    ASSERT_TRUE(image.has_value());
    ASSERT_EQ(write_title(*image, title_from_text("TWICE")), write_result::written);
    // This write reads the first one's title as the old field, yet the image keeps the bytes from
    // before the first write for undoing a failed close.
    ASSERT_EQ(write_title(*image, title_from_text("TWICE")), write_result::written);
    close_rom_image(*image);
    EXPECT_EQ(testing::read_file(path_),
              testing::with_bytes_at(before, 0x7FC0, "TWICE                "));
}

// Tries lengths on both sides of the limit: 0x7FC0 + 20 lacks the field's last byte, and 0x7FC0 +
// 21 ends exactly with it.
TEST_F(WriteTitle, NeverLengthensTheFile) {
    struct length_case {
        std::size_t length;
        write_result expected;
    };
    // The field ends at 0x7FC0 + 21 in a headerless image.
    for (const length_case c :
         {length_case{0, write_result::too_short}, length_case{0x7FC0, write_result::too_short},
          length_case{0x7FC0 + 20, write_result::too_short},
          length_case{0x7FC0 + 21, write_result::written}}) {
        bytes before = make_image({});
        before.resize(c.length);
        std::optional<rom_image> image = open_with(before);
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ(write_title(*image, original_title), c.expected) << "length " << c.length;
        close_rom_image(*image);
        const bytes after = testing::read_file(path_);
        EXPECT_EQ(after.size(), c.length);
        // A successful write changes the title, so there only the length must match; a refused one
        // must leave the content untouched.
        if (c.expected == write_result::too_short) {
            EXPECT_EQ(after, before);
        }
    }
}

}  // namespace
}  // namespace quandrel::rom
