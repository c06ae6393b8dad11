// File calls for Linux, macOS and other POSIX systems.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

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
    // Not cleared: the call fills what is read, and clearing its 256 bytes
    // would cost a short run more than the call.
    struct statx extended;  // NOLINT(cppcoreguidelines-pro-type-member-init)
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

// Read and write, or read only; never a controlling terminal, never
// inherited.
constexpr int read_write_flags = O_RDWR | O_NOCTTY | O_CLOEXEC;
constexpr int read_only_flags = O_RDONLY | O_NOCTTY | O_CLOEXEC;

// How a file is locked while it is open.
enum class lock_mode {
    exclusive,  // to write it: no other program may lock any part of it
    shared,     // to read it: other readers may hold it too, no writer may
};

// Opens `path` with `flags`, without touching the file's access time where
// that is allowed: reading the header need not update it, which would cost
// the sync of a write an extra update. Only the file's owner may ask.
int open_quietly(const char* path, int flags) {
#if defined(O_NOATIME)
    const int fd = ::open(path, flags | O_NOATIME);
    if (fd >= 0) return fd;
    // Only this answer says the flag alone was refused; errno is read right
    // after the call that set it.
    if (errno != EPERM) return -1;
#endif
    return ::open(path, flags);
}

// A whole-file lock of the fcntl family (a write lock, or a read lock for a
// shared one), which programs that do not use flock take. An open-file-description lock stays while
// any descriptor of this open file does (the spare one of a close among them); a classic one is the
// fallback where the system has no such locks.
bool lock_records(int fd, lock_mode mode) {
    struct flock whole_file {};
    whole_file.l_type = mode == lock_mode::exclusive ? F_WRLCK : F_RDLCK;
    whole_file.l_whence = SEEK_SET;
    whole_file.l_start = 0;
    whole_file.l_len = 0;  // to the end of the file, however long it grows
#if defined(F_OFD_SETLK)
    if (::fcntl(fd, F_OFD_SETLK, &whole_file) == 0) return true;
    if (errno != EINVAL) return false;
#endif
    return ::fcntl(fd, F_SETLK, &whole_file) == 0;
}

// Which file a descriptor is: its device and inode, and whether it is a
// regular file. As in `query`, nothing else is asked for: a timestamp asked
// of the image would cost its title write's sync.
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

bool identify(int fd, file_identity& identity) {
#if defined(STATX_TYPE) && defined(STATX_INO)
    // Not cleared, as in `query`.
    struct statx extended;  // NOLINT(cppcoreguidelines-pro-type-member-init)
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_INO, &extended) != 0) return false;
    identity.regular = S_ISREG(extended.stx_mode);
    identity.device_major = extended.stx_dev_major;
    identity.device_minor = extended.stx_dev_minor;
    identity.inode = extended.stx_ino;
#else
    struct stat status {};
    if (::fstat(fd, &status) != 0) return false;
    identity.regular = S_ISREG(status.st_mode);
    identity.device_major = major(status.st_dev);
    identity.device_minor = minor(status.st_dev);
    identity.inode = status.st_ino;
#endif
    return true;
}

// Takes both locks; another process holding either means the file is
// busy: it is refused rather than waited for, as the user is told.
bool lock_both(int fd, lock_mode mode) {
    const int whole = mode == lock_mode::exclusive ? LOCK_EX : LOCK_SH;
    return ::flock(fd, whole | LOCK_NB) == 0 && lock_records(fd, mode);
}

