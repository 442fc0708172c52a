#pragma once

namespace quillmere {

// The clip render mode: --render-clip --request R --out O --report J --cancel-file C.
// Returns the program's exit code.
int runClipRender(int argc, char** argv);

}  // namespace quillmere
