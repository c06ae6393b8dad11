// File calls for Linux, macOS and other POSIX systems.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

#include "rom/platform_file.h"

namespace quandrel::platform {
namespace {

int descriptor(file_handle file) { return static_cast<int>(file); }

struct file_facts {
    bool regular = false;
    std::int64_t length = 0;
};

// A file's type and length, and nothing else: asking for its timestamps
// makes Linux (6.13 on) give the next write a fine-grained time, which costs
// that write's sync an extra inode update.
bool query(int fd, file_facts& facts) {
#if defined(STATX_TYPE) && defined(STATX_SIZE)
    // Where the kernel has no statx, the C library answers it with fstat.
    struct statx extended {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_SIZE, &extended) != 0) return false;
    facts.regular = S_ISREG(extended.stx_mode);
    facts.length = static_cast<std::int64_t>(extended.stx_size);
#else
    struct stat status {};
    if (::fstat(fd, &status) != 0) return false;
    facts.regular = S_ISREG(status.st_mode);
    facts.length = static_cast<std::int64_t>(status.st_size);
#endif
    return true;
}

int open_read_write(const char* path) {
    // O_NONBLOCK keeps a FIFO or device from stalling the open; it changes
    // nothing for the regular files that pass the checks after it.
    constexpr int flags = O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
#if defined(O_NOATIME)
    // Reading the header need not touch the file's access time, which would
    // cost the sync of a write an extra update. Only the file's owner may ask.
    const int fd = ::open(path, flags | O_NOATIME);
    if (fd >= 0 || errno != EPERM) return fd;
#endif
    return ::open(path, flags);
}

// Opening a FIFO or a device has effects of its own (a process blocked on
// the other end of a FIFO is let go), so anything that is not a regular
// file is refused before it is opened. As in `query`, only the type is
// asked for.
bool names_regular_file(const char* path) {
#if defined(STATX_TYPE)
    struct statx extended {};
    return ::statx(AT_FDCWD, path, 0, STATX_TYPE, &extended) == 0 && S_ISREG(extended.stx_mode);
#else
    struct stat status {};
    return ::stat(path, &status) == 0 && S_ISREG(status.st_mode);
#endif
}

// A whole-file write lock of the fcntl family, which programs that do not
// use flock take. An open-file-description lock stays while any descriptor
// of this open file does (the spare one of a close among them); a classic
// one is the fallback where the system has no such locks.
bool lock_records(int fd) {
    struct flock whole_file {};
    whole_file.l_type = F_WRLCK;
    whole_file.l_whence = SEEK_SET;
    whole_file.l_start = 0;
    whole_file.l_len = 0;  // to the end of the file, however long it grows
#if defined(F_OFD_SETLK)
    if (::fcntl(fd, F_OFD_SETLK, &whole_file) == 0) return true;
    if (errno != EINVAL) return false;
#endif
    return ::fcntl(fd, F_SETLK, &whole_file) == 0;
}

bool open_exclusive(const char* utf8_path, file_handle* opened) {
    if (!names_regular_file(utf8_path)) return false;
    const int fd = open_read_write(utf8_path);
    if (fd < 0) return false;
    file_facts facts;
    // The type is checked again on what was opened, in case another file
    // took the name in between. Another process holding either lock means
    // the file is busy: refuse it rather than wait, as the user is told.
    if (!query(fd, facts) || !facts.regular || ::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
        !lock_records(fd)) {
        ::close(fd);
        return false;
    }
    *opened = fd;
    return true;
}

std::int64_t read_at(file_handle file, std::int64_t offset, unsigned char* buffer,
                     std::size_t size) {
    ssize_t got = 0;
    do {
        got = ::pread(descriptor(file), buffer, size, static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    return got;
}

std::int64_t write_at(file_handle file, std::int64_t offset, const unsigned char* bytes,
                      std::size_t size) {
    ssize_t put = 0;
    do {
        put = ::pwrite(descriptor(file), bytes, size, static_cast<off_t>(offset));
    } while (put < 0 && errno == EINTR);
    return put;
}

std::int64_t size(file_handle file) {
    file_facts facts;
    return query(descriptor(file), facts) ? facts.length : -1;
}

bool sync(file_handle file) { return ::fsync(descriptor(file)) == 0; }

bool duplicate(file_handle file, file_handle* copy) {
    const int fd = ::fcntl(descriptor(file), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return false;
    *copy = fd;
    return true;
}

bool close(file_handle file) {
    // Closing drops the flock too. A close interrupted by a signal has still
    // released the descriptor on Linux, so it must not be retried.
    return ::close(descriptor(file)) == 0;
}

bool absent(const char* utf8_path) {
    // The name itself, not what a symbolic link points to. Only these two
    // answers say that no such name exists; any other failure leaves it
    // unknown.
    struct stat status {};
    return ::lstat(utf8_path, &status) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// Which file a descriptor or a path is: its device and inode, and whether
// it is a regular file. As in `query`, nothing else is asked for: a
// timestamp asked of the image would cost its title write's sync.
struct file_identity {
    bool regular = false;
    unsigned long long device_major = 0;
    unsigned long long device_minor = 0;
    unsigned long long inode = 0;
    [[nodiscard]] bool same_as(const file_identity& other) const {
        return device_major == other.device_major && device_minor == other.device_minor &&
               inode == other.inode;
    }
};

bool identify(int directory, const char* path, int flags, file_identity& identity) {
#if defined(STATX_TYPE) && defined(STATX_INO)
    struct statx extended {};
    if (::statx(directory, path, flags, STATX_TYPE | STATX_INO, &extended) != 0) return false;
    identity.regular = S_ISREG(extended.stx_mode);
    identity.device_major = extended.stx_dev_major;
    identity.device_minor = extended.stx_dev_minor;
    identity.inode = extended.stx_ino;
#else
    struct stat status {};
    const int result =
        (flags & AT_EMPTY_PATH) != 0 ? ::fstat(directory, &status) : ::stat(path, &status);
    if (result != 0) return false;
    identity.regular = S_ISREG(status.st_mode);
    identity.device_major = major(status.st_dev);
    identity.device_minor = minor(status.st_dev);
    identity.inode = status.st_ino;
#endif
    return true;
}

bool same_file(const char* utf8_path, file_handle stream) {
    // Only a regular file can be an image; the path is looked at (as the
    // open would find it, through a symbolic link) only for such a stream.
    file_identity opened;
    file_identity named;
    return identify(descriptor(stream), "", AT_EMPTY_PATH, opened) && opened.regular &&
           identify(AT_FDCWD, utf8_path, 0, named) && named.same_as(opened);
}

constexpr file_calls posix_calls{open_exclusive, read_at, write_at, size,     sync,
                                 duplicate,      close,   absent,   same_file};

}  // namespace

const file_calls& system_file_calls() { return posix_calls; }

const file_calls* active_file_calls = &posix_calls;

}  // namespace quandrel::platform
