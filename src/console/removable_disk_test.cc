// End-to-end: -o onto the disks users copy a game to, an SD card's FAT32
// and exFAT, made as image files and mounted through FUSE (as a user's
// desktop mounts them) and, where the machine lets a test attach a loop
// device, through the kernel's own drivers. These file systems have no
// unnamed files, no hard links and no no-replace renames; the copy must
// still be exact, never go over a file, and never leave part of a copy
// under its name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "testing/test_image.h"
#include "testing/tool_run.h"

namespace quandrel::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t header_size = 512;
// FAT32's smallest volume with mkfs.vfat's default cluster size is about
// 33 MiB; the file is sparse, so it costs next to nothing.
constexpr std::uintmax_t disk_size = 40ULL * 1024 * 1024;

// The program `name`, by its PATH or, as a user's PATH often lacks them,
// the system's own folders, where the file systems' tools live; empty when
// it is nowhere.
std::string program_path(std::string_view name) {
    std::vector<std::string> folders;
    const char* path = std::getenv("PATH");
    for (std::string_view rest = path != nullptr ? path : ""; !rest.empty();) {
        const std::size_t colon = rest.find(':');
        folders.emplace_back(rest.substr(0, colon));
        rest = colon == std::string_view::npos ? "" : rest.substr(colon + 1);
    }
    folders.insert(folders.end(), {"/usr/local/sbin", "/usr/sbin", "/sbin"});
    for (const std::string& folder : folders) {
        const std::string candidate = folder + "/" + std::string(name);
        if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

// What a failed helper said, on one line.
std::string said(const tool_result& result) {
    std::string text = result.errors.empty() ? result.output : result.errors;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    std::string line;
    for (const char c : text) {
        if (c != '\n' && (c != ' ' || !line.ends_with(' '))) line.push_back(c == '\t' ? ' ' : c);
        if (c == '\n' && !line.ends_with(' ')) line.push_back(' ');
    }
    return "status " + std::to_string(result.status) + ": " + line;
}

enum class driver {
    fuse,    // the FUSE program mounts the image (an exFAT one as root: its loop device)
    kernel,  // the kernel's driver mounts the image's loop device (root only)
};

struct disk_kind {
    const char* name;
    const char* format_program;  // the mkfs that makes the file system
    std::vector<std::string> format_arguments;
    const char* package;  // what holds the mkfs program, for the reason of a skip
    driver through;
    const char* fuse_program;  // the FUSE program and its options before the image
    std::vector<std::string> fuse_options;
    const char* fuse_package;
    const char* kernel_type;  // mount -t
    // exfat-fuse, run as root, mounts a block device only.
    bool fuse_needs_block_device_as_root;
};

const disk_kind disk_kinds[] = {
    {.name = "fat32_through_fuse",
     .format_program = "mkfs.vfat",
     .format_arguments = {"-F", "32"},
     .package = "dosfstools",
     .through = driver::fuse,
     // Read-write is an option of its own there: without it the disk is read-only.
     .fuse_program = "fusefat",
     .fuse_options = {"-o", "rw+"},
     .fuse_package = "fusefat",
     .kernel_type = "",
     .fuse_needs_block_device_as_root = false},
    {.name = "exfat_through_fuse",
     .format_program = "mkfs.exfat",
     .format_arguments = {},
     .package = "exfatprogs",
     .through = driver::fuse,
     .fuse_program = "mount.exfat-fuse",
     .fuse_options = {},
     .fuse_package = "exfat-fuse",
     .kernel_type = "",
     .fuse_needs_block_device_as_root = true},
    {.name = "fat32_through_the_kernel",
     .format_program = "mkfs.vfat",
     .format_arguments = {"-F", "32"},
     .package = "dosfstools",
     .through = driver::kernel,
     .fuse_program = "",
     .fuse_options = {},
     .fuse_package = "",
     .kernel_type = "vfat",
     .fuse_needs_block_device_as_root = false},
    {.name = "exfat_through_the_kernel",
     .format_program = "mkfs.exfat",
     .format_arguments = {},
     .package = "exfatprogs",
     .through = driver::kernel,
     .fuse_program = "",
     .fuse_options = {},
     .fuse_package = "",
     .kernel_type = "exfat",
     .fuse_needs_block_device_as_root = false},
};

// A row's name in the test's own.
void PrintTo(const disk_kind& kind, std::ostream* out) { *out << kind.name; }

// A fresh file system of `kind` in an image file, mounted at `folder()`
// inside a temporary directory that also holds the images to copy, until
// destroyed. When the machine cannot mount it, `why_not()` says why.
class mounted_disk {
public:
    explicit mounted_disk(const disk_kind& kind) : kind_(kind) {
        image_ = dir_.file("disk.img");
        folder_ = dir_.file("disk");
        try {
            why_not_ = mount();
        } catch (...) {
            unmount();  // no destructor runs for what the constructor left
            throw;
        }
    }
    ~mounted_disk() { unmount(); }
    mounted_disk(const mounted_disk&) = delete;
    mounted_disk& operator=(const mounted_disk&) = delete;

    [[nodiscard]] const std::string& why_not() const { return why_not_; }
    [[nodiscard]] const temp_dir& dir() const { return dir_; }
    [[nodiscard]] const std::string& folder() const { return folder_; }

private:
    // Empty when mounted, else why not.
    std::string mount() {
        const std::string format = program_path(kind_.format_program);
        if (format.empty()) {
            return std::string(kind_.format_program) + " is missing (" + kind_.package + ")";
        }
        std::string mounter;
        if (kind_.through == driver::fuse) {
            if (::access("/dev/fuse", F_OK) != 0) return "/dev/fuse is missing";
            if (::access("/dev/fuse", R_OK | W_OK) != 0) {
                return "this user may not open /dev/fuse";
            }
            mounter = program_path(kind_.fuse_program);
            if (mounter.empty()) {
                return std::string(kind_.fuse_program) + " is missing (" + kind_.fuse_package + ")";
            }
            unmounter_ = program_path("fusermount3");
            if (unmounter_.empty()) unmounter_ = program_path("fusermount");
            if (unmounter_.empty()) return "fusermount is missing (fuse3)";
        } else {
            if (::geteuid() != 0) return "only root may attach a loop device and mount it";
            mounter = program_path("mount");
            unmounter_ = program_path("umount");
            if (mounter.empty() || unmounter_.empty()) return "mount is missing (util-linux)";
        }

        write_file(image_, {});
        fs::resize_file(image_, disk_size);
        std::vector<std::string> make{format};
        make.insert(make.end(), kind_.format_arguments.begin(), kind_.format_arguments.end());
        make.push_back(image_);
        const tool_result made = run_program(make);
        if (made.status != 0) {
            throw std::runtime_error(std::string(kind_.format_program) + " failed: " + said(made));
        }
        fs::create_directory(folder_);

        std::string device = image_;
        const bool block_device = kind_.through == driver::kernel ||
                                  (kind_.fuse_needs_block_device_as_root && ::geteuid() == 0);
        if (block_device) {
            const std::string losetup = program_path("losetup");
            if (losetup.empty()) return "losetup is missing (util-linux)";
            const tool_result attached = run_program({losetup, "--find", "--show", image_});
            if (attached.status != 0) return "no loop device could be attached: " + said(attached);
            loop_device_ = attached.output.substr(0, attached.output.find('\n'));
            device = loop_device_;
        }
        std::vector<std::string> command{mounter};
        if (kind_.through == driver::fuse) {
            command.insert(command.end(), kind_.fuse_options.begin(), kind_.fuse_options.end());
        } else {
            command.insert(command.end(), {"-t", kind_.kernel_type});
        }
        command.insert(command.end(), {device, folder_});
        const tool_result mounted = run_program(command);
        if (mounted.status != 0) {
            return std::string(kind_.through == driver::fuse ? kind_.fuse_program : "mount") +
                   " could not mount the image: " + said(mounted);
        }
        mounted_ = true;
        // A mounter that says it mounted but did not would leave the tests
        // writing into the temporary directory itself.
        struct stat inside {};
        struct stat outside {};
        if (::stat(folder_.c_str(), &inside) != 0 || ::stat(dir_.path().c_str(), &outside) != 0 ||
            inside.st_dev == outside.st_dev) {
            throw std::runtime_error("the mounter said it mounted, but " + folder_ +
                                     " is no mount point");
        }
        return "";
    }

    void unmount() {
        if (mounted_) {
            const bool fuse = kind_.through == driver::fuse;
            if (run_program({unmounter_, fuse ? "-u" : "--", folder_}).status != 0) {
                // Still busy: detached now, gone once nothing uses it.
                run_program({unmounter_, fuse ? "-uz" : "-l", folder_});
            }
        }
        if (!loop_device_.empty()) {
            // Freed at once, or as soon as the file system lets go of it.
            run_program({program_path("losetup"), "--detach", loop_device_});
        }
    }

    temp_dir dir_;  // first made, last gone: it holds the image and the mount point
    const disk_kind& kind_;
    std::string image_;
    std::string folder_;
    std::string unmounter_;
    std::string loop_device_;
    bool mounted_ = false;
    std::string why_not_;
};

// The copier header the common headered dumps carry, for `data_size`
// bytes of ROM data.
bytes common_header(std::size_t data_size) {
    bytes header(header_size, 0);
    const std::size_t units = data_size / (8 * kib);
    header[0] = static_cast<unsigned char>(units & 0xFF);
    header[1] = static_cast<unsigned char>(units >> 8);
    return header;
}

bytes joined(const bytes& first, const bytes& second) {
    bytes all(first);
    all.insert(all.end(), second.begin(), second.end());
    return all;
}

std::string announced(const std::string& out, bool copier_header) {
    return std::string("\nwriting a copy ") +
           (copier_header ? "with a copier header" : "without a copier header") + " into \"" + out +
           "\"...";
}

std::string written_text(const bytes& copy, bool copier_header) {
    return "\nthe copy was written: " + std::to_string(copy.size()) + " bytes, ROM data CRC32 " +
           hex8(crc32_of(copy, copier_header ? header_size : 0)) + ", file CRC32 " +
           hex8(crc32_of(copy)) + ". ";
}

const std::string taken = "\nsomething has that name already; nothing was written. ";

// The names in `folder`, hidden ones too.
std::set<std::string> names_in(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(utf8_path(folder))) {
        const std::u8string name = entry.path().filename().u8string();
        names.emplace(name.begin(), name.end());
    }
    return names;
}

class RemovableDisk : public ::testing::TestWithParam<disk_kind> {
protected:
    void SetUp() override {
        if (tool_runs_on_emulated_system()) {
            GTEST_SKIP() << "the emulated system's tool does not see this system's mounts";
        }
        disk_.emplace(GetParam());
        if (!disk_->why_not().empty()) GTEST_SKIP() << disk_->why_not();
    }

    [[nodiscard]] const temp_dir& dir() const { return disk_->dir(); }
    // The disk's folder, as the tool is given it from the run's directory.
    static constexpr std::string_view on_disk = "disk/";

    std::optional<mounted_disk> disk_;
};

// Each header state into each kind of name: the bytes exactly, the whole
// output, and nothing else left on the disk.
TEST_P(RemovableDisk, WritesTheCopyByteForByte) {
    const bytes headered = make_image({.copier_header = true});
    const bytes headerless = make_image({});
    const bytes data(headered.begin() + header_size, headered.end());
    struct copy_case {
        const char* name;
        const char* image_name;
        const bytes& image;
        std::string out;
        bytes copy;
    };
    const copy_case cases[] = {
        {.name = "headered_into_a_headerless_name",
         .image_name = "rom.smc",
         .image = headered,
         .out = "out.sfc",
         .copy = data},
        {.name = "headered_kept",
         .image_name = "rom.smc",
         .image = headered,
         .out = "out.smc",
         .copy = headered},
        {.name = "headerless_kept",
         .image_name = "rom.sfc",
         .image = headerless,
         .out = "out.sfc",
         .copy = headerless},
        {.name = "headerless_into_a_headered_name",
         .image_name = "rom.sfc",
         .image = headerless,
         .out = "out.smc",
         .copy = joined(common_header(headerless.size()), headerless)},
    };
    for (const copy_case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir().file(c.image_name), c.image);
        const std::string out = std::string(on_disk) + c.out;
        const bool copier_header = c.out.ends_with(".smc");
        const tool_result result = run_tool({c.image_name, "-o", out}, {.directory = dir().path()});
        EXPECT_EQ(result.output, expected_banner() + announced(out, copier_header) +
                                     written_text(c.copy, copier_header));
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(names_in(disk_->folder()), std::set<std::string>{c.out});
        if (fs::exists(utf8_path(dir().file(out)))) {
            EXPECT_EQ(read_file(dir().file(out)), c.copy);
        }
        EXPECT_EQ(read_file(dir().file(c.image_name)), c.image);
        fs::remove(utf8_path(dir().file(out)));
    }
}

