#include "platform/stamp_trust.h"

namespace repman::platform {

// utimensat sets the access and modification times only; the kernel alone sets ctime.
bool ChangeTimeCanBeSetBack() { return false; }

}  // namespace repman::platform
