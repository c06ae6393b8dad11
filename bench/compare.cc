// Times two commands against each other, interleaved run by run so that
// whatever else the machine does falls on both alike.
//
// Usage: compare RUNS -- FLOOR_COMMAND... -- TOOL_COMMAND...
// Prints: floor_median_us tool_median_us ratio
#include <fcntl.h>
#include <spawn.h>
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

double run_once(std::vector<char*>& command, posix_spawn_file_actions_t* quiet) {
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    if (posix_spawn(&child, command[0], quiet, nullptr, command.data(), environ) != 0) {
        std::perror(command[0]);
        std::exit(1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", command[0]);
        std::exit(1);
    }
    return std::chrono::duration<double, std::micro>(end - start).count();
}

double median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6 || std::strcmp(argv[2], "--") != 0) {
        std::fputs("usage: compare RUNS -- FLOOR... -- TOOL...\n", stderr);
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
    const int warmup = runs / 10 + 1;
    for (int run = 0; run < runs + warmup; ++run) {
        const double f = run_once(floor, &quiet);
        const double t = run_once(tool, &quiet);
        if (run >= warmup) {
            floor_times.push_back(f);
            tool_times.push_back(t);
        }
    }
    const double floor_median = median(floor_times);
    const double tool_median = median(tool_times);
    std::printf("%.0f %.0f %.3f\n", floor_median, tool_median, tool_median / floor_median);
    return 0;
}