// Never over anything on the disk, not even a name that differs in case
// alone (the same name on these file systems): status 1, the disk as it
// was, the file there as it was.
TEST_P(RemovableDisk, RefusesATakenName) {
    struct taken_case {
        const char* name;
        std::string there;  // what has a name on the disk beforehand
        placed what;
    };
    const taken_case cases[] = {
        {.name = "a_file_has_the_name", .there = "out.smc", .what = placed::file},
        {.name = "a_file_has_the_name_in_capitals", .there = "OUT.SMC", .what = placed::file},
        {.name = "a_folder_has_the_name", .there = "out.smc", .what = placed::directory},
    };
    const bytes image = make_image({});
    const bytes other = make_image({.title = "THE OTHER FILE       "});
    write_file(dir().file("rom.sfc"), image);
    for (const taken_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string there = std::string(on_disk) + c.there;
        place(dir().file(there), c.what, other);
        const std::string out = std::string(on_disk) + "out.smc";
        const tool_result result = run_tool({"rom.sfc", "-o", out}, {.directory = dir().path()});
        EXPECT_EQ(result.output, expected_banner() + announced(out, true) + taken);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(names_in(disk_->folder()), std::set<std::string>{c.there});
        if (c.what == placed::file) {
            EXPECT_EQ(read_file(dir().file(there)), other);
        }
        EXPECT_EQ(read_file(dir().file("rom.sfc")), image);
        fs::remove(utf8_path(dir().file(there)));
    }
}

