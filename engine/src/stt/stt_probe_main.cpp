// qm_stt_probe <recogniser library> <model folder> <threads>: creates the recogniser for the
// folder and decodes one second of silence. Exit 0 when that worked.

#include "stt/stt_probe.h"

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 4) return daw::kProbeUsage;
    return daw::sttProbeMain(argv[1], argv[2], std::atoi(argv[3]));
}
