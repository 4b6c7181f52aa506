// Descriptors whose close may take long, closed on a thread of the process after the call that
// hands them over has returned.
#pragma once

namespace repman::platform::posix {

// Takes `fd` and closes it soon on the releaser thread; closes it at once when that thread cannot
// be started or already has many waiting.
void CloseLater(int fd);

}  // namespace repman::platform::posix
