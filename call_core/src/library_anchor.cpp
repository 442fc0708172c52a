// The shared library's own translation unit; the whole core comes from the static library.
#include "quillmere_audio/call_core.h"
