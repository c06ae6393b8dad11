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

// What came of giving a new file its name.
enum class publish_result {
    published,   // the name is the new file's, and durable
    name_taken,  // something had the name: it is as it was
    failed,      // any other failure: the name is free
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

    // True only when the system says that nothing of that name exists (no
    // such file, or no such directory on the way). False when it exists, and
    // when it cannot be looked at (no right to search a directory on the
    // way, a loop of links, an I/O error, a name that is not valid UTF-8).
    // Opens nothing.
    bool (*absent)(const char* utf8_path);

    // Makes a new, empty file, open for reading and writing, in the folder
    // of the name `utf8_path`, under no name anyone sees: an unnamed file
    // where the system has them (Linux), else a hidden temporary name
    // beside it. Replaces nothing. One such file at a time. False, with
    // nothing left, on any failure.
    bool (*create_unnamed)(const char* utf8_path, file_handle* created);

    // Gives the file that `create_unnamed` made the name `utf8_path`, only
    // if nothing has that name (never replacing), and makes the name
    // durable. The handle stays open.
    publish_result (*publish)(file_handle created, const char* utf8_path);

    // Closes a file that `create_unnamed` made and, unless `publish` named
    // it, removes it with any temporary name it had.
    void (*discard)(file_handle created);

    // Whether the open `stream` (a standard stream) is the open or resolved
    // `file`: the same device and inode on POSIX, the same volume and file ID on
    // Windows, asked of the two handles alone, so no name is resolved again.
    // A stream that is no disk file is `different`; one that may be a disk
    // file but whose identity cannot be asked is `unknown`.
    identity_match (*same_file)(file_handle file, file_handle stream);
};

#if defined(_WIN32)
// `utf8_path` as the wide path the calls open, or null when it names no disk
// file (a device, a volume, a named pipe, also through a "pipe" share) or
// is no valid UTF-8. Valid until the next call.
const wchar_t* file_path(const char* utf8_path);
#endif

// The part of `utf8_path` that names the file the system opens for it:
// Windows drops the dots and spaces that end a name, elsewhere it is all
// of it.
std::string_view name_as_opened(std::string_view utf8_path);

// The calls of the system this program was built for.
const file_calls& system_file_calls();

// The calls in use, global to the program. Points at `system_file_calls()`;
// tests swap it.
extern const file_calls* active_file_calls;

}  // namespace quandrel::platform
