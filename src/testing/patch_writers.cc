/*
 * Builds test inputs: IPS, BPS and UPS patches made by comparing a source with a target, plus the
 * altered ROM images they are made from. The byte-appending helpers at the top serve all three
 * formats. IPS and UPS are written in one pass over the target, while BPS goes through a writer
 * that emits actions and rebuilds the target as it goes, so its actions must come in output order
 * and cover the whole target before the checksums are added. BPS and UPS share the number encoding
 * and the closing CRC32s.
 */
#include "testing/patch_writers.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace quandrel::testing {
namespace {

constexpr std::size_t ips_longest_record = 0xFFFF;
// The offset whose three bytes spell "EOF"; a record starting there would read as the end of the
// patch.
constexpr std::size_t ips_end_marker = 0x454F46;
constexpr unsigned char byte_mask = 0xFF;

// Writes the lowest `size` bytes of the value, highest first: 0x1234 in three bytes gives 00 12
// 34. Higher bits are dropped, so the value has to fit.
void append_big_endian(bytes& out, std::uint64_t value, std::size_t size) {
    for (std::size_t i = size; i-- > 0;)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

void append_little_endian_32(bytes& out, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// Byte by byte: GCC 12 warns falsely of a vector's range insert here.
template <typename iterator>
void append_range(bytes& out, iterator first, iterator last) {
    for (; first != last; ++first) out.push_back(static_cast<unsigned char>(*first));
}

void append_text(bytes& out, std::string_view text) { append_range(out, text.begin(), text.end()); }

// Reads zero past the source's end, so that XOR with a longer target yields the target's own byte
// there.
unsigned char source_at(const bytes& source, std::size_t at) {
    return at < source.size() ? source[at] : 0;
}

// Whether the target differs from the source at `at`; past the source's
// end, every byte is written.
bool differs(const bytes& source, const bytes& target, std::size_t at) {
    return at >= source.size() || source[at] != target[at];
}

// Tests the bytes for a run itself rather than relying on the caller, because a record moved back
// one byte may no longer hold a single value. `size` must fit in two bytes.
void ips_record(bytes& out, std::size_t offset, const bytes& target, std::size_t size,
                const ips_options& options) {
    const bool run = size >= options.shortest_run &&
                     std::all_of(target.begin() + static_cast<long>(offset),
                                 target.begin() + static_cast<long>(offset + size),
                                 [&](unsigned char b) { return b == target[offset]; });
    append_big_endian(out, offset, 3);
    if (run) {
        // A size of zero marks an RLE record: the real length and the one repeated byte follow in
        // place of the data.
        append_big_endian(out, 0, 2);
        append_big_endian(out, size, 2);
        out.push_back(target[offset]);
        return;
    }
    append_big_endian(out, size, 2);
    append_range(out, target.begin() + static_cast<long>(offset),
                 target.begin() + static_cast<long>(offset + size));
}

// The order matters: the last CRC32 covers the patch including the two just appended.
void add_crcs(bytes& patch, const bytes& source, const bytes& target) {
    append_little_endian_32(patch, crc32_of(source));
    append_little_endian_32(patch, crc32_of(target));
    append_little_endian_32(patch, crc32_of(patch));
}

}  // namespace

// Seven bits a byte, lowest first, with the high bit set on the last byte only. Thus 0 gives 80,
// 127 gives FF and 128 gives 00 80.
void append_number(bytes& out, std::uint64_t value) {
    for (;;) {
        const auto low = static_cast<unsigned char>(value & 0x7F);
        value >>= 7;
        if (value == 0) {
            out.push_back(low | 0x80);
            return;
        }
        out.push_back(low);
        // A further byte already implies a value of at least one, so one is taken off; this leaves
        // each number a single encoding.
        --value;
    }
}

bytes release_data(std::uint32_t crc) {
    // Inside the ROM data, clear of the internal header.
    constexpr std::size_t forged_at = 0x10000;
    bytes data = make_image({.rom_size = 512 * kib, .title = "SUPER MARIOWORLD     "});
    // Comes after the title is in place, since the CRC32 covers the whole image and a later change
    // would spoil it.
    forge_crc32(data, 0, forged_at, crc);
    return data;
}

bytes make_patch(patch_format kind, const bytes& source, const bytes& target) {
    switch (kind) {
        case patch_format::ips:
            return make_ips(source, target);
        case patch_format::bps:
            return make_bps(source, target);
        case patch_format::ups:
            return make_ups(source, target);
    }
    return {};
}

void fix_patch_crc(bytes& patch) {
    // A patch this short has no CRC32 to put right.
    if (patch.size() < 4) return;
    // The old CRC32 goes first because the new one must cover only what stands before it. The
    // source's and target's CRC32s stay as they are.
    patch.erase(patch.end() - 4, patch.end());
    append_little_endian_32(patch, crc32_of(patch));
}

bytes make_ips(const bytes& source, const bytes& target, const ips_options& options) {
    bytes out;
    append_text(out, "PATCH");
    const auto run_end = [&target](std::size_t from, std::size_t end) {
        std::size_t same = from;
        while (same < end && target[same] == target[from]) ++same;
        return same;
    };
    for (std::size_t at = 0; at < target.size();) {
        if (!differs(source, target, at)) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < target.size() && differs(source, target, end)) ++end;
        // Runs of one value become RLE records of their own, the rest plain
        // ones, each at most as long as a record may be (less one, for the
        // byte a record gains where it may not start at "EOF").
        for (std::size_t from = at; from < end;) {
            std::size_t to = run_end(from, end);
            // Too short for RLE, so the plain record swallows whole runs until one long enough
            // begins. With a shortest run of 8, A A B followed by eight Cs gives a plain record of
            // three bytes, then an RLE record.
            if (to - from < options.shortest_run) {
                while (to < end && run_end(to, end) - to < options.shortest_run) {
                    to = run_end(to, end);
                }
            }
            to = std::min(to, from + ips_longest_record - 1);
            // Stepping back one byte is harmless: the byte before is written with its target
            // value, which it has already. The limit above leaves room for it, so the size stays
            // within 0xFFFF.
            const std::size_t start = from == ips_end_marker ? from - 1 : from;
            ips_record(out, start, target, to - start, options);
            from = to;
        }
        at = end;
    }
    append_text(out, "EOF");
    if (options.always_truncate || (options.truncate && target.size() < source.size())) {
        append_big_endian(out, target.size(), 3);
    }
    return out;
}

// Only a reference to the source is kept, so it must outlive the writer. The target has its full
// size from the start, and actions fill it in place at `output_`.
bps_writer::bps_writer(const bytes& source, std::size_t target_size, std::string_view metadata)
    : source_(source), target_(target_size, 0) {
    append_text(patch_, "BPS1");
    append_number(patch_, source.size());
    append_number(patch_, target_size);
    append_number(patch_, metadata.size());
    append_text(patch_, metadata);
}

void bps_writer::action(unsigned kind, std::size_t length) {
    // The length is stored less one, above two bits of kind, so it must be at least 1: five bytes
    // of kind 1 give (4 << 2) | 1 = 17.
    append_number(patch_, ((length - 1) << 2) | kind);
}

void bps_writer::source_read(std::size_t length) {
    action(0, length);
    std::copy_n(source_.begin() + static_cast<long>(output_), length,
                target_.begin() + static_cast<long>(output_));
    output_ += length;
}

void bps_writer::target_read(const bytes& data) {
    action(1, data.size());
    append_range(patch_, data.begin(), data.end());
    std::copy(data.begin(), data.end(), target_.begin() + static_cast<long>(output_));
    output_ += data.size();
}

namespace {
// The sign goes in the lowest bit, the distance above it: 3 becomes 6 and -3 becomes 7.
std::uint64_t relative(std::int64_t from, std::int64_t to) {
    const std::int64_t distance = to - from;
    return distance < 0 ? (static_cast<std::uint64_t>(-distance) << 1) | 1
                        : static_cast<std::uint64_t>(distance) << 1;
}
}  // namespace

void bps_writer::source_copy(std::size_t offset, std::size_t length) {
    action(2, length);
    append_number(patch_, relative(source_offset_, static_cast<std::int64_t>(offset)));
    std::copy_n(source_.begin() + static_cast<long>(offset), length,
                target_.begin() + static_cast<long>(output_));
    // The next copy is measured from this one's end. After 8 bytes from offset 100, a copy from
    // 108 stores distance 0, and one from 100 again stores -8 as 17.
    source_offset_ = static_cast<std::int64_t>(offset + length);
    output_ += length;
}

void bps_writer::target_copy(std::size_t offset, std::size_t length) {
    action(3, length);
    append_number(patch_, relative(target_offset_, static_cast<std::int64_t>(offset)));
    // One byte at a time and forwards, since the stretch may overlap its own output: copying from
    // one byte back repeats that byte `length` times.
    for (std::size_t i = 0; i < length; ++i) target_[output_ + i] = target_[offset + i];
    target_offset_ = static_cast<std::int64_t>(offset + length);
    output_ += length;
}

bytes bps_writer::finish() const {
    // Works on a copy, so the writer stays unchanged and `finish` can be called again.
    bytes patch = patch_;
    add_crcs(patch, source_, target_);
    return patch;
}

bytes make_bps(const bytes& source, const bytes& target) {
    constexpr std::size_t window = 8;
    // Packs eight bytes into a number for lookup only. Both maps use the same packing, so the
    // machine's byte order makes no difference; the caller ensures eight bytes remain.
    const auto key = [](const bytes& b, std::size_t at) {
        std::uint64_t k = 0;
        std::memcpy(&k, b.data() + at, window);
        return k;
    };
    // Where each 8-byte stretch of the source (every 8th one) and of the
    // target made so far (each) starts.
    std::unordered_map<std::uint64_t, std::size_t> in_source;
    for (std::size_t at = 0; at + window <= source.size(); at += window) {
        // `emplace` keeps the first position when a stretch occurs more than once.
        in_source.emplace(key(source, at), at);
    }
    std::unordered_map<std::uint64_t, std::size_t> in_target;
    std::size_t indexed = 0;
    bps_writer writer(source, target.size());
    bytes pending;
    // Pending bytes must be written before any other action, as the writer places each action at
    // its current output; that position plus the pending bytes always equals `at`. An empty read
    // is skipped because its length could not be stored.
    const auto flush = [&] {
        if (!pending.empty()) writer.target_read(pending);
        pending.clear();
    };
    const auto match = [&](const bytes& from, std::size_t start, std::size_t at,
                           std::size_t limit) {
        std::size_t length = 0;
        while (at + length < target.size() && start + length < limit &&
               from[start + length] == target[at + length]) {
            ++length;
        }
        return length;
    };
    for (std::size_t at = 0; at < target.size();) {
        // Indexes only stretches that end at or before `at`, so a copy starts from bytes already
        // made.
        while (indexed + window <= at) {
            in_target.emplace(key(target, indexed), indexed);
            ++indexed;
        }
        std::size_t same = match(source, at, at, source.size());
        // Shorter matches in place are not worth an action of their own and fall through to the
        // lookups.
        if (same >= window) {
            flush();
            writer.source_read(same);
            at += same;
            continue;
        }
        if (at + window <= target.size()) {
            const std::uint64_t k = key(target, at);
            if (const auto found = in_source.find(k); found != in_source.end()) {
                const std::size_t length = match(source, found->second, at, source.size());
                flush();
                writer.source_copy(found->second, length);
                at += length;
                continue;
            }
            if (const auto found = in_target.find(k); found != in_target.end()) {
                // The match may run past `at` into bytes the copy itself makes. For twenty equal
                // bytes and an empty source, eight are written as new and the other twelve copied
                // from offset 0.
                const std::size_t length = match(target, found->second, at, target.size());
                flush();
                writer.target_copy(found->second, length);
                at += length;
                continue;
            }
        }
        pending.push_back(target[at]);
        ++at;
    }
    flush();
    return writer.finish();
}

bytes make_ups(const bytes& source, const bytes& target) {
    bytes patch;
    append_text(patch, "UPS1");
    append_number(patch, source.size());
    append_number(patch, target.size());
    std::size_t last = 0;  // where the last run's end left the position
    for (std::size_t at = 0; at < target.size();) {
        if ((source_at(source, at) ^ target[at]) == 0) {
            ++at;
            continue;
        }
        // Stores the count of unchanged bytes since `last`. Changes at 5 and 6 store 5 and end
        // with `last` at 8, so a change at 10 then stores 2.
        append_number(patch, at - last);
        while (at < target.size() && (source_at(source, at) ^ target[at]) != 0) {
            patch.push_back(
                static_cast<unsigned char>((source_at(source, at) ^ target[at]) & byte_mask));
            ++at;
        }
        // The zero ends the run and also stands for the unchanged byte after it, hence the extra
        // step. For a run reaching the target's end, `at` goes one past it and the loop stops.
        patch.push_back(0);
        ++at;
        last = at;
    }
    add_crcs(patch, source, target);
    return patch;
}

// The base must reach at least 0x22000 bytes, the end of the code copied from it.
bytes make_hack(const bytes& base) {
    constexpr std::size_t hack_size = 1024 * kib;
    constexpr std::size_t header = 0x7FC0;
    constexpr std::size_t size_byte = header + 0x17;
    constexpr std::size_t complement = header + 28;
    constexpr std::size_t checksum = header + 30;
    constexpr unsigned char one_mib = 0x0A;
    bytes hack = base;
    hack.resize(hack_size, 0xFF);
    const std::string_view title = "MY LEVEL EDITOR HACK ";
    std::copy(title.begin(), title.end(), hack.begin() + header);
    hack[size_byte] = one_mib;
    // New code in the expanded half, code moved there from the first, a
    // level's bytes rewritten.
    std::copy_n(base.begin() + 0x20000, 0x2000, hack.begin() + 0x88000);
    for (std::size_t i = 0; i < 0x600; ++i)
        hack[0x90000 + i] = static_cast<unsigned char>(i * 29 + 5);
    for (std::size_t i = 0; i < 0x300; ++i)
        hack[0x30000 + i] = static_cast<unsigned char>(i ^ 0x5A);
    // The checksum as the editor fixes it: summed with the pair at
    // $0000/$FFFF, then stored with its complement.
    hack[complement] = 0xFF;
    hack[complement + 1] = 0xFF;
    hack[checksum] = 0;
    hack[checksum + 1] = 0;
    // Storing the result does not alter the sum: a byte and its complement add up to 0xFF, so the
    // four bytes total 0x1FE before and after. For 0x1234 they become CB ED 34 12.
    const std::uint16_t sum = console_checksum_of(hack);
    hack[checksum] = static_cast<unsigned char>(sum & byte_mask);
    hack[checksum + 1] = static_cast<unsigned char>(sum >> 8);
    hack[complement] = static_cast<unsigned char>(~sum & byte_mask);
    hack[complement + 1] = static_cast<unsigned char>((~sum >> 8) & byte_mask);
    return hack;
}

bytes with_common_copier_header(const bytes& data) {
    constexpr std::size_t header_size = 512;
    bytes headed(header_size + data.size(), 0);
    // Stored low byte first: 512 KiB is 64 units, giving 40 00. A remainder below 8 KiB is not
    // counted.
    const std::size_t units = data.size() / (8 * kib);
    headed[0] = static_cast<unsigned char>(units & byte_mask);
    headed[1] = static_cast<unsigned char>((units >> 8) & byte_mask);
    std::copy(data.begin(), data.end(), headed.begin() + header_size);
    return headed;
}

}  // namespace quandrel::testing
