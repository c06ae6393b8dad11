// What an image does with its file over its life, seen through the system's
// file calls: every call is passed on to the real one and counted, and a
// test may make one of them short or failing. In-process, so that what
// happens before the process would have ended shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "rom/header_report.h"
#include "rom/platform_file.h"
#include "rom/rom_image.h"
#include "testing/file_calls_guard.h"
#include "testing/test_image.h"

#if !defined(_WIN32)
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quandrel::rom {
namespace {

using platform::file_calls;
using platform::file_handle;

// Stated here, not taken from the program.
constexpr std::int64_t headerless_title = 0x7FC0;
constexpr std::int64_t copier_headed_title = 0x81C0;
const std::string original = "SUPER MARIOWORLD     ";

struct recorded {
    int closes = 0;
    int duplicates = 0;
    int syncs = 0;
    int reads = 0;
    std::int64_t bytes_read = 0;
    std::vector<std::pair<std::int64_t, std::size_t>> writes;  // offset and size asked for

    // Knobs: the most bytes one read or write call moves (0: no limit), and
    // calls that fail (after doing their work, as a close does).
    std::size_t most_per_call = 0;
    int failing_closes = 0;
    int failing_reads = 0;
    // Where the file ends for reads, as if it shrank after its length was
    // asked for; -1: where it really ends.
    std::int64_t reads_end_at = -1;
    int sizes_told = 0;  // how many size queries tell the truth; -1: all
};
recorded seen;

const file_calls& real() { return platform::system_file_calls(); }

std::size_t limited(std::size_t size) {
    return seen.most_per_call != 0 && size > seen.most_per_call ? seen.most_per_call : size;
}

const file_calls counting{
    .resolve = [](const char* path,
                  file_handle* resolved) { return real().resolve(path, resolved); },
    .release = [](file_handle resolved) { real().release(resolved); },
    .open_exclusive =
        [](const char* path, file_handle resolved, file_handle* opened) {
            return real().open_exclusive(path, resolved, opened);
        },
    .open_shared = [](const char* path, file_handle resolved,
                      file_handle* opened) { return real().open_shared(path, resolved, opened); },
    .read_at = [](file_handle file, std::int64_t offset, unsigned char* buffer,
                  std::size_t size) -> std::int64_t {
        ++seen.reads;
        if (seen.failing_reads > 0) {
            --seen.failing_reads;
            return -1;
        }
        if (seen.reads_end_at >= 0) {
            if (offset >= seen.reads_end_at) return 0;
            size =
                std::min<std::size_t>(size, static_cast<std::size_t>(seen.reads_end_at - offset));
        }
        const std::int64_t got = real().read_at(file, offset, buffer, limited(size));
        if (got > 0) seen.bytes_read += got;
        return got;
    },
    .write_at = [](file_handle file, std::int64_t offset, const unsigned char* bytes,
                   std::size_t size) -> std::int64_t {
        seen.writes.emplace_back(offset, size);
        return real().write_at(file, offset, bytes, limited(size));
    },
    .size = [](file_handle file) -> std::int64_t {
        if (seen.sizes_told == 0) return 0;
        if (seen.sizes_told > 0) --seen.sizes_told;
        return real().size(file);
    },
    .sync =
        [](file_handle file) {
            ++seen.syncs;
            return real().sync(file);
        },
    .duplicate =
        [](file_handle file, file_handle* copy) {
            ++seen.duplicates;
            return real().duplicate(file, copy);
        },
    .close =
        [](file_handle file) {
            ++seen.closes;
            const bool closed = real().close(file);
            if (seen.failing_closes > 0) {
                --seen.failing_closes;
                return false;
            }
            return closed;
        },
    .look_up = [](const char* path) { return real().look_up(path); },
    .create_unnamed = [](const char* path,
                         file_handle* created) { return real().create_unnamed(path, created); },
    .publish = [](file_handle created, const char* path) { return real().publish(created, path); },
    .reopen_created = [](file_handle created,
                         file_handle* reading) { return real().reopen_created(created, reading); },
    .discard = [](file_handle created) { real().discard(created); },
    .last_error = [] { return real().last_error(); },
    .same_file = [](file_handle file,
                    file_handle stream) { return real().same_file(file, stream); },
    .state = [](file_handle file,
                platform::file_state* state) { return real().state(file, state); },
    .not_regular_file = [](const char* path) { return real().not_regular_file(path); },
};

class FileLifecycle : public ::testing::Test {
protected:
    void SetUp() override {
        seen = recorded{};
        seen.sizes_told = -1;
        counted_.emplace(counting);
    }
    void TearDown() override { counted_.reset(); }

    std::optional<rom_image> open_image(const testing::image_plan& plan = {}) {
        before_ = testing::make_image(plan);
        testing::write_file(path_, before_);
        return open_rom_image(path_.c_str());
    }
    testing::bytes with_title(std::int64_t at, const std::string& title) const {
        return testing::with_bytes_at(before_, static_cast<std::size_t>(at), title);
    }
    // True when nothing holds the file any more: it opens again.
    bool released() const {
        std::optional<rom_image> again = open_rom_image(path_.c_str());
        return again.has_value();
    }

    testing::temp_dir dir_;
    std::string path_ = dir_.file("rom.sfc");
    testing::bytes before_;

private:
    // The counting calls, in place from the set-up to the tear-down.
    std::optional<testing::file_calls_guard> counted_;
};

TEST_F(FileLifecycle, AnImageIsClosedExactlyOnce) {
    {
        std::optional<rom_image> image = open_image();
        ASSERT_TRUE(image);
        EXPECT_EQ(close_rom_image(*image), close_result::closed);
        EXPECT_EQ(close_rom_image(*image), close_result::closed)
            << "closing a closed image is no failure";
        EXPECT_EQ(seen.closes, 1);
    }
    EXPECT_EQ(seen.closes, 1) << "the end of the image closes nothing more";
    EXPECT_EQ(seen.duplicates, 0) << "nothing was written, so no spare handle is needed";
    {
        std::optional<rom_image> image = open_image();
        ASSERT_TRUE(image);
        const std::optional<rom_image> moved = std::move(image);
        EXPECT_EQ(moved->header_base(), 0x7FC0);
    }
    EXPECT_EQ(seen.closes, 2) << "an image left to its end is closed once, moved or not";
    EXPECT_TRUE(released());
}

TEST_F(FileLifecycle, AfterAWriteTheCloseGoesThroughASpareHandle) {
    std::optional<rom_image> image = open_image();
    ASSERT_TRUE(image);
    ASSERT_EQ(write_title(*image, original_title), write_result::written);
    EXPECT_EQ(seen.syncs, 1);
    EXPECT_EQ(close_rom_image(*image), close_result::closed);
    EXPECT_EQ(seen.duplicates, 1);
    EXPECT_EQ(seen.closes, 2) << "the file's handle and the spare";
    EXPECT_TRUE(released());
    EXPECT_EQ(testing::read_file(path_), with_title(headerless_title, original));
}

TEST_F(FileLifecycle, AFailedClosePutsTheOldTitleBackAndLetsGo) {
    std::optional<rom_image> image = open_image({.copier_header = true});
    ASSERT_TRUE(image);
    ASSERT_EQ(write_title(*image, title_from_text("FIRST")), write_result::written);
    ASSERT_EQ(write_title(*image, title_from_text("SECOND")), write_result::written);
    seen.failing_closes = 1;
    EXPECT_EQ(close_rom_image(*image), close_result::failed);
    EXPECT_EQ(seen.closes, 2) << "the spare is closed too";
    EXPECT_EQ(close_rom_image(*image), close_result::closed);
    EXPECT_EQ(seen.closes, 2);
    EXPECT_TRUE(released()) << "the spare handle kept the lock";
    EXPECT_EQ(testing::read_file(path_), before_) << "the title as it was before both writes";
}

TEST_F(FileLifecycle, AFailedWriteIsPutBackAndSynced) {
    std::optional<rom_image> image = open_image();
    ASSERT_TRUE(image);
    seen.most_per_call = 10;
    // Ten bytes go, then the rest fails; the put-back is let through.
    static file_calls second_fails = counting;
    second_fails.write_at = [](file_handle file, std::int64_t offset, const unsigned char* bytes,
                               std::size_t size) -> std::int64_t {
        seen.writes.emplace_back(offset, size);
        if (seen.writes.size() == 2) return -1;
        return real().write_at(file, offset, bytes, limited(size));
    };
    {
        const testing::file_calls_guard failing(second_fails);
        EXPECT_EQ(write_title(*image, original_title), write_result::failed);
    }
    EXPECT_EQ(seen.syncs, 1) << "the put-back is made durable";
    EXPECT_EQ(close_rom_image(*image), close_result::closed);
    EXPECT_EQ(seen.duplicates, 0) << "nothing is left to put back at the close";
    EXPECT_EQ(testing::read_file(path_), before_);
}

TEST_F(FileLifecycle, AShortWriteGoesOnWhereItStopped) {
    std::optional<rom_image> image = open_image({.copier_header = true});
    ASSERT_TRUE(image);
    seen.most_per_call = 10;
    ASSERT_EQ(write_title(*image, original_title), write_result::written);
    const std::vector<std::pair<std::int64_t, std::size_t>> asked{
        {copier_headed_title, 21}, {copier_headed_title + 10, 11}, {copier_headed_title + 20, 1}};
    EXPECT_EQ(seen.writes, asked);
    EXPECT_EQ(close_rom_image(*image), close_result::closed);
    EXPECT_EQ(testing::read_file(path_), with_title(copier_headed_title, original));
}

TEST_F(FileLifecycle, ShortReadsAreReadOn) {
    seen.most_per_call = 1;
    std::optional<rom_image> image =
        open_image({.copier_header = true, .checksum = 0x1234, .complement = 0xEDCB});
    ASSERT_TRUE(image);
    EXPECT_TRUE(image->has_copier_header());
    EXPECT_EQ(read_header_word(*image, header_word::checksum), 0x1234);
    EXPECT_EQ(read_header_word(*image, header_word::complement), 0xEDCB);
    EXPECT_EQ(region_name(*image), "North America [NTSC]");
}

TEST_F(FileLifecycle, ReadsOnlyTheBytesItNeeds) {
    std::optional<rom_image> image = open_image({.copier_header = true});
    ASSERT_TRUE(image);
    EXPECT_EQ(seen.bytes_read, 8) << "the signature";
    read_header_word(*image, header_word::checksum);
    read_header_word(*image, header_word::complement);
    region_name(*image);
    EXPECT_EQ(seen.bytes_read, 8 + 2 + 2 + 1) << "and the report's fields";
    ASSERT_EQ(write_title(*image, original_title), write_result::written);
    EXPECT_EQ(seen.bytes_read, 8 + 2 + 2 + 1 + 21) << "and the title that is replaced";
    EXPECT_EQ(seen.reads, 5) << "one read a field";
}

// Bytes past the end read as -1; a read that fails stands for nothing: the
// open fails, and so do the readers and the write.
TEST_F(FileLifecycle, AFailedReadIsNeverTheEndOfTheFile) {
    std::optional<rom_image> image = open_image({.rom_size = 0x7FC0 + 29, .copier_header = true});
    ASSERT_TRUE(image);
    EXPECT_TRUE(image->has_copier_header());
    std::array<int, 4> bytes{};
    ASSERT_TRUE(read_bytes(*image, copier_header_size + 0x7FC0 + 27, bytes));
    EXPECT_EQ(bytes[2], end_of_file) << "past the end";
    EXPECT_EQ(bytes[3], end_of_file);

    seen.failing_reads = 1;
    EXPECT_FALSE(read_bytes(*image, 0, bytes));
    const auto fails_once = [](auto reader) {
        seen.failing_reads = 1;
        return !reader().has_value();
    };
    EXPECT_TRUE(fails_once([&] { return read_header_word(*image, header_word::checksum); }));
    EXPECT_TRUE(fails_once([&] { return read_header_word(*image, header_word::complement); }));
    EXPECT_TRUE(fails_once([&] { return region_name(*image); }));
    seen.failing_reads = 1;
    EXPECT_EQ(write_title(*image, original_title), write_result::unreadable);
    EXPECT_TRUE(seen.writes.empty());
    close_rom_image(*image);
    EXPECT_EQ(testing::read_file(path_), before_);

    seen.failing_reads = 1;
    EXPECT_FALSE(open_image({.copier_header = true})) << "the signature could not be read";
    EXPECT_TRUE(released());
    std::optional<rom_image> headerless = open_image({});
    ASSERT_TRUE(headerless);
    seen.failing_reads = 1;
    EXPECT_EQ(check_game(*headerless), game_check::unreadable);
    EXPECT_EQ(check_game(*headerless), game_check::game);
}

TEST_F(FileLifecycle, AFileThatShrankInsideTheTitleIsNotWritten) {
    std::optional<rom_image> image = open_image();
    ASSERT_TRUE(image);
    // Its length still says whole; the old title's read ends halfway.
    seen.reads_end_at = headerless_title + 10;
    EXPECT_EQ(write_title(*image, original_title), write_result::too_short);
    EXPECT_TRUE(seen.writes.empty());
}

TEST_F(FileLifecycle, AFileThatShrankBeforeTheWriteIsNotWritten) {
    std::optional<rom_image> image = open_image();
    ASSERT_TRUE(image);
    seen.sizes_told = 0;  // the file is empty now
    EXPECT_EQ(write_title(*image, original_title), write_result::too_short);
    EXPECT_TRUE(seen.writes.empty());
}

// Does `change` until the state of `file` is no longer `before` (a clock
// that ticks coarsely may give a change within one tick the old time);
// false when it never moved.
template <typename change_type>
bool state_moves(file_handle file, const platform::file_state& before, platform::file_state& after,
                 change_type change) {
    constexpr int attempts = 1000;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (!change()) return false;
        if (!real().state(file, &after)) return false;
        if (after != before) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// A file's state is the same while nothing happens to it, and moves with a
// write that leaves its bytes, its size and its identity as they were.
TEST(FileLayer, AStateStandsUntilAWriteMovesIt) {
    testing::temp_dir dir;
    const std::string path = dir.file("rom.sfc");
    const testing::bytes content = testing::make_image({});
    testing::write_file(path, content);
    file_handle resolved = 0;
    ASSERT_TRUE(real().resolve(path.c_str(), &resolved));
    file_handle file = 0;
    ASSERT_TRUE(real().open_exclusive(path.c_str(), resolved, &file));
    real().release(resolved);
    platform::file_state first;
    platform::file_state again;
    ASSERT_TRUE(real().state(file, &first));
    ASSERT_TRUE(real().state(file, &again));
    EXPECT_EQ(first, again);
    EXPECT_EQ(first.size, static_cast<std::int64_t>(content.size()));
    platform::file_state after;
    EXPECT_TRUE(state_moves(file, first, after, [file, &content] {
        return real().write_at(file, 0, content.data(), 1) == 1;
    }));
    EXPECT_EQ(after.size, first.size);
    EXPECT_EQ(after.inode, first.inode);
    EXPECT_EQ(after.device, first.device);
    ASSERT_TRUE(real().close(file));
    EXPECT_EQ(testing::read_file(path), content);
}

#if !defined(_WIN32)
std::size_t open_descriptors() {
    std::size_t count = 0;
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        while (::readdir(fds) != nullptr) ++count;
        ::closedir(fds);
    }
    return count;
}

TEST_F(FileLifecycle, AFailedDuplicateAtTheOpenFilesLimitPutsTheTitleBack) {
    std::optional<rom_image> image = open_image();
    ASSERT_TRUE(image);
    ASSERT_EQ(write_title(*image, original_title), write_result::written);
    rlimit limits{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limits), 0);
    // No descriptor is left free: the highest one in use is the file's own,
    // or lower.
    rlimit none_free = limits;
    none_free.rlim_cur = static_cast<rlim_t>(image->file()) + 1;
    // Descriptors the open used on its way and let go are filled first.
    std::vector<int> fillers;
    for (int fd = 0; fd < static_cast<int>(image->file()); ++fd) {
        if (::fcntl(fd, F_GETFD) == -1) fillers.push_back(::open("/dev/null", O_RDONLY));
    }
    for (int fd = 0; fd < static_cast<int>(image->file()); ++fd) {
        ASSERT_NE(::fcntl(fd, F_GETFD), -1) << "descriptor " << fd << " is free";
    }
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none_free), 0);
    const close_result closed = close_rom_image(*image);
    ::setrlimit(RLIMIT_NOFILE, &limits);
    for (const int filler : fillers) ::close(filler);
    EXPECT_EQ(closed, close_result::failed);
    EXPECT_EQ(testing::read_file(path_), before_);
    EXPECT_TRUE(released());
}

