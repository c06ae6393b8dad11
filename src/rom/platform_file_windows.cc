// File calls for Windows. Paths arrive as UTF-8 and are opened through the
// wide-character calls, so names outside the ANSI code page open too.
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
constexpr std::wstring_view network_marker = L"UNC\\";

// A path whose full form is this long or longer opens only in its verbatim
// form (with "\\?\"), the classic limit of 260 characters with its zero.
constexpr std::size_t classic_limit = MAX_PATH;

bool is_letter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

wchar_t upper_case(wchar_t c) {
    return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

// True when `network` ("server\share\...", after the leading "\\" or
// "\\?\UNC\") names the share "pipe" of any server, in any case: opening, even
// asking the attributes of, a name there talks to a named pipe's server.
bool names_pipe_share(std::wstring_view network) {
    constexpr std::wstring_view pipe_share = L"PIPE";
    const std::size_t server_end = network.find(L'\\');
    if (server_end == std::wstring_view::npos) return false;
    std::wstring_view share = network.substr(server_end + 1);
    share = share.substr(0, share.find(L'\\'));
    if (share.size() != pipe_share.size()) return false;
    for (std::size_t i = 0; i < share.size(); ++i) {
        if (upper_case(share[i]) != pipe_share[i]) return false;
    }
    return true;
}

// After "\\?\" or "\\.\": a drive-letter path ("C:\...") or a network
// path ("UNC\server\share\..."), the two forms that name files on disks.
// Anything else is a device: a pipe, a mailslot, a volume ("C:" alone), a
// physical drive, GLOBALROOT.
bool names_disk_file(std::wstring_view rest) {
    if (rest.size() >= 3 && is_letter(rest[0]) && rest[1] == L':' && rest[2] == L'\\') {
        return true;
    }
    if (rest.size() < network_marker.size()) return false;
    for (std::size_t i = 0; i < network_marker.size(); ++i) {
        if (upper_case(rest[i]) != network_marker[i]) return false;
    }
    return !names_pipe_share(rest.substr(network_marker.size()));
}

}  // namespace

// In buffers of fixed size (one name at a time): the full form, made
// verbatim (\\?\) when it passes the classic limit of 260, a form every
// Windows opens whatever its length. Forward slashes count as backslashes,
// as the full form has them.
const wchar_t* file_path(const char* utf8) {
    static std::array<wchar_t, longest_path> wide;
    if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, wide.data(),
                              static_cast<int>(wide.size())) <= 0) {
        return nullptr;
    }
    static std::array<wchar_t, longest_path> full;
    const DWORD length =
        ::GetFullPathNameW(wide.data(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0 || length >= full.size()) return nullptr;
    const std::wstring_view whole(full.data(), length);
    // Verbatim already, in either slash form: recognised before the
    // network-path check, which its leading "\\" would pass too.
    if (whole.starts_with(verbatim_prefix) || whole.starts_with(device_prefix)) {
        return names_disk_file(whole.substr(verbatim_prefix.size())) ? full.data() : nullptr;
    }
    const bool network = whole.starts_with(network_prefix);
    if (network && names_pipe_share(whole.substr(network_prefix.size()))) return nullptr;
    if (length < classic_limit) return full.data();
    // \\server\share\... becomes \\?\UNC\server\share\...
    const std::wstring_view prefix = network ? verbatim_network_prefix : verbatim_prefix;
    const std::wstring_view rest = network ? whole.substr(network_prefix.size()) : whole;
    static std::array<wchar_t, longest_path> verbatim;
    if (prefix.size() + rest.size() >= verbatim.size()) return nullptr;
    prefix.copy(verbatim.data(), prefix.size());
    rest.copy(verbatim.data() + prefix.size(), rest.size());
    verbatim[prefix.size() + rest.size()] = L'\0';
    return verbatim.data();
}

