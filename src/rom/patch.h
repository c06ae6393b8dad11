// Patches as users download them (IPS, BPS, UPS): read and checked whole
// from their bytes, then applied to a source held in memory. Nothing here
// prints, writes a file or ends the run; every fault is a typed error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace quandrel::rom {

// No patch makes a file larger than this: a bigger size in a patch is a
// damaged patch or not meant for this game, and memory stays bounded.
inline constexpr std::int64_t most_patch_target_size = std::int64_t{64} * 1024 * 1024;

enum class patch_kind { ips, bps, ups };

// Leaves the bytes a vector grows by unset, where each is written before it
// is read: a patch's target is made at its full size first, and zeroing it
// only to overwrite it costs a pass over every byte.
template <class T>
class unset_allocator : public std::allocator<T> {
public:
    template <class U>
    struct rebind {
        using other = unset_allocator<U>;
    };
    using std::allocator<T>::allocator;

    template <class U>
    void construct(U* at) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(at)) U;
    }
    template <class U, class... Args>
    void construct(U* at, Args&&... args) {
        std::allocator_traits<std::allocator<T>>::construct(static_cast<std::allocator<T>&>(*this),
                                                            at, std::forward<Args>(args)...);
    }
};

// What applying a patch makes.
using patch_target = std::vector<unsigned char, unset_allocator<unsigned char>>;

enum class patch_error {
    none,
    not_a_patch,         // it opens with no IPS, BPS or UPS magic
    cut_short,           // it ends inside a record, a number, or before its end
    trailing_bytes,      // bytes follow its end
    number_too_large,    // a variable-length number runs past any size there can be
    target_too_large,    // what it makes would exceed `most_patch_target_size`
    writes_past_target,  // a record or action writes past the end of what it makes
    reads_past_source,   // an action reads past the end of the source it names
    copies_unwritten,    // a copy from what it makes reads bytes not made yet
    target_not_filled,   // its actions make fewer bytes than the size it names
    patch_crc_wrong,     // the CRC32 of its own bytes is not the one it ends with
    // Found only when it is applied to a source:
    source_size_wrong,    // the source is not the size the patch was made from
    source_crc_wrong,     // the source's CRC32 is not the one the patch was made from
    target_crc_wrong,     // what it made is not the CRC32 it names
    truncation_past_end,  // an IPS truncation lies past the end of the patched data
};

// What a patch says of itself, once its bytes are read and checked.
struct patch_info {
    patch_kind kind = patch_kind::ips;
    // BPS and UPS name what they were made from and what they make.
    std::optional<std::int64_t> source_size;
    std::optional<std::uint32_t> source_crc32;
    std::optional<std::int64_t> target_size;
    std::optional<std::uint32_t> target_crc32;
    // IPS: the size the result is cut to, when the patch gives one, and
    // where its highest write ends.
    std::optional<std::int64_t> truncation;
    std::int64_t highest_write_end = 0;
    std::int64_t record_count = 0;  // IPS records, or BPS actions, or UPS XOR runs
};

// An IPS record as it is read: `size` bytes at `offset`, either `data` or,
// for a run, `size` times `run_value`.
struct ips_record {
    std::int64_t offset = 0;
    std::int64_t size = 0;
    std::span<const unsigned char> data;  // empty for a run
    bool run = false;
    unsigned char run_value = 0;
};

// Sees each IPS record as the reader checks it.
class ips_record_visitor {
public:
    ips_record_visitor() = default;
    ips_record_visitor(const ips_record_visitor&) = default;
    ips_record_visitor& operator=(const ips_record_visitor&) = default;
    virtual ~ips_record_visitor() = default;
    virtual void record(const ips_record& record) = 0;

protected:
    ips_record_visitor(ips_record_visitor&&) = default;
    ips_record_visitor& operator=(ips_record_visitor&&) = default;
};

struct patch_read {
    patch_error error = patch_error::none;
    patch_info info{};  // meaningful when `error` is `none`
};

// Reads and checks the whole of `patch`: its magic, every record, action and
// number, every offset and length against the sizes it names, its end and,
// for BPS and UPS, its own CRC32. An IPS patch's records go to `visitor`,
// when given, in order.
patch_read read_patch(std::span<const unsigned char> patch, ips_record_visitor* visitor = nullptr);

// The size `apply_patch` makes from a source of `source_size` bytes.
struct target_size_found {
    patch_error error = patch_error::none;
    std::int64_t size = 0;
};
target_size_found patch_target_size(const patch_info& info, std::int64_t source_size);

// Applies `patch`, read as `info`, to `source` into `target`, which is
// resized once to the size made (its bytes unset until they are made):
// nothing else is held. For BPS and UPS the source's size and CRC32 are
// checked first and the result's after. `target` stands for nothing unless
// the result is `none`.
patch_error apply_patch(std::span<const unsigned char> patch, const patch_info& info,
                        std::span<const unsigned char> source, patch_target& target);

// The little-endian 32-bit number at `at` of `bytes`, which holds it.
std::uint32_t little_endian_32(std::span<const unsigned char> bytes, std::size_t at);

}  // namespace quandrel::rom
