#include "testing/test_image.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quandrel::testing {
namespace {

// The layout of an image, stated here on its own rather than taken from the
// program, so that a wrong constant there cannot move the test data with it.
constexpr std::size_t copier_header = 512;
constexpr std::size_t internal_header = 0x7FC0;  // in the ROM data
constexpr std::size_t destination_code = 25;     // from the internal header's start
constexpr std::size_t checksum_complement = 28;
constexpr std::size_t checksum = 30;
constexpr std::size_t title_field = 21;
// The game's first eight ROM bytes.
constexpr std::array<unsigned char, 8> game_start{0x78, 0x9C, 0x00, 0x42, 0x9C, 0x0C, 0x42, 0x9C};

constexpr unsigned pattern_step = 31;
constexpr unsigned pattern_start = 7;
constexpr unsigned byte_mask = 0xFF;
constexpr unsigned bits_per_byte = 8;

void put(bytes& image, std::size_t offset, unsigned char value) {
    if (offset < image.size()) image[offset] = value;
}

}  // namespace

std::filesystem::path utf8_path(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::size_t header_base_of(const image_plan& plan) {
    return (plan.copier_header ? copier_header : 0) + internal_header;
}

bytes make_image(const image_plan& plan) {
    const std::size_t data_start = plan.copier_header ? copier_header : 0;
    bytes image(data_start + plan.rom_size);
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<unsigned char>((i * pattern_step + pattern_start) & byte_mask);
    }
    if (plan.game_signature) {
        for (std::size_t i = 0; i < game_start.size(); ++i) {
            put(image, data_start + i, game_start[i]);
        }
    }
    const std::size_t base = header_base_of(plan);
    image = with_bytes_at(std::move(image), base, plan.title);
    put(image, base + destination_code, static_cast<unsigned char>(plan.destination_code));
    put(image, base + checksum_complement, static_cast<unsigned char>(plan.complement & byte_mask));
    put(image, base + checksum_complement + 1,
        static_cast<unsigned char>(plan.complement >> bits_per_byte));
    put(image, base + checksum, static_cast<unsigned char>(plan.checksum & byte_mask));
    put(image, base + checksum + 1, static_cast<unsigned char>(plan.checksum >> bits_per_byte));
    return image;
}

bytes with_bytes_at(bytes image, std::size_t offset, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        put(image, offset + i, static_cast<unsigned char>(text[i]));
    }
    return image;
}

#if !defined(_WIN32)
namespace {

// Removes, from `folder`, what processes that are gone left there: each
// name begins with the process's ID.
void clear_leftovers(const std::filesystem::path& folder) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        const std::size_t dash = name.find('-');
        if (dash == 0 || dash == std::string::npos) continue;
        if (!std::all_of(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(dash),
                         [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        const auto owner = static_cast<pid_t>(std::stol(name.substr(0, dash)));
        if (owner != ::getpid() && ::kill(owner, 0) != 0 && errno == ESRCH) {
            std::filesystem::remove_all(entry.path(), error);
        }
    }
}

}  // namespace

std::filesystem::path scratch_name(const std::filesystem::path& base, std::string_view suffix) {
    // One folder a user, searchable by all: a test may run the tool as
    // another user in a folder inside it.
    const std::filesystem::path folder = base / ("quandrel-tests-" + std::to_string(::geteuid()));
    static std::mutex guard;
    static std::set<std::filesystem::path> cleared;
    static unsigned next = 0;
    const std::lock_guard<std::mutex> lock(guard);
    if (!cleared.contains(folder)) {
        if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
            throw std::runtime_error("cannot make " + folder.string());
        }
        struct stat status {};
        if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
            status.st_uid != ::geteuid()) {
            throw std::runtime_error(folder.string() + " is not a folder of this user's");
        }
        clear_leftovers(folder);
        cleared.insert(folder);
    }
    return folder /
           (std::to_string(::getpid()) + "-" + std::to_string(next++) + std::string(suffix));
}
#else
std::filesystem::path scratch_name(const std::filesystem::path& base, std::string_view suffix) {
    std::random_device seed;
    return base / ("quandrel-test-" + std::to_string(seed()) + std::string(suffix));
}
#endif

