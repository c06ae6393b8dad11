// The file calls over a file held in memory.
#include "rom/platform_file_memory.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "rom/platform_file.h"

namespace quandrel::platform {
namespace {

// The one file the page has handed over. A build for the page has no other
// files and runs one call at a time.
struct held_file {
    std::string name;
    std::vector<unsigned char> bytes;
    std::vector<memory_files::written_range> written;
    bool present = false;
};
held_file held;

// The only handle there is: resolved or opened, it is the file held.
constexpr file_handle the_file = 3;

bool names_the_file(const char* utf8_path) { return held.present && held.name == utf8_path; }

bool resolve(const char* utf8_path, file_handle* resolved) {
    if (!names_the_file(utf8_path)) return false;
    *resolved = the_file;
    return true;
}

void release(file_handle) {}

// No other program shares a page's memory: the file is never busy.
bool open_file(const char* utf8_path, file_handle, file_handle* opened) {
    if (!names_the_file(utf8_path)) return false;
    *opened = the_file;
    return true;
}

std::int64_t read_at(file_handle, std::int64_t offset, unsigned char* buffer, std::size_t size) {
    const auto length = static_cast<std::int64_t>(held.bytes.size());
    if (offset < 0) return -1;
    if (offset >= length) return 0;
    const std::size_t count = std::min(size, static_cast<std::size_t>(length - offset));
    std::memcpy(buffer, held.bytes.data() + offset, count);
    return static_cast<std::int64_t>(count);
}

std::int64_t write_at(file_handle, std::int64_t offset, const unsigned char* bytes,
                      std::size_t size) {
    if (offset < 0) return -1;
    const std::size_t end = static_cast<std::size_t>(offset) + size;
    if (end > held.bytes.size()) held.bytes.resize(end);
    std::memcpy(held.bytes.data() + offset, bytes, size);
    held.written.push_back({offset, size});
    return static_cast<std::int64_t>(size);
}

std::int64_t size(file_handle) { return static_cast<std::int64_t>(held.bytes.size()); }

bool sync(file_handle) { return true; }

bool duplicate(file_handle file, file_handle* copy) {
    *copy = file;
    return true;
}

bool close(file_handle) { return true; }

bool absent(const char* utf8_path) { return !names_the_file(utf8_path); }

// The page's console is no file at all.
identity_match same_file(file_handle, file_handle) { return identity_match::different; }

constexpr file_calls memory_calls{.resolve = resolve,
                                  .release = release,
                                  .open_exclusive = open_file,
                                  .open_shared = open_file,
                                  .read_at = read_at,
                                  .write_at = write_at,
                                  .size = size,
                                  .sync = sync,
                                  .duplicate = duplicate,
                                  .close = close,
                                  .absent = absent,
                                  .same_file = same_file};

}  // namespace

namespace memory_files {

void hold(std::string_view name, std::span<const unsigned char> bytes) {
    held.name.assign(name);
    held.bytes.assign(bytes.begin(), bytes.end());
    held.written.clear();
    held.present = true;
}

const std::vector<unsigned char>& bytes() { return held.bytes; }

const std::vector<written_range>& written() { return held.written; }

}  // namespace memory_files

std::string_view name_as_opened(std::string_view utf8_path) { return utf8_path; }

const file_calls& system_file_calls() { return memory_calls; }

const file_calls* active_file_calls = &memory_calls;

}  // namespace quandrel::platform
