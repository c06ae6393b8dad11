/* The least a run can do, to measure quandrel against:
 *   floor -d IMAGE   open the image and read the header bytes the report needs
 *   floor -w IMAGE   open the image, write a 21-byte title and sync it
 *   floor -c IMAGE   open the image for reading, read it all in blocks of
 *                    64 KiB, and take zlib's CRC32 and the byte sum of it
 *   floor -o IMAGE OUT  copy the image's ROM data behind its copier header
 *                    into an unnamed file in OUT's folder in blocks of 64 KiB
 *                    with its CRC32, sync it, read it back with its CRC32,
 *                    link it to OUT and sync the folder
 * Built static, like quandrel, so both pay the same process start. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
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

/* The copy's unavoidable work (Linux): what -o of a headered image into a
 * headerless name must do. */
static int copy(const char* image, const char* out) {
    static unsigned char block[block_size];
    const int in = open(image, O_RDONLY);
    if (in < 0) return 1;
    char folder[4096];
    const char* slash = strrchr(out, '/');
    if (slash == NULL) {
        strcpy(folder, ".");
    } else {
        memcpy(folder, out, (size_t)(slash - out));
        folder[slash - out] = '\0';
    }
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
    if (fsync(fd) != 0) return 1;
    uLong back = crc32(0, Z_NULL, 0);
    for (off_t from = 0; from < put;) {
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
    close(in);
    return close(fd) != 0;
}

int main(int argc, char** argv) {
    if (argc == 4 && strcmp(argv[1], "-o") == 0) return copy(argv[2], argv[3]);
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
