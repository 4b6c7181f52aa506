// Index files replaced as a whole: written beside the target and renamed over it.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>
#include <string>
#include <system_error>
#include <thread>

#include "platform/platform.h"
#include "platform/posix/drive_map.h"
#include "platform/posix/fd_io.h"
#include "platform/posix/releaser.h"
#include "platform/temporary_name.h"

namespace repman::platform {
namespace {

// Large enough that a page of many thousand rows goes out in few system calls, small enough to
// keep the memory of one index run flat.
constexpr std::size_t kBufferSize = 64 * 1024;

// A name of the reserved form that no other writer in this or another process picks at the same
// time.
std::string TemporaryName(const std::string& hostPath, const std::string& host, unsigned attempt) {
    static std::atomic<unsigned> counter{0};
    const auto now = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
    const unsigned long long unique =
        (now << 16) ^ (static_cast<unsigned long long>(counter.fetch_add(1)) << 8) ^ attempt;
    const std::size_t slash = hostPath.find_last_of('/');
    const std::string directory = slash == std::string::npos ? std::string() : hostPath.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
    return directory + ReplacementTemporaryName(name, host, static_cast<unsigned long>(::getpid()), unique);
}

bool ProcessIsGone(unsigned long processId) {
    if (processId == 0 || processId > static_cast<unsigned long>(std::numeric_limits<pid_t>::max())) return true;
    if (static_cast<pid_t>(processId) == ::getpid()) return false;
    return ::kill(static_cast<pid_t>(processId), 0) != 0 && errno == ESRCH;
}

// Removes `name` of the directory `fd` when it is a temporary file of `target` that a writer left
// when it died: a regular file of the reserved form of this host whose process is gone, or of any
// host that is older than any run takes. Looked at and removed relative to the open directory, so
// no name is ever taken as a path.
void RemoveIfStale(int fd, const std::string& name, const std::string& target, const std::string& ownHost,
                   int64_t now) {
    TemporaryNameParts parts;
    if (!ParseReplacementTemporaryName(name, parts) || parts.targetName != target) return;
    struct stat st {};
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
    const int64_t age = now - static_cast<int64_t>(st.st_mtime);
    if (TemporaryIsLeftOver(parts, ownHost, age, ProcessIsGone)) ::unlinkat(fd, name.c_str(), 0);
}

// Below this size freeing a file's blocks costs less than handing its descriptor to another thread.
constexpr off_t kReleasedLaterFrom = 1 << 20;

// A descriptor of the large regular file at `target`, or -1. Held across the rename over it, it
// leaves the freeing of the old file's blocks to its close, which the releaser does after the
// call: within the rename that freeing takes as long as writing a good part of the file. Opened
// as a path only: no link is followed, no pipe or device in its place is opened, and no right to
// read it is needed.
int HoldReplaced(const std::string& target) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < kReleasedLaterFrom) return -1;
#if defined(O_PATH)
    const int fd = posix::OpenRetrying(target.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
#else
    const int fd = posix::OpenRetrying(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
#endif
    if (fd < 0) return -1;
    // Something else may have been put there since the look at the name.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The directory and the name of a host path.
void SplitHostPath(const std::string& hostPath, std::string& directory, std::string& name) {
    const std::size_t slash = hostPath.find_last_of('/');
    directory = slash == std::string::npos ? "." : slash == 0 ? "/" : hostPath.substr(0, slash);
    name = slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
}

// Removes what writers of the same target left when they died, reading the whole directory.
void RemoveStaleTemporaries(const std::string& hostPath, const std::string& ownHost) {
    std::string directory;
    std::string target;
    SplitHostPath(hostPath, directory, target);
    DIR* dir = ::opendir(directory.c_str());
    if (!dir) return;
    const auto now = static_cast<int64_t>(std::time(nullptr));
    while (const dirent* e = ::readdir(dir)) RemoveIfStale(::dirfd(dir), e->d_name, target, ownHost, now);
    ::closedir(dir);
}

// The same among names the caller found in the directory.
void RemoveStaleAmong(const std::string& hostPath, const std::string& ownHost, const std::vector<std::string>& names) {
    if (names.empty()) return;
    std::string directory;
    std::string target;
    SplitHostPath(hostPath, directory, target);
    const int fd = posix::OpenRetrying(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    const auto now = static_cast<int64_t>(std::time(nullptr));
    for (const std::string& name : names) RemoveIfStale(fd, name, target, ownHost, now);
    ::close(fd);
}

}  // namespace

void RemoveLeftoverTemporaries(const std::string& path, const std::vector<std::string>* temporaries) {
    const std::string host = posix::ToHostPath(path);
    if (host.empty() || host.back() == '/') return;
    const std::string ownHost = TemporaryNameHost(HostName());
    if (temporaries != nullptr) {
        RemoveStaleAmong(host, ownHost, *temporaries);
    } else {
        RemoveStaleTemporaries(host, ownHost);
    }
}

std::string PageText(const std::string& text) {
    return text;
}

std::string HostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

// The directories whose renames wait for their sync, in the order of their first rename, with
// the files renamed into each.
struct DirectorySync::State {
    struct Renamed {
        std::string directory;            // host path
        std::vector<std::string> paths;   // path texts of the files renamed into it
        std::vector<int> replaced;        // the old files held across the rename, closed after the sync
    };
    std::vector<Renamed> pending;

    void Add(const std::string& directory, const std::string& pathText, int replaced) {
        auto it = std::find_if(pending.begin(), pending.end(),
                               [&](const Renamed& r) { return r.directory == directory; });
        if (it == pending.end()) it = pending.insert(pending.end(), Renamed{directory, {}, {}});
        it->paths.push_back(pathText);
        if (replaced >= 0) it->replaced.push_back(replaced);
    }
};

DirectorySync::DirectorySync() : m_state(std::make_unique<State>()) {}
DirectorySync::~DirectorySync() { Sync(); }

void DirectorySync::Sync() {
    std::vector<State::Renamed> pending;
    pending.swap(m_state->pending);
    for (const State::Renamed& r : pending) {
        posix::SyncDirectory(r.directory);
        for (const std::string& path : r.paths) RunCommitHook(path, CommitStep::RenameSynced);
        for (const int fd : r.replaced) posix::CloseLater(fd);
    }
}

struct ReplacementFile::State {
    // Clears away what dead writers left while this one writes: reading a large directory takes
    // as long as making many rows, and nothing here depends on it. Joined before the writer goes.
    std::thread cleaner;
    int fd = -1;
    std::string pathText;   // the target as the caller named it
    std::string target;     // host path of the file to replace
    std::unique_ptr<MultiHash> digest;  // of the bytes written, when asked for
    std::string temporary;  // host path of the file being written
    std::string buffer;
    off_t written = 0;       // bytes written to the file so far
    off_t handedToDisk = 0;  // of those, bytes whose write-back has been started
    bool failed = false;
    bool setTime = false;
    int64_t modifiedNs = 0;
    // WriteOut's outcome, for Commit: the bytes are on the disk and nothing was written since;
    // or the system's reason it failed, given back to the thread that commits.
    bool writtenOut = false;
    int writeOutError = 0;

    ~State() {
        Discard();
        JoinCleaner();
    }

    void JoinCleaner() {
        if (cleaner.joinable()) cleaner.join();
    }

    void Discard() {
        if (fd >= 0) ::close(fd);
        fd = -1;
        if (!temporary.empty()) ::unlink(temporary.c_str());
        temporary.clear();
    }

    bool Flush() {
        if (failed) return false;
        if (!buffer.empty()) {
            if (!WriteQuietly(buffer.data(), buffer.size())) failed = true;
            written += static_cast<off_t>(buffer.size());
            buffer.clear();
            StartWriteBack();
        }
        return !failed;
    }

    // Past the file size limit a write fails with EFBIG instead of ending the host.
    bool WriteQuietly(const char* data, std::size_t size) const {
        if (digest) digest->Update(data, size);
        posix::QuietSignals quiet;
        return posix::WriteAll(fd, data, size);
    }

    // Hands what is written so far to the disk in the background, a few MiB at a time, so that
    // the sync before the rename waits for the last part only.
    void StartWriteBack() {
#if defined(__linux__)
        constexpr off_t kStep = 4 << 20;
        if (written - handedToDisk < kStep) return;
        ::sync_file_range(fd, handedToDisk, written - handedToDisk, SYNC_FILE_RANGE_WRITE);
        handedToDisk = written;
#endif
    }
};

ReplacementFile::ReplacementFile() = default;
ReplacementFile::~ReplacementFile() = default;

bool ReplacementFile::Open(const std::string& path) {
    return OpenWith(path, nullptr);
}

bool ReplacementFile::Open(const std::string& path, const std::vector<std::string>& temporaries) {
    return OpenWith(path, &temporaries);
}

bool ReplacementFile::OpenWith(const std::string& path, const std::vector<std::string>* temporaries) {
    m_state.reset();
    const std::string host = posix::ToHostPath(path);
    if (host.empty() || host.back() == '/') return false;
    auto state = std::make_unique<State>();
    state->pathText = path;
    state->target = host;
    const std::string ownHost = TemporaryNameHost(HostName());
    if (temporaries != nullptr) {
        RemoveStaleAmong(host, ownHost, *temporaries);
    } else {
        try {
            state->cleaner = std::thread(RemoveStaleTemporaries, host, ownHost);
        } catch (const std::system_error&) {
            RemoveStaleTemporaries(host, ownHost);  // no thread to spare: clear them first
        }
    }
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = TemporaryName(host, ownHost, attempt);
        // Mode 0666 under the umask: the same rights the file would get from fopen "w", so a
        // web server can read the new index as it could the old one.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            state->fd = fd;
            state->temporary = candidate;
            break;
        }
        if (errno != EEXIST) return false;
    }
    if (state->fd < 0) return false;  // the state's end joins the cleaner
    state->buffer.reserve(kBufferSize);
    m_state = std::move(state);
    return true;
}

bool ReplacementFile::Write(std::string_view text) {
    if (!m_state || m_state->failed) return false;
    State& s = *m_state;
    s.writtenOut = false;
    if (s.buffer.size() + text.size() > kBufferSize) {
        if (!s.Flush()) return false;
        if (text.size() >= kBufferSize) {
            if (!s.WriteQuietly(text.data(), text.size())) s.failed = true;
            // A large text written past the buffer is handed to the disk as a buffered one is.
            s.written += static_cast<off_t>(text.size());
            if (!s.failed) s.StartWriteBack();
            return !s.failed;
        }
    }
    s.buffer += text;
    return true;
}

bool ReplacementFile::WriteBytes(std::string_view bytes) {
    return Write(bytes);  // no line ends to convert here
}

void ReplacementFile::SetModificationTime(int64_t modifiedNs) {
    if (!m_state) return;
    m_state->writtenOut = false;
    m_state->setTime = true;
    m_state->modifiedNs = modifiedNs;
}

void ReplacementFile::DigestBytes() {
    if (m_state && !m_state->digest) m_state->digest = std::make_unique<MultiHash>(HashBit(HashKind::Sha256));
}

bool ReplacementFile::Commit() {
    PlacedFile ignored;
    return Commit(ignored);
}

bool ReplacementFile::Commit(PlacedFile& placed) {
    DirectorySync sync;
    const bool ok = Commit(placed, sync);
    sync.Sync();
    return ok;
}

bool ReplacementFile::StartWriteOut() {
    if (!m_state) return false;
    State& s = *m_state;
    if (!s.Flush()) {
        // Kept for the commit, which fails with it.
        if (s.writeOutError == 0) s.writeOutError = errno != 0 ? errno : EIO;
        return false;
    }
#if defined(__linux__)
    // The whole rest, not only whole steps: the sync that follows then waits for what is under way.
    if (s.written > s.handedToDisk) {
        ::sync_file_range(s.fd, s.handedToDisk, s.written - s.handedToDisk, SYNC_FILE_RANGE_WRITE);
        s.handedToDisk = s.written;
    }
#endif
    return true;
}

bool ReplacementFile::WriteOut() {
    if (!m_state) return false;
    State& s = *m_state;
    if (s.writtenOut) return true;
    if (s.writeOutError != 0) return false;
    bool ok = s.Flush();
    if (ok && s.setTime) {
        timespec times[2] = {};
        times[0].tv_nsec = UTIME_OMIT;
        const int64_t seconds = s.modifiedNs >= 0 ? s.modifiedNs / 1000000000 : -((-s.modifiedNs + 999999999) / 1000000000);
        times[1].tv_sec = static_cast<time_t>(seconds);
        times[1].tv_nsec = static_cast<long>(s.modifiedNs - seconds * 1000000000);
        ok = ::futimens(s.fd, times) == 0;
    }
    // The data must be on the disk before the name points at it, or a crash right after the
    // rename could leave an empty index in place of the old one.
    ok = ok && posix::SyncRetrying(s.fd) == 0;
    s.writtenOut = ok;
    s.writeOutError = ok ? 0 : (errno != 0 ? errno : EIO);
    return ok;
}

bool ReplacementFile::Commit(PlacedFile& placed, DirectorySync& sync) {
    placed = PlacedFile{};
    if (!m_state) return false;
    State& s = *m_state;
    bool ok = WriteOut();
    if (!ok) errno = s.writeOutError;
    // Which file this is, from its own descriptor: once renamed, the name may lead to another's.
    struct stat st {};
    if (ok && ::fstat(s.fd, &st) == 0) {
        placed.written.size = static_cast<int64_t>(st.st_size);
        placed.written.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        placed.written.changedNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
        placed.written.volume = (static_cast<uint64_t>(major(st.st_dev)) << 32) | minor(st.st_dev);
        placed.written.fileId = st.st_ino;
    }
    if (ok && s.digest) {
        std::vector<std::string> hex = s.digest->Finish();
        if (s.digest->Ok()) placed.sha256 = std::move(hex[static_cast<unsigned>(HashKind::Sha256)]);
    }
    const int fd = s.fd;
    s.fd = -1;
    if (::close(fd) != 0) ok = false;
    if (ok) RunCommitHook(s.pathText, CommitStep::BeforeRename);
    const int replaced = ok ? HoldReplaced(s.target) : -1;
    ok = ok && ::rename(s.temporary.c_str(), s.target.c_str()) == 0;
    if (ok) RunCommitHook(s.pathText, CommitStep::AfterRename);
    if (!ok) {
        if (replaced >= 0) ::close(replaced);
        placed = PlacedFile{};
        m_state.reset();  // removes the temporary file
        return false;
    }
    s.temporary.clear();
    s.JoinCleaner();
    // The rename itself is made durable by the sync; the new index is in place either way.
    std::string directory;
    std::string name;
    SplitHostPath(s.target, directory, name);
    sync.m_state->Add(directory, s.pathText, replaced);
    m_state.reset();
    return true;
}

}  // namespace repman::platform
