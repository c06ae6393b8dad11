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
#include <optional>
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

// The errno of the last call here that failed, kept for `last_error`: what
// runs between a failure and the question (a close, a removal) must not
// change the answer.
int last_errno = 0;

// Remembers the errno that a failed system call just set; false, for the
// caller to return.
bool failed_with_errno() {
    last_errno = errno;
    return false;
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
    if (put < 0) failed_with_errno();
    return put;
}

std::int64_t size(file_handle file) {
    file_facts facts;
    return query(descriptor(file), facts) ? facts.length : -1;
}

bool sync(file_handle file) { return ::fsync(descriptor(file)) == 0 || failed_with_errno(); }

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

file_error last_error() {
    switch (last_errno) {
        case ENOENT:
        case ENOTDIR:
            return file_error::no_folder;
        case EACCES:
        case EPERM:
            return file_error::denied;
        case EROFS:
            return file_error::read_only;
        case ENAMETOOLONG:
            return file_error::name_too_long;
        case ELOOP:
            return file_error::link_loop;
        case EIO:
            return file_error::io_error;
        case ENOSPC:
        case EDQUOT:
            return file_error::disk_full;
        case EILSEQ:
            return file_error::invalid_name;
        default:
            return file_error::other;
    }
}

name_state look_up(const char* utf8_path) {
    // The name itself, not what a symbolic link points to. Only these two
    // answers say that no such name exists; any other failure leaves it
    // unknown.
    struct stat status {};
    if (::lstat(utf8_path, &status) == 0) return name_state::taken;
    if (errno == ENOENT || errno == ENOTDIR) return name_state::free;
    failed_with_errno();
    return name_state::unknown;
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

// Whether the file at `name` in `folder` (the name itself, no link
// followed) is `identity`; nothing when it cannot be looked at (errno
// says why).
std::optional<bool> looked_up_file(int folder, const char* name, const file_identity& identity) {
    struct stat status {};
    if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return S_ISREG(status.st_mode) && major(status.st_dev) == identity.device_major &&
           minor(status.st_dev) == identity.device_minor && status.st_ino == identity.inode;
}
bool names_file(int folder, const char* name, const file_identity& identity) {
    return looked_up_file(folder, name, identity).value_or(false);
}

// The file `create_unnamed` made, until it is published or discarded: a
// run makes one copy at a time.
struct pending_file {
    int fd = -1;
    // The folder it was made in, held open so that every later name is
    // made there even if the folder is moved; and whether it was opened
    // for reading, which a sync needs (a folder that may be written but
    // not listed opens only for its names).
    int folder = -1;
    bool folder_readable = false;
    std::string temporary;  // its hidden name in that folder; empty for an unnamed file
    file_identity identity;
};
// Made when a copy first needs it: a run that makes none registers no
// destructor for it.
pending_file& pending() {
    static pending_file file;
    return file;
}

// The hidden name's own part: a dot, "quandrel-", a process number and an
// attempt's: short whatever the name the copy gets.
constexpr std::size_t name_part_size = 48;

// New files get the mode the user's umask leaves of read and write for all.
constexpr mode_t new_file_mode = 0666;

constexpr int new_file_flags = O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;

// Opens the folder `path` is in, for reading where that is allowed, else
// for its names alone; -1 on failure.
int open_folder(const std::string& path, bool& readable) {
    const std::string folder = folder_of(path);
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    readable = fd >= 0;
#if defined(O_PATH)
    if (fd < 0 && errno == EACCES) fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
    return fd;
}

void forget_pending() {
    if (pending().folder >= 0) ::close(pending().folder);
    pending() = pending_file{};
}

bool create_unnamed(const char* utf8_path, file_handle* created) {
    const std::string path(utf8_path);
    forget_pending();
    bool readable = false;
    const int folder = open_folder(path, readable);
    if (folder < 0) return failed_with_errno();
    pending().folder = folder;
    pending().folder_readable = readable;
    int fd = -1;
#if defined(O_TMPFILE)
    // Named later through /proc, which a user without special rights needs.
    struct stat proc {};
    if (::stat("/proc/self/fd", &proc) == 0 && S_ISDIR(proc.st_mode)) {
        fd = ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, new_file_mode);
        // A file system without unnamed files: a hidden name instead.
        if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            failed_with_errno();
            forget_pending();
            return false;
        }
    }
