// The operating system's file calls, behind one small table.
//
// Everything quandrel does to an image goes through `active_file_calls`, so
// the platform code lives in one file per system and tests can make a single
// call fail without a switch in the code that uses it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quandrel::platform {

// An open file: a descriptor on POSIX, a HANDLE on Windows.
using file_handle = std::intptr_t;

struct file_calls {
    // Opens an existing regular file for reading and writing and locks it
    // against other writers until `close`. Never creates, truncates or
    // blocks. Returns false, with nothing left open, on any failure.
    bool (*open_exclusive)(const char* utf8_path, file_handle* opened);

    // One read of up to `size` bytes at absolute `offset`. Returns the
    // number read, which may be fewer (0 at the end of the file), or -1 on an
    // error. A call interrupted before it read anything is made again.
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

    // True when something of that name exists, whatever it is and whether
    // or not it could be opened. Opens nothing.
    bool (*exists)(const char* utf8_path);
};

// The calls of the system this program was built for.
const file_calls& system_file_calls();

// The calls in use. Points at `system_file_calls()`; tests swap it.
extern const file_calls* active_file_calls;

}  // namespace quandrel::platform
