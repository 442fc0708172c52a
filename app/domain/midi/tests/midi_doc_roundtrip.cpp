// midi_doc_roundtrip [--engine]: reads a MIDI project JSON on standard input and writes
// encode(decode(text)), or "none" when the text gives no project. With --engine the input and the
// output are in the engine's form (meter bars counted from 0).
#include "midi/midi_model.h"

#include <cstring>
#include <iostream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
    const bool engine = argc > 1 && std::strcmp(argv[1], "--engine") == 0;
    std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    if (engine) text = qm::midi::engineToDocumentJson(text);
    const auto result = qm::midi::MidiProject::decode(text);
    if (!result.ok()) {
        if (result.error) std::cerr << "[midi] " << *result.error << "\n";
        std::cout << "none\n";
        return 0;
    }
    const std::string out = result.project->encode();
    std::cout << (engine ? qm::midi::documentToEngineJson(out) : out) << "\n";
    return 0;
}
