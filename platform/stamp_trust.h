// Whether a file's stamp can tell by itself that its bytes are those of an earlier look.
#pragma once

namespace repman::platform {

// True where a caller who may write a file can also set its change time back (Windows, whose
// basic file information holds ChangeTime): a stamp there does not show that the bytes stayed
// the same. False on POSIX, where every write and every time set moves the change time to now.
bool ChangeTimeCanBeSetBack();

}  // namespace repman::platform