namespace {

// True when the attributes of `path` say a file: not a directory, not a
// device. Opens nothing.
bool attributes_say_file(const wchar_t* path) {
    const DWORD attributes = ::GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

// True when `file` is a file on a disk: not a device, a pipe, a directory
// or a volume (which has no file information of its own).
bool handle_is_disk_file(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION information{};
    return ::GetFileType(file) == FILE_TYPE_DISK &&
           ::GetFileInformationByHandle(file, &information) != 0 &&
           (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

OVERLAPPED at_offset(std::int64_t offset) {
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
    position.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    return position;
}

// How a file is locked while it is open.
enum class lock_mode {
    exclusive,  // to write it
    shared,     // to read it: other readers may lock it too, but no writer
};

// A lock of `mode` on the whole file, however long it grows, as the fcntl
// lock on POSIX: a file another program has locked, any range of it, is
// refused, and no program can lock a range while this one holds the file
// (exclusively; shared, other readers may lock it too).

bool lock_whole_file(HANDLE file, lock_mode mode) {
    OVERLAPPED from_start = at_offset(0);
    const DWORD kind = mode == lock_mode::exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0;
    return ::LockFileEx(file, kind | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                        &from_start) != 0;
}

bool resolve(const char* utf8_path, file_handle* resolved) {
    const wchar_t* path = file_path(utf8_path);
    // Nothing but a disk file is ever opened: opening a pipe connects to its
    // server, opening a device has effects of its own.
    if (path == nullptr || !attributes_say_file(path)) return false;
    // For its attributes only, sharing everything: this works while another
    // program, or this run's own redirection, holds the file.
    const HANDLE file = ::CreateFileW(path, FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    // Checked on what was opened, in case another file took the name.
    if (!handle_is_disk_file(file)) {
        ::CloseHandle(file);
        return false;
    }
    *resolved = reinterpret_cast<file_handle>(file);
    return true;
}

void release(file_handle resolved) { ::CloseHandle(handle_of(resolved)); }

// The very file that was resolved, whatever its name names now, with
// `access`. Sharing reads only: while the image is open no other program
// may write it, and a file another program already holds for writing is
// refused.
bool open_locked(file_handle resolved, file_handle* opened, DWORD access, lock_mode mode) {
    const HANDLE file = ::ReOpenFile(handle_of(resolved), access, FILE_SHARE_READ, 0);
    if (file == INVALID_HANDLE_VALUE) return false;
    if (!handle_is_disk_file(file) || !lock_whole_file(file, mode)) {
        ::CloseHandle(file);
        return false;
    }
    *opened = reinterpret_cast<file_handle>(file);
    return true;
}

bool open_exclusive(const char*, file_handle resolved, file_handle* opened) {
    return open_locked(resolved, opened, GENERIC_READ | GENERIC_WRITE, lock_mode::exclusive);
}

bool open_shared(const char*, file_handle resolved, file_handle* opened) {
    return open_locked(resolved, opened, GENERIC_READ, lock_mode::shared);
}

// The error of the last call here that failed, kept for `last_error`.
DWORD last_failure = ERROR_SUCCESS;

bool failed_with_last_error() {
    last_failure = ::GetLastError();
    return false;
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
    if (!::WriteFile(handle_of(file), bytes, static_cast<DWORD>(size), &put, &position)) {
        failed_with_last_error();
        return -1;
    }
    return static_cast<std::int64_t>(put);
}

std::int64_t size(file_handle file) {
    LARGE_INTEGER length{};
    if (!::GetFileSizeEx(handle_of(file), &length)) return -1;
    return static_cast<std::int64_t>(length.QuadPart);
}

bool sync(file_handle file) {
    return ::FlushFileBuffers(handle_of(file)) != 0 || failed_with_last_error();
}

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

file_error last_error() {
    switch (last_failure) {
        case ERROR_PATH_NOT_FOUND:
        case ERROR_DIRECTORY:
            return file_error::no_folder;
        case ERROR_ACCESS_DENIED:
            return file_error::denied;
        case ERROR_WRITE_PROTECT:
            return file_error::read_only;
        case ERROR_FILENAME_EXCED_RANGE:
            return file_error::name_too_long;
        case ERROR_CANT_RESOLVE_FILENAME:
            return file_error::link_loop;
        case ERROR_CRC:
        case ERROR_READ_FAULT:
        case ERROR_WRITE_FAULT:
        case ERROR_IO_DEVICE:
            return file_error::io_error;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return file_error::disk_full;
        case ERROR_INVALID_NAME:
        case ERROR_NO_UNICODE_TRANSLATION:
            return file_error::invalid_name;
        default:
            return file_error::other;
    }
}

name_state look_up(const char* utf8_path) {
    const wchar_t* path = file_path(utf8_path);
    if (path == nullptr) {
        last_failure = ERROR_INVALID_NAME;
        return name_state::unknown;
    }
    if (::GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES) return name_state::taken;
    // Only these say that no such name exists. A name Windows does not
    // allow exists nowhere either: making it says why.
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
        error == ERROR_INVALID_NAME) {
        return name_state::free;
    }
    last_failure = error;
    return name_state::unknown;
}

// The file `create_unnamed` made, until it is published or discarded: a
// run makes one copy at a time. Windows has no unnamed files: it has a
// short hidden name in the folder of the one it gets.
struct pending_file {
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool published = false;
};
pending_file pending;

bool create_unnamed(const char* utf8_path, file_handle* created) {
    const wchar_t* full = file_path(utf8_path);
    if (full == nullptr) {
        last_failure = ERROR_INVALID_NAME;
        return false;
    }
    const std::wstring path(full);
    const std::size_t separator = path.find_last_of(L"\\/");
    if (separator == std::wstring::npos) {
        last_failure = ERROR_INVALID_NAME;
        return false;
    }
    pending = pending_file{};
    constexpr int attempts = 100;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const std::wstring temporary = path.substr(0, separator + 1) + L".quandrel-" +
                                       std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                       std::to_wstring(attempt);
        // DELETE, so that the open handle can be renamed and removed; shared
        // with no one until then.
        const HANDLE handle =
            ::CreateFileW(temporary.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                          CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            pending.handle = handle;
            *created = reinterpret_cast<file_handle>(handle);
            return true;
        }
        if (::GetLastError() != ERROR_FILE_EXISTS) return failed_with_last_error();
    }
    return failed_with_last_error();
}

publish_result publish(file_handle created, const char* utf8_path) {
    if (handle_of(created) != pending.handle) return publish_result::failed;
    const wchar_t* full = file_path(utf8_path);
    if (full == nullptr) {
        last_failure = ERROR_INVALID_NAME;
        return publish_result::failed;
    }
    const std::wstring target(full);
    // The open handle itself is renamed, never over anything: the name is
    // this very file's, whatever was done to the hidden one.
    const std::size_t name_bytes = target.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(name_bytes);
    std::memcpy(rename->FileName, target.data(), name_bytes);
    if (::SetFileInformationByHandle(pending.handle, FileRenameInfo, rename,
                                     static_cast<DWORD>(buffer.size())) == 0) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
            return publish_result::name_taken;
        }
        last_failure = error;
        return publish_result::failed;
    }
    // Named: from here on it is never taken away again.
    pending.published = true;
    // It was hidden only while it had no name of its own (times of zero
    // are left as they are).
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    static_cast<void>(
        ::SetFileInformationByHandle(pending.handle, FileBasicInfo, &basic, sizeof(basic)));
    if (::FlushFileBuffers(pending.handle) == 0) {
        failed_with_last_error();
        return publish_result::published_sync_failed;
    }
    return publish_result::published;
}

// No other handle may open the file while it is made: its own handle's
// duplicate reads it back.
bool reopen_created(file_handle created, file_handle* reading) {
    return duplicate(created, reading);
}

void discard(file_handle created) {
    if (handle_of(created) == pending.handle && !pending.published) {
        // Removed through its own handle: the file this run made, whatever
        // name it has now, and no other.
        FILE_DISPOSITION_INFO remove{};
        remove.DeleteFile = TRUE;
        static_cast<void>(::SetFileInformationByHandle(pending.handle, FileDispositionInfo, &remove,
                                                       sizeof(remove)));
    }
    ::CloseHandle(handle_of(created));
    if (handle_of(created) == pending.handle) pending = pending_file{};
}

// Which file `file` is, as a volume and a file number, by one of two
// queries. The file-ID query needs no access right, so it works on a handle
// opened for writing only (as a shell's ">>" opens one); the older one is
// the fallback where a system lacks it.
enum class identity_query { file_id, file_index };

struct file_identity {
    std::uint64_t volume = 0;
    std::array<unsigned char, 16> number{};
};

std::optional<file_identity> identity_of(HANDLE file, identity_query query) {
    file_identity identity;
    if (query == identity_query::file_id) {
        FILE_ID_INFO id{};
        if (::GetFileInformationByHandleEx(file, FileIdInfo, &id, sizeof(id)) == 0) {
            return std::nullopt;
        }
        identity.volume = id.VolumeSerialNumber;
        std::memcpy(identity.number.data(), &id.FileId, sizeof(id.FileId));
        return identity;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (::GetFileInformationByHandle(file, &information) == 0) return std::nullopt;
    identity.volume = information.dwVolumeSerialNumber;
    const std::uint64_t index =
        (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
    std::memcpy(identity.number.data(), &index, sizeof(index));
    return identity;
}

// Whether both handles are the same file, as the first query that answers
// for both tells; `unknown` when none does.
identity_match same_identity(HANDLE first, HANDLE second) {
    for (const identity_query query : {identity_query::file_id, identity_query::file_index}) {
        const std::optional<file_identity> a = identity_of(first, query);
        const std::optional<file_identity> b = identity_of(second, query);
        if (!a || !b) continue;
        if (a->number != b->number) return identity_match::different;
        // Wine gives a handle it inherited from a POSIX shell (">>") its
        // file number but no volume: the same number on an unknown volume
        // may be the same file.
        if (a->volume == 0 || b->volume == 0) return identity_match::unknown;
        return a->volume == b->volume ? identity_match::same : identity_match::different;
    }
    return identity_match::unknown;
}

identity_match same_file(file_handle file, file_handle stream) {
    const HANDLE standard = handle_of(stream);
    if (standard == nullptr || standard == INVALID_HANDLE_VALUE) return identity_match::different;
    // Only a disk file can be the image; a console, a pipe or the null
    // device cannot. A stream whose type cannot be asked may be one.
    const DWORD type = ::GetFileType(standard);
    if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) return identity_match::unknown;
    if (type != FILE_TYPE_DISK) return identity_match::different;
    return same_identity(handle_of(file), standard);
}

// A FILETIME's count of 100-nanosecond units, as seconds and nanoseconds.
constexpr std::int64_t units_per_second = 10'000'000;
constexpr std::int64_t nanoseconds_per_unit = 100;

void split_time(std::uint64_t units, std::int64_t& seconds, std::int64_t& nanoseconds) {
    seconds = static_cast<std::int64_t>(units / units_per_second);
    nanoseconds = static_cast<std::int64_t>(units % units_per_second) * nanoseconds_per_unit;
}

bool state(file_handle file, file_state* state) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (::GetFileInformationByHandle(handle_of(file), &information) == 0) return false;
    file_state found;
    found.device = information.dwVolumeSerialNumber;
    found.inode = (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
    found.size = static_cast<std::int64_t>((std::uint64_t{information.nFileSizeHigh} << 32) |
                                           information.nFileSizeLow);
    const std::uint64_t written =
        (std::uint64_t{information.ftLastWriteTime.dwHighDateTime} << 32) |
        information.ftLastWriteTime.dwLowDateTime;
    split_time(written, found.modified_seconds, found.modified_nanoseconds);
    // The change time moves with the metadata too; where the system does not
    // tell it, the last-write time stands in.
    FILE_BASIC_INFO basic{};
    const std::uint64_t changed =
        ::GetFileInformationByHandleEx(handle_of(file), FileBasicInfo, &basic, sizeof(basic)) != 0
            ? static_cast<std::uint64_t>(basic.ChangeTime.QuadPart)
            : written;
    split_time(changed, found.changed_seconds, found.changed_nanoseconds);
    *state = found;
    return true;
}

bool not_regular_file(const char* utf8_path) {
    const wchar_t* path = file_path(utf8_path);
    if (path == nullptr) return false;
    const DWORD attributes = ::GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0;
}

constexpr file_calls windows_calls{.resolve = resolve,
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

std::string_view name_as_opened(std::string_view utf8_path) {
    // Win32 drops a last part of "." (the folder itself names the file then)
    // and the dots and spaces that end a name's last part; a part made of
    // nothing else is left as it is.
    std::string_view path = utf8_path;
    while (path.size() >= 2 && path.back() == '.' &&
           (path[path.size() - 2] == '/' || path[path.size() - 2] == '\\')) {
        path.remove_suffix(2);
    }
    const std::size_t last_part = path.find_last_of("/\\") + 1;
    std::size_t end = path.size();
    while (end > last_part && (path[end - 1] == '.' || path[end - 1] == ' ')) --end;
    return end > last_part ? path.substr(0, end) : path;
}

const file_calls& system_file_calls() { return windows_calls; }

const file_calls* active_file_calls = &windows_calls;

}  // namespace quandrel::platform
