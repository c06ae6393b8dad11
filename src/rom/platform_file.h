// The operating system's file calls, behind one small table.
//
// Everything quandrel does to an image goes through `active_file_calls`, so
// the platform code lives in one file per system and tests can make a single
// call fail without a switch in the code that uses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quandrel::platform {

// An open file: a descriptor on POSIX, a HANDLE on Windows.
using file_handle = std::intptr_t;

// Whether two open handles are one file.
enum class identity_match {
    different,
    same,
    // The second is, or may be, a file on a disk whose identity the system
    // would not tell: it may be the first.
    unknown,
};

// Why a file call failed, as far as it tells the user what to do.
enum class file_error {
    other,
    no_folder,      // a folder on the way does not exist, or is a file
    denied,         // no right to search a folder on the way
    read_only,      // the folder, or its disk, cannot be written
    name_too_long,  // the name, or a part of it, is longer than the system takes
    link_loop,      // symbolic links on the way point at each other
    io_error,       // the disk answered with an error
    disk_full,      // no room left on the disk, or under the user's quota
    invalid_name,   // a name this system does not allow
};

// What a name names, as far as the system would say.
enum class name_state {
    free,     // nothing: no such file, or no such folder on the way
    taken,    // something has the name
    unknown,  // it could not be looked at: `last_error` says why
};

// What came of giving a new file its name.
enum class publish_result {
    published,  // the name is the new file's, and durable
    // The name is the new file's, but its folder could not be opened for a
    // sync, or its file system refuses one: the name may not survive a
    // power loss.
    published_unsynced,
    // The name is the new file's, but the folder's sync reported an error.
    published_sync_failed,
    name_taken,  // something had the name: it is as it was
    // After the naming the name holds a file this run did not write
    // (another program put it there meanwhile): neither file was touched.
    not_own_file,
    // Before the naming, the hidden name held a file this run did not write
    // (another program moved one there): it was not named, nor touched.
    hidden_name_not_own,
    failed,  // any other failure: the name is free
};

// How an open file stands: which file it is (device and inode on POSIX;
// volume serial and file index on Windows), its length, and when its bytes
// and its metadata last changed (POSIX: mtime and ctime, to the nanosecond;
// Windows: the last-write time, and the change time where the system tells
// it). Two states taken around a read that differ mean the file was
// written, cut, or replaced meanwhile.
struct file_state {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified_seconds = 0;
    std::int64_t modified_nanoseconds = 0;
    std::int64_t changed_seconds = 0;
    std::int64_t changed_nanoseconds = 0;
    bool operator==(const file_state&) const = default;
};

struct file_calls {
    // Resolves `utf8_path` once, into a handle open for nothing but asking
    // what it is (O_PATH on Linux; attributes only on Windows, which works
    // while another program holds the file), and only when it names a
    // regular file on a disk. Opens no FIFO or device for I/O and never
    // blocks. False, with nothing left open, on any failure.
    bool (*resolve)(const char* utf8_path, file_handle* resolved);

    // Lets go of a handle that `resolve` gave.
    void (*release)(file_handle resolved);

    // Opens the very file that `resolved` is on for reading and writing, and
    // locks it against other writers until `close`. `utf8_path`, the name it
    // was resolved from, is opened only where the system cannot reopen a
    // handle, and then only if it is still that file. Never creates,
    // truncates or blocks. False, with nothing new left open, on any failure.
    bool (*open_exclusive)(const char* utf8_path, file_handle resolved, file_handle* opened);

    // As `open_exclusive`, for reading only, with a shared lock: other
    // readers may hold the file too, but no program that writes it or holds
    // it exclusively, and none may write it while it is open.
    bool (*open_shared)(const char* utf8_path, file_handle resolved, file_handle* opened);

    // One read of up to `size` bytes at absolute `offset`. Returns the
    // number read, which may be fewer; 0 only at or past the end of the
    // file; -1 on any error (an I/O error, another program's lock on the
    // range, ...), which is never taken for the end. A call interrupted
    // before it read anything is made again.
    std::int64_t (*read_at)(file_handle file, std::int64_t offset, unsigned char* buffer,
                            std::size_t size);

    // One write of up to `size` bytes at absolute `offset`. Returns the
    // number written, which may be fewer, or -1 on an error. A call
    // interrupted before it wrote anything is made again.
    std::int64_t (*write_at)(file_handle file, std::int64_t offset, const unsigned char* bytes,
                             std::size_t size);