// Opens `utf8_path` by name with `flags`, and O_NONBLOCK so that
// a FIFO or a device swapped in for the checked file cannot stall the open
// (it changes nothing for a regular file); -1 unless what was opened is a
// regular file.
int open_by_name(const char* utf8_path, int flags) {
    const int fd = open_quietly(utf8_path, flags | O_NONBLOCK);
    if (fd < 0) return -1;
    file_facts facts;
    if (!query(fd, facts) || !facts.regular) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Where the system lists a process's descriptors as names: opening one
// opens the very file that descriptor is on, whatever its name names now.
constexpr const char* own_descriptors = "/proc/self/fd/";
// That list's name for one descriptor: its prefix and at most ten digits.
constexpr std::size_t descriptor_name_size = 32;

using descriptor_name = std::array<char, descriptor_name_size>;

// The list's name for `fd` (not negative), spelled out here: the C
// library's formatter costs a run more than all of its own work.
descriptor_name name_of_descriptor(int fd) {
    descriptor_name name{};
    const std::string_view prefix(own_descriptors);
    std::copy(prefix.begin(), prefix.end(), name.begin());
    std::array<char, descriptor_name_size> digits{};
    std::size_t count = 0;
    constexpr unsigned decimal = 10;
    auto value = static_cast<unsigned>(fd);
    do {
        digits[count++] = static_cast<char>('0' + value % decimal);
        value /= decimal;
    } while (value != 0);
    for (std::size_t i = 0; i < count; ++i) name[prefix.size() + i] = digits[count - 1 - i];
    return name;
}

#if defined(O_PATH)
// Opens with `flags` the file that `resolved` (opened with
// O_PATH) is on; -1 with errno ENOENT when the system has no such list.
int reopen(int resolved, int flags) {
    return open_quietly(name_of_descriptor(resolved).data(), flags);
}
#endif

bool resolve(const char* utf8_path, file_handle* resolved) {
#if defined(O_PATH)
    // O_PATH opens nothing for I/O: a FIFO's blocked writer is not let go,
    // a device's open does not run.
    const int fd = ::open(utf8_path, O_PATH | O_CLOEXEC);
#else
    // Without it, the name is opened at once, as safely as it can be.
    const int fd = open_by_name(utf8_path, read_write_flags);
#endif
    if (fd < 0) return false;
    file_identity identity;
    if (!identify(fd, identity) || !identity.regular) {
        ::close(fd);
        return false;
    }
    *resolved = fd;
    return true;
}

// The file `resolved` is on, opened with `flags`: reopened
// through the system's list of descriptors, or, where there is none, by
// name; -1 unless it is that very file, and a regular one.
int open_resolved(const char* utf8_path, int resolved, int flags) {
#if defined(O_PATH)
    int fd = reopen(resolved, flags);
    if (fd < 0 && errno == ENOENT) fd = open_by_name(utf8_path, flags);
#else
    int fd = open_by_name(utf8_path, flags);
#endif
    if (fd < 0) return -1;
    file_identity checked;
    file_identity opened;
    if (!identify(resolved, checked) || !identify(fd, opened) || !opened.regular ||
        !opened.same_as(checked)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void release(file_handle resolved) { ::close(descriptor(resolved)); }

bool open_locked(const char* utf8_path, file_handle resolved, file_handle* opened, int flags,
                 lock_mode mode) {
    const int fd = open_resolved(utf8_path, descriptor(resolved), flags);
    if (fd < 0) return false;
    if (!lock_both(fd, mode)) {
        ::close(fd);
        return false;
    }
    *opened = fd;
    return true;
}

bool open_exclusive(const char* utf8_path, file_handle resolved, file_handle* opened) {
    return open_locked(utf8_path, resolved, opened, read_write_flags, lock_mode::exclusive);
}

bool open_shared(const char* utf8_path, file_handle resolved, file_handle* opened) {
    return open_locked(utf8_path, resolved, opened, read_only_flags, lock_mode::shared);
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

// The file `create_unnamed` made, until it is published or discarded: a
// run makes one copy at a time.
struct pending_file {
    int fd = -1;
    std::string temporary;  // its hidden name; empty for an unnamed file
};
// Made when a copy first needs it: a run that makes none registers no
// destructor for it.
pending_file& pending() {
    static pending_file file;
    return file;
}

// The folder a name is in, and its last part.
std::string folder_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}
std::string last_part_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The temporary name's own part: a dot, "quandrel-", a process number and
// an attempt's.
constexpr std::size_t name_part_size = 48;

// New files get the mode the user's umask leaves of read and write for all.
constexpr mode_t new_file_mode = 0666;

bool create_unnamed(const char* utf8_path, file_handle* created) {
    const std::string path(utf8_path);
    const std::string folder = folder_of(path);
    pending() = pending_file{};
#if defined(O_TMPFILE)
    // Named later through /proc, which a user without special rights needs.
    struct stat proc {};
    if (::stat("/proc/self/fd", &proc) == 0 && S_ISDIR(proc.st_mode)) {
        const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, new_file_mode);
        if (fd >= 0) {
            pending().fd = fd;
            *created = fd;
            return true;
        }
        // A file system without unnamed files: a hidden name instead.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
    }
#endif
    constexpr int attempts = 100;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        std::array<char, name_part_size> tag{};
        std::snprintf(tag.data(), tag.size(), ".quandrel-%ld-%d", static_cast<long>(::getpid()),
                      attempt);
        std::string temporary = folder + "/." + last_part_of(path) + tag.data();
        const int fd =
            ::open(temporary.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                   new_file_mode);
        if (fd >= 0) {
            pending().fd = fd;
            pending().temporary = std::move(temporary);
            *created = fd;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

bool sync_folder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// Links `from` (a name, or a /proc entry for a descriptor) to `to`, never
// over anything; EEXIST when something has the name.
bool link_without_replacing(const char* from, const char* to) {
    return ::linkat(AT_FDCWD, from, AT_FDCWD, to, AT_SYMLINK_FOLLOW) == 0;
}

publish_result publish(file_handle created, const char* utf8_path) {
    if (descriptor(created) != pending().fd) return publish_result::failed;
    bool linked = false;
    if (pending().temporary.empty()) {
        linked = link_without_replacing(name_of_descriptor(pending().fd).data(), utf8_path);
    } else {
        // A hard link never replaces; a file system without them may still
        // move a name without replacing.
        linked = link_without_replacing(pending().temporary.c_str(), utf8_path);
#if defined(RENAME_NOREPLACE)
        if (!linked && errno != EEXIST) {
            linked = ::renameat2(AT_FDCWD, pending().temporary.c_str(), AT_FDCWD, utf8_path,
                                 RENAME_NOREPLACE) == 0;
            if (linked) pending().temporary.clear();
        }
#endif
    }
    if (!linked) return errno == EEXIST ? publish_result::name_taken : publish_result::failed;
    // The file is whole under its name: the hidden one goes.
    if (!pending().temporary.empty() && ::unlink(pending().temporary.c_str()) == 0) {
        pending().temporary.clear();
    }
    if (!sync_folder(folder_of(utf8_path))) {
        // A name that may not last is no whole copy: it goes again.
        ::unlink(utf8_path);
        return publish_result::failed;
    }
    return publish_result::published;
}

void discard(file_handle created) {
    ::close(descriptor(created));
    if (descriptor(created) != pending().fd) return;
    if (!pending().temporary.empty()) ::unlink(pending().temporary.c_str());
    pending() = pending_file{};
}

identity_match same_file(file_handle file, file_handle stream) {
    // Only a regular file can be the image. A stream that cannot be asked
    // may be one: it counts as the image rather than as another file. A
    // stream with no descriptor at all (a test's own) is no file.
    if (descriptor(stream) < 0) return identity_match::different;
    file_identity of_stream;
    if (!identify(descriptor(stream), of_stream)) return identity_match::unknown;
    if (!of_stream.regular) return identity_match::different;
    file_identity of_file;
    if (!identify(descriptor(file), of_file)) return identity_match::unknown;
    return of_file.same_as(of_stream) ? identity_match::same : identity_match::different;
}

// A device number as one word: its major number above its minor one.
constexpr unsigned minor_bits = 32;

bool state(file_handle file, file_state* state) {
    file_state found;
#if defined(STATX_INO) && defined(STATX_SIZE) && defined(STATX_MTIME) && defined(STATX_CTIME)
    // Not cleared, as in `query`.
    struct statx extended;  // NOLINT(cppcoreguidelines-pro-type-member-init)
    if (::statx(descriptor(file), "", AT_EMPTY_PATH,
                STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME, &extended) != 0) {
        return false;
    }
    found.device = (std::uint64_t{extended.stx_dev_major} << minor_bits) | extended.stx_dev_minor;
    found.inode = extended.stx_ino;
    found.size = static_cast<std::int64_t>(extended.stx_size);
    found.modified_seconds = extended.stx_mtime.tv_sec;
    found.modified_nanoseconds = extended.stx_mtime.tv_nsec;
    found.changed_seconds = extended.stx_ctime.tv_sec;
    found.changed_nanoseconds = extended.stx_ctime.tv_nsec;
#else
    struct stat status {};
    if (::fstat(descriptor(file), &status) != 0) return false;
    found.device = (std::uint64_t{major(status.st_dev)} << minor_bits) | minor(status.st_dev);
    found.inode = status.st_ino;
    found.size = static_cast<std::int64_t>(status.st_size);
#if defined(__APPLE__)
    const struct timespec& modified = status.st_mtimespec;
    const struct timespec& changed = status.st_ctimespec;
#else
    const struct timespec& modified = status.st_mtim;
    const struct timespec& changed = status.st_ctim;
#endif
    found.modified_seconds = modified.tv_sec;
    found.modified_nanoseconds = modified.tv_nsec;
    found.changed_seconds = changed.tv_sec;
    found.changed_nanoseconds = changed.tv_nsec;
#endif
    *state = found;
    return true;
}

bool not_regular_file(const char* utf8_path) {
    // stat opens nothing: a FIFO's writer is not let go, a device's open
    // does not run.
    struct stat status {};
    return ::stat(utf8_path, &status) == 0 && !S_ISREG(status.st_mode);
}

constexpr file_calls posix_calls{.resolve = resolve,
                                 .release = release,
                                 .open_exclusive = open_exclusive,
                                 .open_shared = open_shared,
                                 .read_at = read_at,
                                 .write_at = write_at,
                                 .size = size,
                                 .sync = sync,
                                 .duplicate = duplicate,
                                 .close = close,
                                 .absent = absent,
                                 .create_unnamed = create_unnamed,
                                 .publish = publish,
                                 .discard = discard,
                                 .same_file = same_file,
                                 .state = state,
                                 .not_regular_file = not_regular_file};

}  // namespace

std::string_view name_as_opened(std::string_view utf8_path) { return utf8_path; }

const file_calls& system_file_calls() { return posix_calls; }

const file_calls* active_file_calls = &posix_calls;

}  // namespace quandrel::platform