#endif
    constexpr int attempts = 100;
    for (int attempt = 0; fd < 0 && attempt < attempts; ++attempt) {
        std::array<char, name_part_size> tag{};
        std::snprintf(tag.data(), tag.size(), ".quandrel-%ld-%d", static_cast<long>(::getpid()),
                      attempt);
        fd = ::openat(folder, tag.data(), new_file_flags, new_file_mode);
        if (fd >= 0) {
            pending().temporary = tag.data();
        } else if (errno != EEXIST) {
            break;
        }
    }
    if (fd < 0 || !identify(fd, pending().identity)) {
        failed_with_errno();
        if (fd >= 0) ::close(fd);
        if (!pending().temporary.empty()) ::unlinkat(folder, pending().temporary.c_str(), 0);
        forget_pending();
        return false;
    }
    pending().fd = fd;
    *created = fd;
    return true;
}

// What came of one way of naming; `not_own` when the hidden name no longer
// holds the run's file.
enum class naming { named, taken, not_own, unsupported, failed };

naming naming_from_errno() {
    failed_with_errno();
    switch (last_errno) {
        case EEXIST:
            return naming::taken;
        // No hard links, or no moving without replacing, on this file
        // system (FAT, exFAT and other FUSE file systems, network shares).
        case EPERM:
        case EOPNOTSUPP:
        case ENOSYS:
        case EINVAL:
        case EMLINK:
            return naming::unsupported;
        default:
            return naming::failed;
    }
}