    // The file's length in bytes, or -1 on an error.
    std::int64_t (*size)(file_handle file);

    // Makes everything written so far durable on the storage device.
    bool (*sync)(file_handle file);

    // A second handle to the same open file, sharing its lock.
    bool (*duplicate)(file_handle file, file_handle* copy);

    // Releases the handle, and the lock with the last handle; the handle is
    // gone even on failure.
    bool (*close)(file_handle file);

    // What `utf8_path` names: the name itself, never what a link at it
    // points to. `free` only when the system says that nothing of that name
    // exists (no such file, or no such folder on the way); `unknown` when it
    // cannot be looked at (no right to search a folder on the way, a loop of
    // links, an I/O error, a name that is not valid UTF-8). Opens nothing.
    name_state (*look_up)(const char* utf8_path);

    // Makes a new, empty file, open for reading and writing, in the folder
    // of the name `utf8_path`, under no name anyone sees: an unnamed file
    // where the system has them (Linux), else a short hidden name of its own
    // in that folder, whatever the length of the name it is to get. The
    // folder is the one the name names now: moved later, the file goes with
    // it. Replaces nothing. One such file at a time. False, with nothing
    // left, on any failure.
    bool (*create_unnamed)(const char* utf8_path, file_handle* created);

    // Gives the file that `create_unnamed` made the last part of the name
    // `utf8_path`, in the folder it was made in, only if nothing has that
    // name (never replacing), and makes the name durable. Where the system
    // can neither link nor move a name without replacing, the name is
    // first claimed with an empty file of the run's own, which alone is
    // replaced. The name is looked at after the naming: it is the new file
    // or `not_own_file` is said. A name once given is never taken away.
    // The handle stays open.
    publish_result (*publish)(file_handle created, const char* utf8_path);

    // A second handle to the file that `create_unnamed` made, for reading,
    // through an open of its own where the system allows it (not a
    // duplicate of the first): its read back then goes through the file
    // system again, as a later reader's would, not through a state kept for
    // the writer (some FUSE file systems read short there). Where that
    // cannot be, a duplicate. False on any failure.
    bool (*reopen_created)(file_handle created, file_handle* reading);

    // Closes a file that `create_unnamed` made and, unless `publish` named
    // it, removes it with any temporary name it had, and only while that
    // name is still the run's own file.
    void (*discard)(file_handle created);

    // Why the last call of this table that failed, failed: asked right
    // after it, before any other call.
    file_error (*last_error)();

    // Whether the open `stream` (a standard stream) is the open or resolved
    // `file`: the same device and inode on POSIX, the same volume and file ID on
    // Windows, asked of the two handles alone, so no name is resolved again.
    // A stream that is no disk file is `different`; one that may be a disk
    // file but whose identity cannot be asked is `unknown`.
    identity_match (*same_file)(file_handle file, file_handle stream);

    // The open `file`'s state. Asks for its timestamps, which on Linux (6.13
    // on) gives the file's next write a fine-grained time: for the commands
    // that read a whole file, never for an image a title is written into.
    // False on any failure.
    bool (*state)(file_handle file, file_state* state);

    // True only when `utf8_path` names something that is there and is no
    // regular file: a directory, a FIFO, a socket or a device (what a link
    // points to, on Windows a folder or a device). Opens nothing; false
    // when it cannot be looked at.
    bool (*not_regular_file)(const char* utf8_path);
};

#if defined(_WIN32)
// `utf8_path` as the wide path the calls open, or null when it names no disk
// file (a device, a volume, a named pipe, also through a "pipe" share) or
// is no valid UTF-8. Valid until the next call.
const wchar_t* file_path(const char* utf8_path);
#endif

// What ends a folder's name in a path: '/', and on Windows '\\' too. On
// POSIX a backslash is a byte of a name like any other.
#if defined(_WIN32)
inline constexpr std::string_view folder_separators = "/\\";
#else
inline constexpr std::string_view folder_separators = "/";
#endif

// The part of `utf8_path` that names the file the system opens for it:
// Windows drops the dots and spaces that end a name, elsewhere it is all
// of it.
std::string_view name_as_opened(std::string_view utf8_path);

// The calls of the system this program was built for.
const file_calls& system_file_calls();

// The calls in use. Points at `system_file_calls()`; tests swap it.
extern const file_calls* active_file_calls;

}  // namespace quandrel::platform
