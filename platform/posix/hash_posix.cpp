// File stamps, and digests made with OpenSSL's libcrypto.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string_view>
#include <ctime>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/drive_map.h"
#include "platform/posix/fd_io.h"

namespace repman::platform {
namespace {

// Large enough that a data file goes through in few system calls and the disk sees one long
// sequential read, small enough for a buffer per worker thread.
constexpr std::size_t kReadSize = 1 << 20;

const EVP_MD* Digest(unsigned kind) {
    switch (kind) {
        case 0: return EVP_md5();
        case 1: return EVP_sha1();
        case 2: return EVP_sha256();
        default: return EVP_sha512();
    }
}

int64_t Ns(const struct statx_timestamp& t) {
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The stamp of what `dirFd`/`name` or the open `fd` (name empty, AT_EMPTY_PATH) is.
bool StampAt(int dirFd, const char* name, int flags, FileStamp& stamp, bool& regular, unsigned* mode = nullptr) {
    struct statx sx {};
    if (::statx(dirFd, name, flags | AT_STATX_SYNC_AS_STAT,
                STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_CTIME | STATX_BTIME | STATX_INO, &sx) != 0) {
        return false;
    }
    regular = S_ISREG(sx.stx_mode);
    if (mode != nullptr) *mode = sx.stx_mode;
    stamp.size = static_cast<int64_t>(sx.stx_size);
    stamp.modifiedNs = Ns(sx.stx_mtime);
    stamp.changedNs = Ns(sx.stx_ctime);
    stamp.createdSeconds = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_mtime.tv_sec;
    stamp.volume = (static_cast<uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
    stamp.fileId = sx.stx_ino;
    return true;
}

std::string ErrorText(int number) {
    return std::strerror(number);
}

}  // namespace

bool GetFileStamp(const std::string& path, FileStamp& stamp) {
    const std::string host = posix::ToHostPath(path);
    if (host.empty()) return false;
    bool regular = false;
    return StampAt(AT_FDCWD, host.c_str(), 0, stamp, regular) && regular;
}

EntryPlace StampInside(const std::string& directory, const std::string& name, FileStamp& stamp, std::string& why) {
    const std::string hostDirectory = posix::ToHostPath(directory.empty() ? std::string(".\\") : directory);
    if (hostDirectory.empty()) return why = "its drive maps to no directory", EntryPlace::Gone;
    std::string entry = hostDirectory;
    if (entry.back() != '/') entry += '/';
    entry += name;
    bool regular = false;
    unsigned mode = 0;
    // The entry itself: a file of the directory is inside it, whatever else links to it.
    if (!StampAt(AT_FDCWD, entry.c_str(), AT_SYMLINK_NOFOLLOW, stamp, regular, &mode)) return why = "gone", EntryPlace::Gone;
    if (regular) return EntryPlace::Inside;
    if (!S_ISLNK(mode)) return why = "not a regular file", EntryPlace::NotRegularFile;
    // A link: where it leads, every link on the way resolved, against where the directory is.
    struct Freed {
        char* text;
        ~Freed() { std::free(text); }
    };
    const Freed realDirectory{::realpath(hostDirectory.c_str(), nullptr)};
    const Freed realEntry{::realpath(entry.c_str(), nullptr)};
    if (realDirectory.text == nullptr) return why = "its directory cannot be resolved", EntryPlace::Outside;
    if (realEntry.text == nullptr) return why = "a link that leads nowhere", EntryPlace::Gone;
    std::string inside = realDirectory.text;
    if (inside.back() != '/') inside += '/';
    if (std::string_view(realEntry.text).substr(0, inside.size()) != inside) {
        return why = "a link to a file outside the index directory", EntryPlace::Outside;
    }
    if (!StampAt(AT_FDCWD, realEntry.text, AT_SYMLINK_NOFOLLOW, stamp, regular)) return why = "gone", EntryPlace::Gone;
    if (!regular) return why = "a link to something that is not a regular file", EntryPlace::NotRegularFile;
    return EntryPlace::Inside;
}

struct DirectoryEntryCheck::State {
    std::string directory;
    int fd = -1;
    ~State() {
        if (fd >= 0) ::close(fd);
    }
};

DirectoryEntryCheck::DirectoryEntryCheck(const std::string& directory) : m_state(std::make_unique<State>()) {
    m_state->directory = directory;
    const std::string host = posix::ToHostPath(directory.empty() ? std::string(".\\") : directory);
    if (!host.empty()) m_state->fd = ::open(host.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

DirectoryEntryCheck::~DirectoryEntryCheck() = default;

EntryPlace DirectoryEntryCheck::StampInside(const std::string& name, FileStamp& stamp, std::string& why) const {
    if (m_state->fd < 0) return platform::StampInside(m_state->directory, name, stamp, why);
    bool regular = false;
    unsigned mode = 0;
    // The entry itself: a file of the directory is inside it, whatever else links to it.
    if (!StampAt(m_state->fd, name.c_str(), AT_SYMLINK_NOFOLLOW, stamp, regular, &mode)) return why = "gone", EntryPlace::Gone;
    if (regular) return EntryPlace::Inside;
    if (!S_ISLNK(mode)) return why = "not a regular file", EntryPlace::NotRegularFile;
    return platform::StampInside(m_state->directory, name, stamp, why);
}

bool GetDirectoryIdentity(const std::string& directory, uint64_t& volume, uint64_t& fileId) {
    const std::string host = posix::ToHostPath(directory.empty() ? std::string(".\\") : directory);
    if (host.empty()) return false;
    struct statx sx {};
    if (::statx(AT_FDCWD, host.c_str(), AT_STATX_SYNC_AS_STAT, STATX_TYPE | STATX_INO, &sx) != 0 ||
        !S_ISDIR(sx.stx_mode)) {
        return false;
    }
    volume = (static_cast<uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
    fileId = sx.stx_ino;
    return true;
}

struct MultiHash::State {
    std::array<EVP_MD_CTX*, kHashKindCount> contexts{};
    unsigned kinds = 0;
    bool started = false;
    bool ok = true;
    ~State() {
        for (EVP_MD_CTX* context : contexts) EVP_MD_CTX_free(context);
    }
    // The digests are set up at their first use: the first one of a process starts libcrypto
    // (its configuration read, its algorithms listed), which a run that never hashes a byte,
    // such as a look for a checksum cache that is not there, need not wait for.
    void Start() {
        if (started) return;
        started = true;
        for (unsigned kind = 0; kind < kHashKindCount; ++kind) {
            if ((kinds & (1u << kind)) == 0) continue;
            EVP_MD_CTX* context = EVP_MD_CTX_new();
            contexts[kind] = context;
            if (context == nullptr || EVP_DigestInit_ex(context, Digest(kind), nullptr) != 1) ok = false;
        }
    }
};

MultiHash::MultiHash(unsigned kinds) : m_state(std::make_unique<State>()) { m_state->kinds = kinds; }

MultiHash::~MultiHash() = default;

bool MultiHash::Ok() const {
    m_state->Start();
    return m_state->ok;
}

void MultiHash::Update(const void* data, std::size_t size) {
    m_state->Start();
    for (EVP_MD_CTX* context : m_state->contexts) {
        if (context != nullptr && EVP_DigestUpdate(context, data, size) != 1) m_state->ok = false;
    }
}

std::vector<std::string> MultiHash::Finish() {
    static constexpr char kHex[] = "0123456789abcdef";
    m_state->Start();
    std::vector<std::string> hex(kHashKindCount);
    for (unsigned kind = 0; kind < kHashKindCount; ++kind) {
        EVP_MD_CTX* context = m_state->contexts[kind];
        if (context == nullptr) continue;
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(context, digest, &length) != 1) {
            m_state->ok = false;
            continue;
        }
        for (unsigned i = 0; i < length; ++i) {
            hex[kind] += kHex[digest[i] >> 4];
            hex[kind] += kHex[digest[i] & 0x0F];
        }
    }
    return hex;
}

bool HashFile(const std::string& path, unsigned kinds, const FileStamp& expected, FileHashes& out) {
    out = FileHashes{};
    const std::string host = posix::ToHostPath(path);
    if (host.empty()) return out.failure = "its drive maps to no directory", false;
    // Never waits: a named pipe put in the file's place would otherwise hold the open until a
    // writer comes.
    const int fd = posix::OpenRetrying(host.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return out.failure = "cannot be opened: " + ErrorText(errno), false;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    FileStamp opened;
    bool regular = false;
    if (!StampAt(fd, "", AT_EMPTY_PATH, opened, regular)) return out.failure = "status unreadable: " + ErrorText(errno), false;
    if (!regular) return out.failure = "not a regular file", false;
    if (!(opened == expected)) return out.failure = "changed since its status was read", false;
    posix::ClearNonBlocking(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    MultiHash hash(kinds);
    if (!hash.Ok()) return out.failure = "the digest library refused", false;
    thread_local std::vector<unsigned char> buffer(kReadSize);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return out.failure = "read failed: " + ErrorText(errno), false;
        }
        if (n == 0) break;
        hash.Update(buffer.data(), static_cast<std::size_t>(n));
        out.bytesRead += static_cast<uint64_t>(n);
    }

    FileStamp after;
    if (!StampAt(fd, "", AT_EMPTY_PATH, after, regular) || !(after == expected) ||
        out.bytesRead != static_cast<uint64_t>(expected.size)) {
        return out.failure = "changed while it was read", false;
    }
    // The name still leads to the file read: one renamed over it meanwhile is another file.
    FileStamp named;
    if (!StampAt(AT_FDCWD, host.c_str(), 0, named, regular) || !(named == expected)) {
        return out.failure = "replaced or removed while it was read", false;
    }
    out.hex = hash.Finish();
    if (!hash.Ok()) return out.hex.clear(), out.failure = "the digest library refused", false;
    return true;
}

namespace {

// The file of a path text opened for reading when it is a regular file of at most `limit` bytes
// (a FIFO in its place never blocks the open), or -1; `size` its size then.
int OpenRegularForReading(const std::string& path, uint64_t limit, uint64_t& size) {
    const std::string host = posix::ToHostPath(path);
    if (host.empty()) return -1;
    const int fd = posix::OpenRetrying(host.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > limit) {
        ::close(fd);
        return -1;
    }
    posix::ClearNonBlocking(fd);
    size = static_cast<uint64_t>(st.st_size);
    return fd;
}

struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
};

}  // namespace

bool ReadFileInPieces(const std::string& path, uint64_t limit, const std::function<bool(std::string_view)>& take) {
    uint64_t size = 0;
    const int fd = OpenRegularForReading(path, limit, size);
    if (fd < 0) return false;
    const FdCloser closer{fd};
    char piece[64 * 1024];
    uint64_t done = 0;
    for (;;) {
        const ssize_t n = ::read(fd, piece, sizeof piece);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        done += static_cast<uint64_t>(n);
        // Grown past the limit while read: no more of it.
        if (done > limit) return false;
        if (!take(std::string_view(piece, static_cast<std::size_t>(n)))) return true;
    }
}

int64_t NowNs() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

bool RemoveFile(const std::string& path) {
    const std::string host = posix::ToHostPath(path);
    if (host.empty()) return false;
    return ::unlink(host.c_str()) == 0 || errno == ENOENT;
}

bool ReadSmallFile(const std::string& path, std::size_t limit, std::string& bytes) {
    bytes.clear();
    uint64_t size = 0;
    const int fd = OpenRegularForReading(path, limit, size);
    if (fd < 0) return false;
    const FdCloser closer{fd};
    bytes.resize(static_cast<std::size_t>(size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    // Cut short while read: what was read is all there is.
    bytes.resize(done);
    return true;
}

}  // namespace repman::platform
