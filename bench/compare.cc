// Times two commands against each other, interleaved run by run so that
// whatever else the machine does falls on both alike.
//
// Usage: compare [--status N] [--remove PATH] RUNS -- FLOOR_COMMAND... -- TOOL_COMMAND...
// (the tool must end with N, 0 unless given; the floor with 0; PATH, a file
// each run makes, is removed before each run, outside the time)
// Prints: floor_median_us tool_median_us ratio floor_peak_kib tool_peak_kib
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

// One run: its wall time in microseconds; its peak memory goes to `peak_kib`.
double run_once(std::vector<char*>& command, posix_spawn_file_actions_t* quiet, int expected,
                long& peak_kib, const char* remove) {
    if (remove != nullptr) ::unlink(remove);
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    if (posix_spawn(&child, command[0], quiet, nullptr, command.data(), environ) != 0) {
        std::perror(command[0]);
        std::exit(1);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != expected) {
        std::fprintf(stderr, "%s failed\n", command[0]);
        std::exit(1);
    }
    peak_kib = std::max(peak_kib, usage.ru_maxrss);
    return std::chrono::duration<double, std::micro>(end - start).count();
}

double median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int expected = 0;
    if (argc > 2 && std::strcmp(argv[1], "--status") == 0) {
        expected = std::atoi(argv[2]);
        argc -= 2;
        argv += 2;
    }
    const char* remove = nullptr;
    if (argc > 2 && std::strcmp(argv[1], "--remove") == 0) {
        remove = argv[2];
        argc -= 2;
        argv += 2;
    }
    if (argc < 6 || std::strcmp(argv[2], "--") != 0) {
        std::fputs("usage: compare [--status N] [--remove PATH] RUNS -- FLOOR... -- TOOL...\n",
                   stderr);
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    std::vector<char*> floor, tool;
    int i = 3;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) floor.push_back(argv[i]);
    for (++i; i < argc; ++i) tool.push_back(argv[i]);
    floor.push_back(nullptr);
    tool.push_back(nullptr);

    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);

    std::vector<double> floor_times, tool_times;
    long floor_peak = 0;
    long tool_peak = 0;
    const int warmup = runs / 10 + 1;
    for (int run = 0; run < runs + warmup; ++run) {
        const double f = run_once(floor, &quiet, 0, floor_peak, remove);
        const double t = run_once(tool, &quiet, expected, tool_peak, remove);
        if (run >= warmup) {
            floor_times.push_back(f);
            tool_times.push_back(t);
        }
    }
    const double floor_median = median(floor_times);
    const double tool_median = median(tool_times);
    std::printf("%.0f %.0f %.3f %ld %ld\n", floor_median, tool_median, tool_median / floor_median,
                floor_peak, tool_peak);
    return 0;
}
