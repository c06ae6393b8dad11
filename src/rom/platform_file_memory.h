// Files held in memory, for a build with no file system of its own (the web
// page): the page hands over a file's bytes, the image layer reads and
// writes them through the same call table as on any system, and the page
// takes back what was written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "rom/platform_file.h"

namespace quandrel::platform {

// The file calls over the files held in memory; a build for the page makes
// them the system's (platform_file_page.cc), tests swap them in.
const file_calls& memory_file_calls();

}  // namespace quandrel::platform

namespace quandrel::platform::memory_files {

// A stretch of a file that a write changed.
struct written_range {
    std::int64_t offset;
    std::size_t size;
};

// Holds `bytes` as the one file named `name`, in place of any before it;
// forgets what was written.
void hold(std::string_view name, std::span<const unsigned char> bytes);

// Holds the `size` bytes at `bytes`, a block from `std::malloc` that it
// takes and frees in its time, as the one file named `name`: the file's
// bytes are then in memory once. Forgets what was written.
void adopt(std::string_view name, unsigned char* bytes, std::size_t size);

// Lets go of the file held, and of its bytes.
void forget();

// Lets go of the copy a run made, keeping the file held.
void forget_copy();

// The bytes of the file held, as they stand after any writes.
std::span<const unsigned char> bytes();

// The bytes of the copy a run made (-o), once it was given its name;
// nothing before.
std::span<const unsigned char> copy_bytes();

// Every stretch that writes changed, in the order they were written.
const std::vector<written_range>& written();

}  // namespace quandrel::platform::memory_files
