// IPS: "PATCH", then records of a 3-byte big-endian offset and a 2-byte
// big-endian size followed by that many bytes; a size of 0 makes a run, a
// 2-byte count and the one byte repeated. "EOF" where an offset would stand
// ends the records; 3 bytes after it, when there, are the size the result
// is cut to. IPS names no source and no CRC32.
#include <algorithm>

#include "rom/patch_internal.h"

namespace quandrel::rom::patch_detail {
namespace {

constexpr std::size_t offset_bytes = 3;
constexpr std::size_t size_bytes = 2;
constexpr std::size_t run_count_bytes = 2;
constexpr std::size_t truncation_bytes = 3;
// "EOF" read as an offset.
constexpr std::uint32_t end_marker = 0x454F46;

// Walks every record, checking each; `visit` sees them in order.
template <typename visit_record>
patch_read walk_ips(std::span<const unsigned char> patch, visit_record&& visit) {
    byte_reader reader{.bytes = patch, .at = ips_magic.size(), .end = patch.size()};
    patch_info info;
    info.kind = patch_kind::ips;
    for (;;) {
        std::uint32_t offset = 0;
        if (!reader.big_endian(offset_bytes, offset)) return {.error = patch_error::cut_short};
        if (offset == end_marker) break;
        std::uint32_t size = 0;
        if (!reader.big_endian(size_bytes, size)) return {.error = patch_error::cut_short};
        ips_record record;
        record.offset = offset;
        record.size = size;
        if (size == 0) {
            std::uint32_t count = 0;
            std::span<const unsigned char> value;
            if (!reader.big_endian(run_count_bytes, count) || !reader.take(1, value)) {
                return {.error = patch_error::cut_short};
            }
            record.size = count;
            record.run = true;
            record.run_value = value[0];
        } else if (!reader.take(size, record.data)) {
            return {.error = patch_error::cut_short};
        }
        info.highest_write_end = std::max(info.highest_write_end, record.offset + record.size);
        ++info.record_count;
        visit(record);
    }
    if (reader.left() == truncation_bytes) {
        std::uint32_t truncation = 0;
        reader.big_endian(truncation_bytes, truncation);
        info.truncation = truncation;
    } else if (reader.left() != 0) {
        return {.error = patch_error::trailing_bytes};
    }
    return {.info = info};
}

}  // namespace

patch_read read_ips(std::span<const unsigned char> patch, ips_record_visitor* visitor) {
    return walk_ips(patch, [visitor](const ips_record& record) {
        if (visitor != nullptr) visitor->record(record);
    });
}

target_size_found ips_target_size(const patch_info& info, std::int64_t source_size) {
    // The records lengthen the source where they write past its end; a
    // truncation cuts the result, and never lengthens it.
    const std::int64_t patched = std::max(source_size, info.highest_write_end);
    if (info.truncation && *info.truncation > patched) {
        return {.error = patch_error::truncation_past_end};
    }
    const std::int64_t size = info.truncation.value_or(patched);
    if (size > most_patch_target_size) return {.error = patch_error::target_too_large};
    return {.size = size};
}

patch_error apply_ips(std::span<const unsigned char> patch, const patch_info& info,
                      std::span<const unsigned char> source, patch_target& target) {
    const target_size_found size = ips_target_size(info, static_cast<std::int64_t>(source.size()));
    if (size.error != patch_error::none) return size.error;
    const auto target_size = static_cast<std::size_t>(size.size);
    start_from_source(source, target_size, target);
    const patch_read read = walk_ips(patch, [&target, target_size](const ips_record& record) {
        // What a record writes past a truncation is cut off with the rest.
        const auto from = static_cast<std::size_t>(record.offset);
        if (from >= target_size) return;
        const std::size_t count =
            std::min(static_cast<std::size_t>(record.size), target_size - from);
        if (record.run) {
            std::fill_n(target.begin() + static_cast<std::ptrdiff_t>(from), count,
                        record.run_value);
        } else {
            std::copy_n(record.data.begin(), count,
                        target.begin() + static_cast<std::ptrdiff_t>(from));
        }
    });
    return read.error;
}

}  // namespace quandrel::rom::patch_detail
