// Reading the reserved form of the replacement writers' temporary file names (platform.h).
#pragma once

#include <string>

namespace repman::platform {

// Splits a name of the reserved form into the target's name and the writer's process id. False
// for any other name. A process id too large for any process comes back as 0.
bool ParseReplacementTemporaryName(const std::string& name, std::string& targetName, unsigned long& processId);

}  // namespace repman::platform