// Moves the hidden name onto `name` where the system can neither link nor
// move without replacing: `name` is claimed with a new, empty file of the
// run's own, and the hidden file is moved over that claim only while the
// name is still it.
naming name_over_claim(const char* name) {
    const pending_file& file = pending();
    const int claim = ::openat(file.folder, name, new_file_flags, new_file_mode);
    if (claim < 0) {
        if (naming_from_errno() == naming::taken) return naming::taken;
        // The folder took the hidden name a moment ago and still holds it:
        // a create refused as if the folder were missing, or not to be
        // written, is the name refused. FAT and exFAT through FUSE say so
        // for a name with `:`, `*` or `"` (ENOENT, EPERM), the kernel's
        // FAT with EINVAL.
        if ((last_errno == ENOENT || last_errno == EPERM || last_errno == EACCES ||
             last_errno == EINVAL) &&
            names_file(file.folder, file.temporary.c_str(), file.identity)) {
            last_errno = EILSEQ;
        }
        return naming::failed;
    }
    file_identity claimed;
    const bool known = identify(claim, claimed);
    ::close(claim);
    if (!known) {
        failed_with_errno();
        return naming::failed;
    }
    struct stat status {};
    if (!names_file(file.folder, name, claimed) ||
        ::fstatat(file.folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0 || status.st_size != 0) {
        // Another program put something there: it stays.
        return naming::taken;
    }
    if (::renameat(file.folder, file.temporary.c_str(), file.folder, name) == 0) {
        pending().temporary.clear();
        return naming::named;
    }
    failed_with_errno();
    // The claim goes again, while it is still the run's own.
    if (names_file(file.folder, name, claimed)) ::unlinkat(file.folder, name, 0);
    return naming::failed;
}

// Moves the hidden name onto `name` only where nothing has it.
naming move_without_replacing(const pending_file& file, const char* name) {
#if defined(RENAME_NOREPLACE)
    if (::renameat2(file.folder, file.temporary.c_str(), file.folder, name, RENAME_NOREPLACE) ==
        0) {
        return naming::named;
    }
    return naming_from_errno();
#else
    static_cast<void>(file);
    static_cast<void>(name);
    return naming::unsupported;
#endif
}

naming give_name(const char* name) {
    pending_file& file = pending();
    if (file.temporary.empty()) {
        // The very file the descriptor is on, whatever anyone did to a name.
        if (::linkat(AT_FDCWD, name_of_descriptor(file.fd).data(), file.folder, name,
                     AT_SYMLINK_FOLLOW) == 0) {
            return naming::named;
        }
        const naming result = naming_from_errno();
        return result == naming::unsupported ? naming::failed : result;
    }
    // Whatever another program put at the hidden name is not given a name.
    const std::optional<bool> own =
        looked_up_file(file.folder, file.temporary.c_str(), file.identity);
    if (!own) {
        failed_with_errno();
        return naming::failed;
    }
    if (!*own) {
        file.temporary.clear();
        return naming::not_own;
    }
    // A move that never replaces leaves no hidden name behind, to be removed
    // later by name; a file system without one may still link without
    // replacing; one without either gets a claim.
    naming result = move_without_replacing(file, name);
    if (result == naming::named) {
        file.temporary.clear();
        return result;
    }
    if (result == naming::unsupported) {
        if (::linkat(file.folder, file.temporary.c_str(), file.folder, name, 0) == 0) {
            return naming::named;
        }
        result = naming_from_errno();
    }
    if (result == naming::unsupported) result = name_over_claim(name);
    return result;
}

publish_result publish(file_handle created, const char* utf8_path) {
    pending_file& file = pending();
    if (descriptor(created) != file.fd) return publish_result::failed;
    const std::string name = last_part_of(utf8_path);
    switch (give_name(name.c_str())) {
        case naming::named:
            break;
        case naming::taken:
            return publish_result::name_taken;
        case naming::not_own:
            return publish_result::hidden_name_not_own;
        case naming::unsupported:
        case naming::failed:
            return publish_result::failed;
    }
    // What the name holds is the file written, or nothing more is done to
    // either. The hidden name goes while it is still the run's own; the
    // copy is whole under its name either way.
    const bool own = names_file(file.folder, name.c_str(), file.identity);
    if (own && !file.temporary.empty() &&
        names_file(file.folder, file.temporary.c_str(), file.identity) &&
        ::unlinkat(file.folder, file.temporary.c_str(), 0) == 0) {
        file.temporary.clear();
    }
    publish_result result = publish_result::published_unsynced;
    if (file.folder_readable) {
        // A file system that keeps no folder sync refuses it; only an
        // error of the disk says that the name may be lost.
        if (::fsync(file.folder) == 0) {
            result = publish_result::published;
        } else if (errno == EIO || errno == ENOSPC || errno == EDQUOT) {
            failed_with_errno();
            result = publish_result::published_sync_failed;
        }
    }
    // Looked at again last: what the run reports is what the name holds
    // once it is done.
    if (!own || !names_file(file.folder, name.c_str(), file.identity)) {
        return publish_result::not_own_file;
    }
    file.temporary.clear();
    ::close(file.folder);
    file.folder = -1;
    return result;
}

bool reopen_created(file_handle created, file_handle* reading) {
    const pending_file& file = pending();
    if (descriptor(created) != file.fd) return false;
    const int fd = file.temporary.empty()
                       ? ::open(name_of_descriptor(file.fd).data(), read_only_flags)
                       : ::openat(file.folder, file.temporary.c_str(),
                                  // Never waiting on a FIFO put at its name.
                                  read_only_flags | O_NOFOLLOW | O_NONBLOCK);
    file_identity opened;
    if (fd >= 0 && identify(fd, opened) && opened.regular && opened.same_as(file.identity)) {
        *reading = fd;
        return true;
    }
    // Not the file written (another program took its hidden name): what the
    // run's own descriptor reads is still its own.
    if (fd >= 0) ::close(fd);
    return duplicate(created, reading);
}

void discard(file_handle created) {
    pending_file& file = pending();
    if (descriptor(created) != file.fd) {
        ::close(descriptor(created));
        return;
    }
    if (!file.temporary.empty() && names_file(file.folder, file.temporary.c_str(), file.identity)) {
        ::unlinkat(file.folder, file.temporary.c_str(), 0);
    }
    ::close(descriptor(created));
    forget_pending();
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

// A device's major number stands above its minor one in `file_state`.
constexpr unsigned device_minor_bits = 32;

bool state(file_handle file, file_state* state) {
    file_state found;
#if defined(STATX_INO) && defined(STATX_SIZE) && defined(STATX_MTIME) && defined(STATX_CTIME)
    // Not cleared, as in `query`.
    struct statx extended;  // NOLINT(cppcoreguidelines-pro-type-member-init)
    if (::statx(descriptor(file), "", AT_EMPTY_PATH,
                STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME, &extended) != 0) {
        return false;
    }
    found.device =
        (std::uint64_t{extended.stx_dev_major} << device_minor_bits) | extended.stx_dev_minor;
    found.inode = extended.stx_ino;
    found.size = static_cast<std::int64_t>(extended.stx_size);
    found.modified_seconds = extended.stx_mtime.tv_sec;
    found.modified_nanoseconds = extended.stx_mtime.tv_nsec;
    found.changed_seconds = extended.stx_ctime.tv_sec;
    found.changed_nanoseconds = extended.stx_ctime.tv_nsec;
#else
    struct stat status {};
    if (::fstat(descriptor(file), &status) != 0) return false;
    found.device =
        (std::uint64_t{major(status.st_dev)} << device_minor_bits) | minor(status.st_dev);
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
                                 .look_up = look_up,
                                 .create_unnamed = create_unnamed,
                                 .publish = publish,
                                 .reopen_created = reopen_created,
                                 .discard = discard,
                                 .last_error = last_error,
                                 .same_file = same_file,
                                 .state = state,
                                 .not_regular_file = not_regular_file};

}  // namespace

std::string_view name_as_opened(std::string_view utf8_path) { return utf8_path; }

const file_calls& system_file_calls() { return posix_calls; }

const file_calls* active_file_calls = &posix_calls;

}  // namespace quandrel::platform
