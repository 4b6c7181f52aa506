#include "platform/stamp_trust.h"

namespace repman::platform {

// SetFileInformationByHandle with FILE_BASIC_INFO sets ChangeTime like the other times.
bool ChangeTimeCanBeSetBack() { return true; }

}  // namespace repman::platform
