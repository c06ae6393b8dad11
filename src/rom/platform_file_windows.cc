// File calls for Windows. Paths arrive as UTF-8 and are opened through the
// wide-character calls, so names outside the ANSI code page open too.
#include <array>
#include <string_view>

#include "rom/platform_file.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace quandrel::platform {
namespace {

HANDLE handle_of(file_handle file) { return reinterpret_cast<HANDLE>(file); }

// The longest path Windows knows, and its closing zero.
constexpr std::size_t longest_path = 32768;

constexpr std::wstring_view verbatim_prefix = L"\\\\?\\";
constexpr std::wstring_view device_prefix = L"\\\\.\\";
constexpr std::wstring_view network_prefix = L"\\\\";
constexpr std::wstring_view verbatim_network_prefix = L"\\\\?\\UNC\\";

// A path whose full form is this long or longer opens only in its verbatim
// form (with "\\?\"), the classic limit of 260 characters with its zero.
constexpr std::size_t classic_limit = MAX_PATH;

// `path` as it is, or, when its full form passes the classic limit, that
// full form made verbatim, which Windows 10 and later open whatever its
// length. Device names and paths already verbatim stay as they are.
const wchar_t* beyond_classic_limit(const wchar_t* path) {
    const std::wstring_view given(path);
    if (given.starts_with(verbatim_prefix) || given.starts_with(device_prefix)) return path;
    static std::array<wchar_t, longest_path> full;
    const DWORD length =
        ::GetFullPathNameW(path, static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0 || length >= full.size() || length < classic_limit) return path;
    const std::wstring_view whole(full.data(), length);
    if (whole.starts_with(device_prefix)) return path;
    // \\server\share\... becomes \\?\UNC\server\share\...
    const bool network = whole.starts_with(network_prefix);
    const std::wstring_view prefix = network ? verbatim_network_prefix : verbatim_prefix;
    const std::wstring_view rest = network ? whole.substr(network_prefix.size()) : whole;
    static std::array<wchar_t, longest_path> verbatim;
    if (prefix.size() + rest.size() >= verbatim.size()) return path;
    prefix.copy(verbatim.data(), prefix.size());
    rest.copy(verbatim.data() + prefix.size(), rest.size());
    verbatim[prefix.size() + rest.size()] = L'\0';
    return verbatim.data();
}

// The path in UTF-16, in buffers of fixed size (one open per run); null
// when it is not valid UTF-8 or too long.
const wchar_t* to_wide(const char* utf8) {
    static std::array<wchar_t, longest_path> wide;
    const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, wide.data(),
                                             static_cast<int>(wide.size()));
    return length > 0 ? beyond_classic_limit(wide.data()) : nullptr;
}

OVERLAPPED at_offset(std::int64_t offset) {
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
    position.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    return position;
}

bool open_exclusive(const char* utf8_path, file_handle* opened) {
    const wchar_t* path = to_wide(utf8_path);
    if (path == nullptr) return false;
    // Sharing reads only: while the image is open no other program may write
    // it, and a file another program already holds for writing is refused.
    const HANDLE file = ::CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    // Devices (NUL, CON, COM1) and pipes open like files but are none.
    if (::GetFileType(file) != FILE_TYPE_DISK) {
        ::CloseHandle(file);
        return false;
    }
    *opened = reinterpret_cast<file_handle>(file);
    return true;
}

std::int64_t read_at(file_handle file, std::int64_t offset, unsigned char* buffer,
                     std::size_t size) {
    OVERLAPPED position = at_offset(offset);
    DWORD got = 0;
    // One call reads or writes less than 4 GiB; the caller asks again.
    if (!::ReadFile(handle_of(file), buffer, static_cast<DWORD>(size), &got, &position)) {
        return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    }
    return static_cast<std::int64_t>(got);
}

std::int64_t write_at(file_handle file, std::int64_t offset, const unsigned char* bytes,
                      std::size_t size) {
    OVERLAPPED position = at_offset(offset);
    DWORD put = 0;
    if (!::WriteFile(handle_of(file), bytes, static_cast<DWORD>(size), &put, &position)) return -1;
    return static_cast<std::int64_t>(put);
}

std::int64_t size(file_handle file) {
    LARGE_INTEGER length{};
    if (!::GetFileSizeEx(handle_of(file), &length)) return -1;
    return static_cast<std::int64_t>(length.QuadPart);
}

bool sync(file_handle file) { return ::FlushFileBuffers(handle_of(file)) != 0; }

bool duplicate(file_handle file, file_handle* copy) {
    HANDLE process = ::GetCurrentProcess();
    HANDLE second = nullptr;
    if (!::DuplicateHandle(process, handle_of(file), process, &second, 0, FALSE,
                           DUPLICATE_SAME_ACCESS)) {
        return false;
    }
    *copy = reinterpret_cast<file_handle>(second);
    return true;
}

bool close(file_handle file) { return ::CloseHandle(handle_of(file)) != 0; }

bool exists(const char* utf8_path) {
    const wchar_t* path = to_wide(utf8_path);
    return path != nullptr && ::GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

constexpr file_calls windows_calls{open_exclusive, read_at,   write_at, size,
                                   sync,           duplicate, close,    exists};

}  // namespace

const file_calls& system_file_calls() { return windows_calls; }

const file_calls* active_file_calls = &windows_calls;

}  // namespace quandrel::platform