TEST(FileLayer, OpenLeavesTheAccessTimeAloneAndNoDescriptorBehind) {
    testing::temp_dir dir;
    const std::string path = dir.file("rom.sfc");
    testing::write_file(path, testing::make_image({.copier_header = true}));
    // Two days ago: a read would update it, whatever the mount's atime rule.
    const timespec two_days_ago{::time(nullptr) - 2 * 24 * 3600, 0};
    const timespec times[2] = {two_days_ago, {0, UTIME_OMIT}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    const std::size_t descriptors = open_descriptors();
    {
        std::optional<rom_image> image = open_rom_image(path.c_str());
        ASSERT_TRUE(image);
        EXPECT_EQ(open_descriptors(), descriptors + 1);
        EXPECT_TRUE(image->has_copier_header());
        EXPECT_EQ(read_header_word(*image, header_word::checksum), 0x5A3C);
    }
    EXPECT_EQ(open_descriptors(), descriptors);
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_atim.tv_sec, two_days_ago.tv_sec);
}

// A lock that another program holds, of the kind that flock does not see:
// the open is refused and keeps nothing, neither a descriptor nor the flock
// it took first, which would make the file busy for the rest of the run.
TEST(FileLayer, AnOpenRefusedForALockKeepsNothing) {
#if defined(F_OFD_SETLK)
    testing::temp_dir dir;
    const std::string path = dir.file("rom.sfc");
    testing::write_file(path, testing::make_image({}));
    // A lock of another open file conflicts as another program's does.
    const int other = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    struct flock whole_file {};
    whole_file.l_type = F_WRLCK;
    whole_file.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(other, F_OFD_SETLK, &whole_file), 0);
    const std::size_t descriptors = open_descriptors();
    file_handle resolved = 0;
    ASSERT_TRUE(real().resolve(path.c_str(), &resolved));
    file_handle opened = 0;
    EXPECT_FALSE(real().open_exclusive(path.c_str(), resolved, &opened));
    real().release(resolved);
    EXPECT_EQ(open_descriptors(), descriptors);
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0) << "the refused open kept its flock";
    ::close(other);
