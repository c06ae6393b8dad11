/*
 * Passes the arguments unchanged to `run` and returns its status.
 */
#include "console/command_line.h"
#include "console/surroundings.h"

int main(int argc, char** argv) {
    return static_cast<int>(
        quandrel::console::run(argc, argv, quandrel::console::kind_of_this_console()));
}
