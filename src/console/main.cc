#include "console/command_line.h"

int main(int argc, char** argv) {
    return static_cast<int>(quandrel::console::run(argc, argv));
}