temp_dir::temp_dir() {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path candidate = scratch_name(base);
        if (std::filesystem::create_directory(candidate)) {
            // Open to all, so that a test can run the tool as another user.
            std::filesystem::permissions(candidate, std::filesystem::perms::owner_all |
                                                        std::filesystem::perms::group_read |
                                                        std::filesystem::perms::group_exec |
                                                        std::filesystem::perms::others_read |
                                                        std::filesystem::perms::others_exec);
            const std::u8string name = candidate.u8string();
            path_.assign(name.begin(), name.end());
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary directory");
}

temp_dir::~temp_dir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string temp_dir::file(std::string_view name) const {
    const std::u8string joined = (utf8_path(path_) / utf8_path(name)).u8string();
    return std::string(joined.begin(), joined.end());
}

#if defined(_WIN32)
file_holder::file_holder(const std::string& path, lock_kind) {
    const HANDLE file = ::CreateFileW(utf8_path(path).wstring().c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    held_ = file != INVALID_HANDLE_VALUE;
    handle_ = reinterpret_cast<std::intptr_t>(file);
}

file_holder::~file_holder() {
    if (held_) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}
#else
file_holder::file_holder(const std::string& path, lock_kind kind) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    handle_ = fd;
    if (fd < 0) return;
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    switch (kind) {
        case lock_kind::whole_file:
            held_ = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
            break;
        case lock_kind::records:
            held_ = ::fcntl(fd, F_SETLK, &whole) == 0;
            break;
        case lock_kind::first_byte:
            whole.l_len = 1;
            held_ = ::fcntl(fd, F_SETLK, &whole) == 0;
            break;
        case lock_kind::title_field:
            whole.l_start = static_cast<off_t>(internal_header);
            whole.l_len = static_cast<off_t>(title_field);
            held_ = ::fcntl(fd, F_SETLK, &whole) == 0;
            break;
        case lock_kind::description:
#if defined(F_OFD_SETLK)
            held_ = ::fcntl(fd, F_OFD_SETLK, &whole) == 0;
#endif
            break;
    }
}

file_holder::~file_holder() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}
#endif

#if defined(_WIN32)
std::FILE* scratch_stream() {
    static int made = 0;
    const std::filesystem::path name =
        std::filesystem::temp_directory_path() /
        ("quandrel-scratch-" + std::to_string(::GetCurrentProcessId()) + "-" +
         std::to_string(made++) + ".tmp");
    // "D": deleted when closed.
    return ::_wfopen(name.c_str(), L"w+bD");
}
#else
std::FILE* scratch_stream() { return std::tmpfile(); }
#endif