#else
    GTEST_SKIP() << "no open-file-description locks here";
#endif
}

TEST(FileLayer, ReadsAndWritesThatCannotBeDoneFail) {
    testing::temp_dir dir;
    const int directory = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(directory, 0);
    std::array<unsigned char, 4> buffer{};
    EXPECT_EQ(real().read_at(directory, 0, buffer.data(), buffer.size()), -1);
    ::close(directory);
    testing::write_file(dir.file("rom.sfc"), testing::make_image({}));
    const int read_only = ::open(dir.file("rom.sfc").c_str(), O_RDONLY);
    ASSERT_GE(read_only, 0);
    EXPECT_EQ(real().write_at(read_only, 0, buffer.data(), buffer.size()), -1);
    ::close(read_only);
}

TEST(FileLayer, ASyncThatCannotBeDoneFails) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    EXPECT_FALSE(real().sync(ends[1])) << "a pipe cannot be synced";
    ::close(ends[0]);
    ::close(ends[1]);
}

TEST(FileLayer, AChangeOfMetadataAloneMovesTheState) {
    testing::temp_dir dir;
    const std::string path = dir.file("rom.sfc");
    testing::write_file(path, testing::make_image({}));
    const int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    platform::file_state first;
    ASSERT_TRUE(real().state(fd, &first));
    struct stat status {};
    ASSERT_EQ(::fstat(fd, &status), 0);
    EXPECT_EQ(first.inode, status.st_ino);
    // A mode change moves only the change time.
    platform::file_state after;
    EXPECT_TRUE(state_moves(fd, first, after, [fd] { return ::fchmod(fd, 0600) == 0; }));
    EXPECT_EQ(after.modified_seconds, first.modified_seconds);
    EXPECT_EQ(after.modified_nanoseconds, first.modified_nanoseconds);
    EXPECT_EQ(after.size, first.size);
    ::close(fd);
}

TEST(FileLayer, ANameIsAbsentOnlyWhenTheSystemSaysSo) {
    testing::temp_dir dir;
    testing::write_file(dir.file("rom.sfc"), {});
    ASSERT_EQ(::symlink("nowhere", dir.file("dangling").c_str()), 0);
    ASSERT_EQ(::symlink("loop", dir.file("loop").c_str()), 0);
    const struct {
        std::string name;
        bool absent;
    } cases[] = {
        {"rom.sfc", false},        {"", false},  // the directory itself
        {"dangling", false},       {"missing.sfc", true},
        {"missing/rom.sfc", true},  // no such directory on the way
        {"rom.sfc/rom.sfc", true},  // a file on the way: not a directory
        {"loop/rom.sfc", false},    // a loop of links: it cannot be looked at
    };
    for (const auto& c : cases) {
        EXPECT_EQ(name_absent(dir.file(c.name).c_str()), c.absent) << c.name;
    }
}
#endif

}  // namespace
}  // namespace quandrel::rom
