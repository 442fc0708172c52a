// Takes the engine lock in a second process for the lock tests: prints "held" or "refused",
// then keeps the lock until its standard input closes.
#include "platform/app_paths.h"

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    qm::platform::FileLocalEngineLock lock(argv[1]);
    const bool held = lock.tryAcquire();
    std::printf("%s\n", held ? "held" : "refused");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return held ? 0 : 1;
}