// Killed at each system call in turn: under OUT's name there is nothing, the
// run's empty claim or the whole copy, never part of one; beside it at most
// one hidden file; the image is as it was. A run the kill did not reach
// ends with the copy made and nothing else left.
TEST_P(RemovableDisk, AKillAtAnyCallLeavesNothingPartialUnderItsName) {
    if (tool_runs_through_a_runner()) GTEST_SKIP() << "strace would see the emulator's calls";
    const bytes image = make_image({.copier_header = true});
    const bytes expected_copy(image.begin() + header_size, image.end());
    write_file(dir().file("rom.smc"), image);
    const std::string out = std::string(on_disk) + "out.sfc";
    // Every call a copy may make on the way, those of other designs too; a
    // call it does not make costs one run.
    const char* const calls[] = {
        "openat",  "statx",     "newfstatat", "fstat",      "fcntl",           "flock",
        "pread64", "pwrite64",  "read",       "write",      "lseek",           "ftruncate",
        "fsync",   "fdatasync", "linkat",     "rename",     "renameat",        "renameat2",
        "unlink",  "unlinkat",  "readlink",   "getdents64", "copy_file_range", "close"};
    int kills = 0;
    for (const char* call : calls) {
        for (int when = 1;; ++when) {
            SCOPED_TRACE(std::string(call) + " " + std::to_string(when));
            const tool_result result =
                run_tool({"rom.smc", "-o", out},
                         {.directory = dir().path(),
                          .injected = {"inject=" + std::string(call) +
                                       ":signal=SIGKILL:when=" + std::to_string(when)},
                          .injected_path = ""});
            EXPECT_EQ(read_file(dir().file("rom.smc")), image);
            const std::set<std::string> names = names_in(disk_->folder());
            int hidden = 0;
            for (const std::string& name : names) {
                if (name == "out.sfc") {
                    const bytes copy = read_file(dir().file(out));
                    EXPECT_TRUE(copy.empty() || copy == expected_copy)
                        << "a copy of " << copy.size() << " bytes under the copy's name";
                } else {
                    EXPECT_TRUE(name.starts_with(".")) << name << " is left, and not hidden";
                    ++hidden;
                }
            }
            EXPECT_LE(hidden, 1);
            const bool killed = result.status == -1;
            if (!killed) {
                // Not killed: the call was made fewer times than that.
                EXPECT_EQ(result.status, 0) << result.output;
                EXPECT_EQ(names, std::set<std::string>{"out.sfc"});
            }
            for (const std::string& name : names) fs::remove_all(utf8_path(disk_->folder()) / name);
            if (!killed) break;
            ++kills;
        }
    }
    EXPECT_GT(kills, 20) << "the kills reached too few calls to mean much";
}

INSTANTIATE_TEST_SUITE_P(Disks, RemovableDisk, ::testing::ValuesIn(disk_kinds),
                         [](const ::testing::TestParamInfo<disk_kind>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace quandrel::testing
