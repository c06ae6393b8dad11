/* The least a run can do, to measure quandrel against:
 *   floor -d IMAGE   open the image and read the header bytes the report needs
 *   floor -w IMAGE   open the image, write a 21-byte title and sync it
 *   floor -c IMAGE   open the image for reading, read it all in blocks of
 *                    64 KiB, and take zlib's CRC32 and the byte sum of it
 *   floor -o IMAGE OUT  copy the image's ROM data behind its copier header
 *                    into an unnamed file in OUT's folder in blocks of 64 KiB
 *                    with its CRC32, sync it, read it back with its CRC32,
 *                    link it to OUT and sync the folder
 *   floor -p IMAGE PATCH OUT  read a headerless image and a BPS patch whole,
 *                    check the patch's CRC32 and the source's, apply the
 *                    patch, check the target's CRC32, write it into an
 *                    unnamed file in OUT's folder, sync it, read it back
 *                    with its CRC32, link it to OUT and sync the folder
 * Built static, like quandrel, so both pay the same process start. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

enum {
    signature_offset = 512,
    signature_size = 8,
    header_offset = 0x81C0,
    header_report_size = 32,
    title_size = 21,
    block_size = 65536,
};

/* The check's unavoidable work: every byte read once, its CRC32 and sum. */
static int check(int fd) {
    static unsigned char block[block_size];
    uLong crc = crc32(0, Z_NULL, 0);
    uint64_t sum = 0;
    off_t at = 0;
    for (;;) {
        const ssize_t got = pread(fd, block, sizeof block, at);
        if (got < 0) return 1;
        if (got == 0) break;
        crc = crc32(crc, block, (uInt)got);
        for (ssize_t i = 0; i < got; ++i) sum += block[i];
        at += got;
    }
    /* Used, so that no work is left out. */
    return (crc ^ sum) == 1 ? 3 : 0;
}

/* OUT's folder, for the unnamed file and the sync after the link. */
static void folder_of(const char* out, char folder[4096]) {
    const char* slash = strrchr(out, '/');
    if (slash == NULL) {
        strcpy(folder, ".");
    } else {
        memcpy(folder, out, (size_t)(slash - out));
        folder[slash - out] = '\0';
    }
}

/* The written file's unavoidable end: synced, read back whole and its
 * CRC32 compared with `crc`, linked as OUT, OUT's folder synced. */
static int finish(int fd, off_t size, uLong crc, const char* folder, const char* out) {
    static unsigned char block[block_size];
    if (fsync(fd) != 0) return 1;
    uLong back = crc32(0, Z_NULL, 0);
    for (off_t from = 0; from < size;) {
        const ssize_t got = pread(fd, block, sizeof block, from);
        if (got <= 0) return 1;
        back = crc32(back, block, (uInt)got);
        from += got;
    }
    if (back != crc) return 1;
    char self[64];
    snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    if (linkat(AT_FDCWD, self, AT_FDCWD, out, AT_SYMLINK_FOLLOW) != 0) return 1;
    const int dir = open(folder, O_RDONLY | O_DIRECTORY);
    if (dir < 0 || fsync(dir) != 0) return 1;
    close(dir);
    return close(fd) != 0;
}

/* The copy's unavoidable work (Linux): what -o of a headered image into a
 * headerless name must do. */
static int copy(const char* image, const char* out) {
    static unsigned char block[block_size];
    const int in = open(image, O_RDONLY);
    if (in < 0) return 1;
    char folder[4096];
    folder_of(out, folder);
    const int fd = open(folder, O_TMPFILE | O_RDWR, 0666);
    if (fd < 0) return 1;
    uLong crc = crc32(0, Z_NULL, 0);
    off_t at = signature_offset;
    off_t put = 0;
    for (;;) {
        const ssize_t got = pread(in, block, sizeof block, at);
        if (got < 0) return 1;
        if (got == 0) break;
        if (pwrite(fd, block, (size_t)got, put) != got) return 1;
        crc = crc32(crc, block, (uInt)got);
        at += got;
        put += got;
    }
    close(in);
    return finish(fd, put, crc, folder, out);
}

