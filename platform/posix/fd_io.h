// File-descriptor calls that retry when a signal interrupts them, shared by the POSIX file
// services.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace repman::platform::posix {

int OpenRetrying(const char* path, int flags, mode_t mode = 0);
// Writes all of `data`; false when a write fails or writes nothing.
bool WriteAll(int fd, const char* data, std::size_t size);
int SyncRetrying(int fd);
// Files are opened with O_NONBLOCK so that a named pipe in a file's place never makes the open
// wait for its other end; once the descriptor is known to be a regular file the flag goes again.
void ClearNonBlocking(int fd);
// While it lives, SIGPIPE and SIGXFSZ are held back on this thread, and one that a write raised
// is taken away when it ends: a write to a pipe nobody reads, or one past the file size limit,
// then fails with EPIPE or EFBIG instead of ending the host. A signal that was pending or held
// back before is left as it was. errno survives its end.
class QuietSignals {
public:
    QuietSignals();
    ~QuietSignals();
    QuietSignals(const QuietSignals&) = delete;
    QuietSignals& operator=(const QuietSignals&) = delete;

private:
    sigset_t m_quiet{}, m_old{}, m_before{};
};

// Flushes a directory's entries, so that a new or renamed name in it survives a crash.
void SyncDirectory(const std::string& hostDirectory);

}  // namespace repman::platform::posix
