// Attach and detach of the shared library on ELF systems. Loading makes nothing (the first
// LoadApp or repman_start does); unloading ends a running manager, saving its settings.
#include "plugin/plugin.h"

namespace {
__attribute__((constructor)) void OnLibraryLoad() {
    repman::plugin::AttachLibrary();
}
__attribute__((destructor)) void OnLibraryUnload() {
    repman::plugin::DetachLibrary();
}
}  // namespace