/* A whole file in memory; its size goes to `size`. */
static unsigned char* read_whole(const char* path, size_t* size) {
    const int fd = open(path, O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return NULL;
    unsigned char* bytes = malloc((size_t)st.st_size + 1);
    if (bytes == NULL) return NULL;
    size_t at = 0;
    while (at < (size_t)st.st_size) {
        const ssize_t got = read(fd, bytes + at, (size_t)st.st_size - at);
        if (got <= 0) return NULL;
        at += (size_t)got;
    }
    close(fd);
    *size = at;
    return bytes;
}

/* A BPS number: seven bits a byte, the last one marked by its top bit, each
 * further byte adding one more step so that no number has two spellings. */
static int bps_number(const unsigned char* p, size_t end, size_t* at, uint64_t* value) {
    uint64_t data = 0, shift = 1;
    for (;;) {
        if (*at >= end || shift > ((uint64_t)1 << 56)) return 0;
        const unsigned char x = p[(*at)++];
        data += (x & 0x7f) * shift;
        if (x & 0x80) break;
        shift <<= 7;
        data += shift;
    }
    *value = data;
    return 1;
}

static uint32_t le32(const unsigned char* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

enum { bps_footer_size = 12, bps_target_limit = 64 << 20 };

/* The patch's unavoidable work: apply a BPS patch into a new file. */
static int apply(const char* image, const char* patch_path, const char* out) {
    size_t source_size, patch_size;
    unsigned char* source = read_whole(image, &source_size);
    unsigned char* patch = read_whole(patch_path, &patch_size);
    if (source == NULL || patch == NULL || patch_size < 4 + bps_footer_size ||
        memcmp(patch, "BPS1", 4) != 0)
        return 1;
    const size_t end = patch_size - bps_footer_size;
    const unsigned char* footer = patch + end;
    if (crc32(0, patch, (uInt)(patch_size - 4)) != le32(footer + 8)) return 1;
    size_t at = 4;
    uint64_t want_source, target_size, metadata_size;
    if (!bps_number(patch, end, &at, &want_source) || !bps_number(patch, end, &at, &target_size) ||
        !bps_number(patch, end, &at, &metadata_size) || metadata_size > end - at)
        return 1;
    at += metadata_size;
    if (want_source != source_size || target_size > bps_target_limit ||
        crc32(0, source, (uInt)source_size) != le32(footer))
        return 1;
    unsigned char* target = malloc(target_size + 1);
    if (target == NULL) return 1;
    uint64_t put = 0, source_from = 0, target_from = 0;
    while (at < end) {
        uint64_t action;
        if (!bps_number(patch, end, &at, &action)) return 1;
        const uint64_t length = (action >> 2) + 1;
        if (length > target_size - put) return 1;
        switch (action & 3) {
            case 0: /* source read: the source's bytes at the same place */
                if (put + length > source_size) return 1;
                memcpy(target + put, source + put, length);
                break;
            case 1: /* target read: bytes from the patch */
                if (length > end - at) return 1;
                memcpy(target + put, patch + at, length);
                at += length;
                break;
            default: { /* source or target copy, from a signed relative offset */
                uint64_t offset;
                if (!bps_number(patch, end, &at, &offset)) return 1;
                uint64_t* from = (action & 3) == 2 ? &source_from : &target_from;
                const uint64_t step = offset >> 1;
                if (offset & 1) {
                    if (step > *from) return 1;
                    *from -= step;
                } else {
                    *from += step;
                }
                if ((action & 3) == 2) {
                    if (*from > source_size || length > source_size - *from) return 1;
                    memcpy(target + put, source + *from, length);
                } else {
                    /* It may overlap what it writes: in pieces that do not,
                     * each as long as the distance so far. */
                    if (*from >= put) return 1;
                    for (uint64_t to = put, left = length; left > 0;) {
                        const uint64_t piece = left < to - *from ? left : to - *from;
                        memcpy(target + to, target + *from, piece);
                        to += piece;
                        left -= piece;
                    }
                }
                *from += length;
            }
        }
        put += length;
    }
    if (put != target_size) return 1;
    const uLong crc = crc32(0, target, (uInt)target_size);
    if (crc != le32(footer + 4)) return 1;
    char folder[4096];
    folder_of(out, folder);
    const int fd = open(folder, O_TMPFILE | O_RDWR, 0666);
    if (fd < 0) return 1;
    for (uint64_t written = 0; written < target_size;) {
        const ssize_t got = pwrite(fd, target + written, target_size - written, (off_t)written);
        if (got <= 0) return 1;
        written += (uint64_t)got;
    }
    free(target);
    free(patch);
    free(source);
    return finish(fd, (off_t)target_size, crc, folder, out);
}

int main(int argc, char** argv) {
    if (argc == 4 && strcmp(argv[1], "-o") == 0) return copy(argv[2], argv[3]);
    if (argc == 5 && strcmp(argv[1], "-p") == 0) return apply(argv[2], argv[3], argv[4]);
    if (argc != 3) return 2;
    if (strcmp(argv[1], "-c") == 0) {
        const int fd = open(argv[2], O_RDONLY);
        if (fd < 0) return 1;
        const int status = check(fd);
        return close(fd) != 0 ? 1 : status;
    }
    int fd = open(argv[2], O_RDWR);
    if (fd < 0) return 1;
    int status = 0;
    if (strcmp(argv[1], "-d") == 0) {
        unsigned char bytes[header_report_size];
        if (pread(fd, bytes, signature_size, signature_offset) != signature_size ||
            pread(fd, bytes, header_report_size, header_offset) != header_report_size) {
            status = 1;
        }
    } else {
        static const char title[title_size] = "SUPER MARIOWORLD     ";
        if (pwrite(fd, title, title_size, header_offset) != title_size || fsync(fd) != 0) {
            status = 1;
        }
    }
    if (close(fd) != 0) status = 1;
    return status;
}
