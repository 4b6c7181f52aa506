// Directory search with the Windows wildcard rules.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/dirent_stream.h"
#include "platform/posix/drive_map.h"
#include "platform/posix/entry_status.h"
#include "platform/posix/fd_io.h"
#include "platform/wildcard.h"

namespace repman::platform {
namespace {

// The absolute drive form of a directory text, without a final backslash unless it is a root
// ("D:\"), with "." and ".." segments resolved.
std::string AbsoluteDirectory(const std::string& directory) {
    std::string text = directory;
    for (char& c : text) {
        if (c == '/') c = '\\';
    }
    std::string prefix;
    std::string rest;
    if (text.size() >= 2 && text[1] == ':') {
        prefix = text.substr(0, 2);
        rest = text.substr(2);
        if (rest.empty() || rest[0] != '\\') {
            // Drive-relative: taken against the root of that drive.
            rest.insert(rest.begin(), '\\');
        }
    } else {
        const std::string cwd = GetCurrentDirectory();
        if (!text.empty() && text[0] == '\\') {
            prefix = cwd.size() >= 2 && cwd[1] == ':' ? cwd.substr(0, 2) : std::string();
            rest = text;
        } else {
            const bool hasDrive = cwd.size() >= 2 && cwd[1] == ':';
            prefix = hasDrive ? cwd.substr(0, 2) : std::string();
            rest = (hasDrive ? cwd.substr(2) : cwd) + "\\" + text;
        }
    }
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t end = rest.find('\\', start);
        if (end == std::string::npos) end = rest.size();
        const std::string segment = rest.substr(start, end - start);
        if (segment == "..") {
            if (!segments.empty()) segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        start = end + 1;
    }
    std::string out = prefix;
    for (const auto& segment : segments) out += "\\" + segment;
    if (segments.empty()) out += "\\";
    return out;
}

// The head of a record getdents64 fills in, as the kernel lays it out; the name follows it.
struct LinuxDirent64 {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
};
constexpr std::size_t kDirentNameOffset = 19;  // offsetof the name in struct linux_dirent64

// Names handed to a status thread at once: enough that the queue is touched rarely, few enough
// that the threads get work while the directory is still being read.
constexpr std::size_t kStatusBatch = 128;

// Batches that may wait for each status thread: a few milliseconds of work.
constexpr std::size_t kQueuedBatches = 16;

// A directory whose own size is at least this holds more names than a few batches on every file
// system that tells its directories' sizes (ext4 and xfs blocks of entries, tmpfs 20 bytes a
// name, btrfs the names' bytes): its status threads start before its first names are read.
constexpr off_t kEarlyThreadsDirectorySize = 8 * 1024;

// One name whose status is wanted, and whether the directory read says it is a regular file.
struct Wanted {
    StatusSlot slot;
    bool regular = false;
};

// The status reads of one directory read, shared by the reading thread and the status threads.
class StatusWork {
public:
    // The threads start with the first full batch: a directory of a few names is read on the
    // reading thread alone, without paying for threads that would find nothing to do. With
    // `startNow` they start at once, while the reading thread waits for its first names: a
    // thread started while the reading thread is busy begins on the reading thread's processor
    // and may share it for the whole read, as the scheduler moves a busy thread late or never,
    // while one that has waited once is woken on an idle processor.
    StatusWork(int directoryFd, unsigned threads, bool startNow) : m_fd(directoryFd), m_wanted(threads) {
        if (startNow) StartThreads();
    }
    ~StatusWork() { Finish(); }
    StatusWork(const StatusWork&) = delete;
    StatusWork& operator=(const StatusWork&) = delete;

    // Takes one name; a full batch goes to the threads, or is read here when there are none.
    // `regular`: the directory read says the entry is a regular file.
    void Add(const StatusSlot& slot, bool regular) {
        m_batch.push_back({slot, regular});
        if (m_batch.size() < kStatusBatch) return;
        StartThreads();
        Hand();
    }

