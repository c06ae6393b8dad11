/* The least a run can do, to measure quandrel against:
 *   floor -d IMAGE   open the image and read the header bytes the report needs
 *   floor -w IMAGE   open the image, write a 21-byte title and sync it
 * Built static, like quandrel, so both pay the same process start. */
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

enum {
    signature_offset = 512,
    signature_size = 8,
    header_offset = 0x81C0,
    header_report_size = 32,
    title_size = 21,
};

int main(int argc, char** argv) {
    if (argc != 3) return 2;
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
