// The plug-in library is made of the static call core and the plug-in; this file only names the
// registration function for the linker.
#include "quillmere_audio_plugin_entry.h"
