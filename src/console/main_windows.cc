#include "console/command_line.h"
#include "console/surroundings.h"
#include "console/utf8_arguments_windows.h"

// Windows hands the command line over as UTF-16: it is taken as such and
// turned into UTF-8, as every other system gives it.
int wmain(int argc, wchar_t** argv) {
    const quandrel::console::utf8_arguments arguments(argc, argv);
    return static_cast<int>(quandrel::console::run(arguments.count(), arguments.values(),
                                                   quandrel::console::kind_of_this_console()));
}
