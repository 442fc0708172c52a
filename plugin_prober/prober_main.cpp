// plugin_prober: walks one VST 3 folder and reports every audio processor class it finds.
//
//   plugin_prober --scan-worker <folder> [--block <module path>]...
//
// Records and report lines go to standard output, diagnostics to standard error. Exit codes:
// 0 the walk ran to its end, 2 a bad command line (nothing written).

#include "prober_walk.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    const int given = argc - 1;
    if (given < 2 || given % 2 != 0 || std::string(argv[1]) != "--scan-worker") return 2;
    std::vector<std::string> blocked;
    for (int i = 3; i < argc; i += 2) {
        if (std::string(argv[i]) != "--block") return 2;
        blocked.emplace_back(argv[i + 1]);
    }
    daw::scan::setPluginBlockList(blocked);
    daw::scan::scanVst3Tree(argv[2], daw::scan::writePluginRecord);
    return 0;
}