    // Hands the names taken so far to the threads, or reads them here when there are none.
    // While the threads are far behind, the reading thread reads the batch itself instead: on
    // few processors the names come much faster than their statuses, and a queue of every name
    // would hold a slot for each file of the directory at once.
    void Hand() {
        if (m_batch.empty()) return;
        bool queued = false;
        if (!m_threads.empty()) {
            std::lock_guard lock(m_mutex);
            if (m_queue.size() < kQueuedBatches * m_threads.size()) {
                m_queue.push_back(std::move(m_batch));
                queued = true;
            }
        }
        if (!queued) {
            Read(m_batch);
            m_batch.clear();
            return;
        }
        m_available.notify_one();
        m_batch = {};
        m_batch.reserve(kStatusBatch);
    }

    // The reading thread helps with what is left, then waits for the threads.
    void Finish() {
        Hand();
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_available.notify_all();
        for (;;) {
            std::vector<Wanted> batch;
            if (!Take(batch, false)) break;
            Read(batch);
        }
        for (std::thread& t : m_threads) t.join();
        m_threads.clear();
    }

private:
    void StartThreads() {
        if (m_started) return;
        m_started = true;
        for (unsigned i = 0; i < m_wanted; ++i) {
            try {
                m_threads.emplace_back([this] { Work(); });
            } catch (const std::system_error&) {
                break;  // the reading thread reads the statuses the threads do not
            }
        }
    }

    bool Take(std::vector<Wanted>& batch, bool wait) {
        std::unique_lock lock(m_mutex);
        if (wait) m_available.wait(lock, [&] { return m_done || !m_queue.empty(); });
        if (m_queue.empty()) return false;
        batch = std::move(m_queue.front());
        m_queue.pop_front();
        return true;
    }

    void Work() {
        std::vector<Wanted> batch;
        while (Take(batch, true)) Read(batch);
    }

    void Read(const std::vector<Wanted>& batch) const {
        for (const auto& [slot, regular] : batch) {
            *slot.present = posix::EntryStatusAt(m_fd, slot.name, *slot.status, regular);
        }
    }