void write_file(const std::string& path, const bytes& content) {
    std::ofstream out(utf8_path(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(content.data()),
              static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

bytes read_file(const std::string& path) {
    std::ifstream in(utf8_path(path), std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    // In one block: the fuzz target reads an image back on every run.
    in.seekg(0, std::ios::end);
    bytes content(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(content.data()), static_cast<std::streamsize>(content.size()));
    if (!in) throw std::runtime_error("cannot read " + path);
    return content;
}

std::string contents(std::FILE* stream) {
    std::fflush(stream);
    std::rewind(stream);
    std::string text;
    for (int c = std::getc(stream); c != EOF; c = std::getc(stream)) {
        text.push_back(static_cast<char>(c));
    }
    return text;
}

void place(const std::string& path, placed what, const bytes& content) {
    namespace fs = std::filesystem;
    switch (what) {
        case placed::nothing:
            return;
        case placed::directory:
            fs::create_directory(utf8_path(path));
            return;
        case placed::fifo:
#if defined(_WIN32)
            throw std::runtime_error("Windows has no FIFOs");
#else
            if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("cannot make " + path);
            return;
#endif
        case placed::file:
            write_file(path, content);
            return;
        case placed::read_only:
            write_file(path, content);
            fs::permissions(utf8_path(path),
                            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
            return;
        case placed::others_writable:
            write_file(path, content);
            fs::permissions(utf8_path(path), fs::perms::owner_read | fs::perms::owner_write |
                                                 fs::perms::group_read | fs::perms::group_write |
                                                 fs::perms::others_read | fs::perms::others_write);
            return;
    }
}

namespace {

// The rule as emulators compute it, step by step, for a size that is a
// whole number of 32 KiB:
//   mirror(start, length, mask) returns a sum and the length it covers:
//   halve the mask until it is 0 or a bit of the length; the first sum is
//   that of the `mask` bytes from `start`; with no rest, that sum covers
//   the length; else the rest's (sum, covered) by mirror(start + mask,
//   rest, mask / 2) is doubled, both, while covered is below the mask, and
//   the result is the sum of the two, covering twice the mask.
// A mask that runs out (sizes of 16 MiB and more) leaves the rest summed
// as it stands.
struct mirrored {
    std::uint64_t sum;
    std::size_t covered;
};
mirrored mirror(const unsigned char* data, std::size_t start, std::size_t length,
                std::size_t mask) {
    while (mask != 0 && (length & mask) == 0) mask >>= 1;
    if (mask == 0) {
        std::uint64_t plain = 0;
        for (std::size_t i = 0; i < length; ++i) plain += data[start + i];
        return {plain, length};
    }
    std::uint64_t first = 0;
    for (std::size_t i = 0; i < mask; ++i) first += data[start + i];
    const std::size_t rest = length - mask;
    if (rest == 0) return {first, length};
    mirrored second = mirror(data, start + mask, rest, mask >> 1);
    while (second.covered < mask) {
        second.sum *= 2;
        second.covered *= 2;
    }
    return {first + second.sum, 2 * mask};
}

}  // namespace

std::uint16_t console_checksum_of(const bytes& image, std::size_t from) {
    const bytes data(image.begin() + static_cast<std::ptrdiff_t>(from), image.end());
    if (data.empty()) return 0;
    constexpr std::size_t part_unit = 32 * kib;
    unsigned sum = 0;
    if (data.size() % part_unit == 0) {
        constexpr std::size_t first_mask = 0x800000;
        sum = static_cast<unsigned>(mirror(data.data(), 0, data.size(), first_mask).sum);
    } else {
        for (const unsigned char byte : data) sum += byte;
    }
    constexpr unsigned sixteen_bits = 0xFFFF;
    return static_cast<std::uint16_t>(sum & sixteen_bits);
}

bytes with_uneven_sums(bytes image, std::size_t from) {
    // A prime stride never falls into step with the pattern.
    constexpr std::size_t stride = 7919;
    constexpr unsigned step = 37;
    unsigned value = 1;
    for (std::size_t at = from; at < image.size(); at += stride) {
        image[at] = static_cast<unsigned char>(value);
        value += step;
    }
    return image;
}

std::string hex8(std::uint32_t value) {
    std::array<char, 9> text{};
    std::snprintf(text.data(), text.size(), "%08X", static_cast<unsigned>(value));
    return text.data();
}

std::uint32_t crc32_of(const bytes& image, std::size_t from) {
    return static_cast<std::uint32_t>(
        ::crc32(0, image.data() + from, static_cast<uInt>(image.size() - from)));
}

void forge_crc32(bytes& image, std::size_t from, std::size_t at, std::uint32_t wanted) {
    constexpr unsigned word_bits = 32;
    constexpr unsigned byte_bits = 8;
    const auto put = [&image, at](std::uint32_t word) {
        for (unsigned i = 0; i < 4; ++i) {
            image[at + i] = static_cast<unsigned char>(word >> (byte_bits * i));
        }
    };
    // The CRC is affine in the four bytes: each bit of them flips a fixed
    // set of the CRC's bits.
    put(0);
    const std::uint32_t base = crc32_of(image, from);
    std::array<std::uint32_t, word_bits> flips{};
    for (unsigned bit = 0; bit < word_bits; ++bit) {
        put(std::uint32_t{1} << bit);
        flips[bit] = crc32_of(image, from) ^ base;
    }
    // Solves for the bits whose flips make `wanted`, by elimination over
    // GF(2): `rows` pairs a flip with the bits of the word that make it.
    std::array<std::pair<std::uint32_t, std::uint32_t>, word_bits> rows{};
    for (unsigned bit = 0; bit < word_bits; ++bit)
        rows[bit] = {flips[bit], std::uint32_t{1} << bit};
    std::uint32_t target = wanted ^ base;
    std::uint32_t word = 0;
    for (unsigned column = 0; column < word_bits; ++column) {
        const std::uint32_t mask = std::uint32_t{1} << column;
        unsigned pivot = column;
        while (pivot < word_bits && (rows[pivot].first & mask) == 0) ++pivot;
        if (pivot == word_bits) throw std::runtime_error("no four bytes give that CRC32");
        std::swap(rows[column], rows[pivot]);
        for (unsigned row = 0; row < word_bits; ++row) {
            if (row != column && (rows[row].first & mask) != 0) {
                rows[row].first ^= rows[column].first;
                rows[row].second ^= rows[column].second;
            }
        }
    }
    for (unsigned column = 0; column < word_bits; ++column) {
        if ((target & (std::uint32_t{1} << column)) != 0) word ^= rows[column].second;
    }
    put(word);
    if (crc32_of(image, from) != wanted) throw std::runtime_error("the forged CRC32 is wrong");
}

}  // namespace quandrel::testing
