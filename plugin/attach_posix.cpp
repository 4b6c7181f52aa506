// Attach and detach of the shared library on ELF systems.
#include "plugin/plugin.h"

namespace {
__attribute__((constructor)) void OnLibraryLoad() {
    repman::plugin::AttachLibrary();
}
__attribute__((destructor)) void OnLibraryUnload() {
    repman::plugin::DetachLibrary();
}
}  // namespace
