// Reading the reserved form of the replacement writers' temporary file names (platform.h).
#pragma once

#include <cstdint>
#include <string>

namespace repman::platform {

// What a name of the reserved form tells: the target's name, the writer's host as the name holds
// it (empty for the older form, which carried no host) and its process id.
struct TemporaryNameParts {
    std::string targetName;
    std::string host;
    unsigned long processId = 0;
};

// Splits a name of the reserved form. False for any other name. A process id too large for any
// process comes back as 0.
bool ParseReplacementTemporaryName(const std::string& name, TemporaryNameParts& parts);

// A host name as temporary names carry it: letters, digits and '-' kept, every other byte as '_',
// at most 63 characters; "_" for an empty name.
std::string TemporaryNameHost(const std::string& hostName);

// Whether a writer on host `ownHost` (as TemporaryNameHost gives it) removes the temporary file
// `parts` names, last written `ageSeconds` ago: one older than kStaleTemporarySeconds always; one
// of its own host, or of the older form without a host, when `processIsGone` says that its
// process is gone on this host. Another host's process ids mean nothing here.
bool TemporaryIsLeftOver(const TemporaryNameParts& parts, const std::string& ownHost, int64_t ageSeconds,
                         bool (*processIsGone)(unsigned long processId));

}  // namespace repman::platform
