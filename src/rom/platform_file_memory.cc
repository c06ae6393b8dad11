// The file calls over a file held in memory.
#include "rom/platform_file_memory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "rom/platform_file.h"

namespace quandrel::platform {
namespace {

// The one file the page has handed over. A build for the page has no other
// files and runs one call at a time.
struct free_block {
    void operator()(unsigned char* block) const { std::free(block); }
};

struct held_file {
    std::string name;
    std::unique_ptr<unsigned char[], free_block> bytes;
    std::size_t size = 0;
    std::vector<memory_files::written_range> written;
    bool present = false;
    std::uint64_t version = 0;  // new with each file held and each write
};
held_file held;

// The copy a run made, and the name it was given.
struct copy_file {
    std::string name;
    std::vector<unsigned char> bytes;
    bool published = false;
    std::uint64_t version = 0;
};
copy_file copy;

// Where the versions come from: no two states of the files held share one.
std::uint64_t last_version = 0;

// The only handle there is: resolved or opened, it is the file held.
constexpr file_handle the_file = 3;
// A copy (-o) is made into a second file in memory, which the page takes back.
constexpr file_handle the_copy = 4;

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

std::int64_t read_at(file_handle file, std::int64_t offset, unsigned char* buffer,
                     std::size_t size) {
    const unsigned char* bytes = file == the_copy ? copy.bytes.data() : held.bytes.get();
    const auto length = static_cast<std::int64_t>(file == the_copy ? copy.bytes.size() : held.size);
    if (offset < 0) return -1;
    if (offset >= length) return 0;
    const std::size_t count = std::min(size, static_cast<std::size_t>(length - offset));
    std::memcpy(buffer, bytes + offset, count);
    return static_cast<std::int64_t>(count);
}

// A held file keeps its length: a write past its end fails, as on a disk
// that is full. (The title writes never lengthen a file.)
std::int64_t write_at(file_handle file, std::int64_t offset, const unsigned char* bytes,
                      std::size_t size) {
    if (offset < 0) return -1;
    // The copy grows as it is written; it is checked afterwards, not used.
    if (file == the_copy) {
        const std::size_t end = static_cast<std::size_t>(offset) + size;
        if (end > copy.bytes.size()) copy.bytes.resize(end);
        std::memcpy(copy.bytes.data() + offset, bytes, size);
        copy.version = ++last_version;
        return static_cast<std::int64_t>(size);
    }
    if (static_cast<std::size_t>(offset) + size > held.size) return -1;
    std::memcpy(held.bytes.get() + offset, bytes, size);
    held.written.push_back({offset, size});
    held.version = ++last_version;
    return static_cast<std::int64_t>(size);
}

std::int64_t size(file_handle file) {
    return static_cast<std::int64_t>(file == the_copy ? copy.bytes.size() : held.size);
}

bool sync(file_handle) { return true; }

bool duplicate(file_handle file, file_handle* copy) {
    *copy = file;
    return true;
}

bool close(file_handle) { return true; }

bool absent(const char* utf8_path) {
    return !names_the_file(utf8_path) && !(copy.published && copy.name == utf8_path);
}

name_state look_up(const char* utf8_path) {
    return absent(utf8_path) ? name_state::free : name_state::taken;
}

bool create_unnamed(const char*, file_handle* created) {
    copy = copy_file{};
    *created = the_copy;
    return true;
}

publish_result publish(file_handle created, const char* utf8_path) {
    if (created != the_copy) return publish_result::failed;
    if (!absent(utf8_path)) return publish_result::name_taken;
    copy.name = utf8_path;
    copy.published = true;
    return publish_result::published;
}

bool reopen_created(file_handle created, file_handle* reading) {
    *reading = created;
    return true;
}

void discard(file_handle created) {
    if (created == the_copy && !copy.published) copy = copy_file{};
}

// Nothing here fails for a reason a user could act on.
file_error last_error() { return file_error::other; }

// A file held in memory has no times: its version, new with every write,
// stands for them.
bool state(file_handle file, file_state* state) {
    file_state found;
    found.inode = static_cast<std::uint64_t>(file);
    found.size = size(file);
    found.modified_seconds =
        static_cast<std::int64_t>(file == the_copy ? copy.version : held.version);
    found.changed_seconds = found.modified_seconds;
    *state = found;
    return true;
}

// The page holds files only.
bool not_regular_file(const char*) { return false; }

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

namespace memory_files {

void adopt(std::string_view name, unsigned char* bytes, std::size_t size) {
    held.name.assign(name);
    held.bytes.reset(bytes);
    held.size = size;
    held.written.clear();
    held.present = true;
    held.version = ++last_version;
}

void hold(std::string_view name, std::span<const unsigned char> bytes) {
    auto* block = static_cast<unsigned char*>(std::malloc(std::max<std::size_t>(bytes.size(), 1)));
    if (block == nullptr) std::abort();
    std::copy(bytes.begin(), bytes.end(), block);
    adopt(name, block, bytes.size());
}

void forget() {
    held = held_file{};
    copy = copy_file{};
}

void forget_copy() { copy = copy_file{}; }

std::span<const unsigned char> copy_bytes() {
    if (!copy.published) return {};
    return copy.bytes;
}

std::span<const unsigned char> bytes() { return {held.bytes.get(), held.size}; }

const std::vector<written_range>& written() { return held.written; }

}  // namespace memory_files

const file_calls& memory_file_calls() { return memory_calls; }

}  // namespace quandrel::platform