    const int m_fd;
    const unsigned m_wanted;
    bool m_started = false;
    std::vector<Wanted> m_batch;
    std::mutex m_mutex;
    std::condition_variable m_available;
    std::deque<std::vector<Wanted>> m_queue;
    bool m_done = false;
    std::vector<std::thread> m_threads;
};

}  // namespace

bool ReadDirectoryStatuses(const std::string& directory, const std::function<StatusSlot(std::string_view name)>& wanted,
                           std::string& fullPrefix, unsigned threads, const NamesReadFunction& namesRead) {
    std::string host = ".";
    if (!directory.empty()) {
        host = posix::ToHostPath(directory);
        if (host.empty()) return false;
    }
    const int fd = posix::OpenRetrying(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    const std::string absolute = AbsoluteDirectory(directory);
    fullPrefix = absolute.back() == '\\' ? absolute : absolute + "\\";

    if (threads == 0) threads = BlockPipeline::DefaultThreads();
    bool ok = true;
    {
        // The reading thread is one of the threads: it reads statuses too once the names are in.
        // A large directory's entries are read ahead on one thread more, which waits in the kernel
        // or for the reading thread: taking a status thread for it would leave a processor idle
        // while it waits. On two processors both are busy with statuses all along, which outweigh
        // the reading; a third thread there only takes turns with them.
        struct stat directoryStatus {};
        const bool large = ::fstat(fd, &directoryStatus) == 0 && directoryStatus.st_size >= kEarlyThreadsDirectorySize;
        StatusWork work(fd, threads - 1, large);
        posix::DirentStream records(posix::DirentStream::GetDents(fd), large && threads > 2);
        for (std::span<const char> buffer; (ok = records.Next(buffer)) && !buffer.empty();) {
            for (std::size_t at = 0; at < buffer.size();) {
                const auto* e = reinterpret_cast<const LinuxDirent64*>(buffer.data() + at);
                const char* name = buffer.data() + at + kDirentNameOffset;
                at += e->d_reclen;
                if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
                if (e->d_type == DT_DIR) continue;
                if (std::strchr(name, '\\') != nullptr) {
                    LogFailure("list directory", fullPrefix + name, "left out: the name holds a backslash");
                    continue;
                }
                const StatusSlot slot = wanted(name);
                if (slot.status != nullptr) work.Add(slot, e->d_type == DT_REG);
            }
        }
        // The last names go to the status threads first, so that they read while the caller
        // orders the names here.
        work.Hand();
        // What is left for the status threads is a short queue at most: the caller may use them all.
        if (ok && namesRead) namesRead(threads);
    }
    return ok;
}

struct DirectorySearch::State {
    DIR* dir = nullptr;
    std::string hostDirectory;  // with a final slash, or empty for the current directory
    std::string pattern;
    std::string fullPrefix;     // absolute drive form of the directory + "\"
    bool havePending = false;
    FoundEntry pending;

    ~State() {
        if (dir) ::closedir(dir);
    }

    bool Advance() {
        havePending = false;
        while (dirent* e = ::readdir(dir)) {
            const char* name = e->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
            // In a path text a backslash separates names, so the full path of such an entry would
            // name another file ("..\secret", "sub\x.05o"); no Windows directory holds one.
            if (std::strchr(name, '\\') != nullptr) { LogFailure("list directory", fullPrefix + name, "left out: the name holds a backslash"); continue; }
            if (!NameMatches(pattern, name)) continue;
            pending.name = name;
            pending.fullPath = fullPrefix;
            pending.fullPath += name;
            pending.isLink = false;
            pending.isDirectory = false;
            unsigned char type = e->d_type;
            if (type == DT_UNKNOWN || type == DT_LNK) {
                // Looked up in the directory being read, not through a path made from the name.
                const int fd = ::dirfd(dir);
                struct stat st {};
                if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
                    pending.isLink = true;
                    struct stat target {};
                    pending.isDirectory = ::fstatat(fd, name, &target, 0) == 0 && S_ISDIR(target.st_mode);
                } else {
                    pending.isDirectory = S_ISDIR(st.st_mode);
                }
            } else {
                pending.isDirectory = type == DT_DIR;
            }
            havePending = true;
            return true;
        }
        return false;
    }
};

DirectorySearch::DirectorySearch() = default;
DirectorySearch::~DirectorySearch() = default;

bool DirectorySearch::Start(const std::string& searchText, FoundNames /*names: bytes in both forms*/) {
    Close();
    std::string directory;
    std::string pattern;
    if (!SplitSearchText(searchText, directory, pattern)) return false;

    auto state = std::make_unique<State>();
    state->pattern = pattern;
    if (directory.empty()) {
        state->hostDirectory.clear();
    } else {
        state->hostDirectory = posix::ToHostPath(directory);
        if (state->hostDirectory.empty()) return false;
        if (state->hostDirectory.back() != '/') state->hostDirectory += '/';
    }
    state->dir = ::opendir(state->hostDirectory.empty() ? "." : state->hostDirectory.c_str());
    if (!state->dir) return false;
    const std::string absolute = AbsoluteDirectory(directory);
    state->fullPrefix = absolute.back() == '\\' ? absolute : absolute + "\\";
    if (!state->Advance()) return false;
    m_state = std::move(state);
    return true;
}

bool DirectorySearch::Next(FoundEntry& entry) {
    if (!m_state || !m_state->havePending) return false;
    entry = std::move(m_state->pending);
    m_state->Advance();
    return true;
}

void DirectorySearch::Close() {
    m_state.reset();
}

}  // namespace repman::platform
