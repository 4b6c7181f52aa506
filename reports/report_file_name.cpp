#include "reports/report_file_name.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/platform.h"

namespace repman::reports {

CString NextSequence(const CString& sequence) {
    if (sequence.empty()) return "A";
    CString next = sequence;
    for (std::size_t i = next.size(); i-- > 0;) {
        if (next[i] != 'Z') {
            ++next[i];
            return next;
        }
        next[i] = 'A';
    }
    next += 'A';
    return next;
}

std::vector<IXApp*> AncestorWalk(IXApp* object) {
    std::vector<IXApp*> ancestors;
    // A parent link that leads back to an object already met would make the walk endless; the
    // host's tree then has no top, and the walk ends where it would repeat itself.
    std::unordered_set<IXApp*> seen{object};
    auto* node = dynamic_cast<CHostObject*>(object);
    IXApp* parent = node ? node->GetParent() : nullptr;
    while (parent != nullptr && seen.insert(parent).second) {
        ancestors.push_back(parent);
        node = dynamic_cast<CHostObject*>(parent);
        parent = node ? node->GetParent() : nullptr;
    }
    return ancestors;
}

static bool NoWindowsFileNameHolds(char c) {
    switch (c) {
        case '\\': case '/': case '<': case '>': case ':': case '"': case '|': case '?': case '*': return true;
        default: return static_cast<unsigned char>(c) < 0x20;
    }
}

CString FileNamePiece(CString piece) {
    for (char& c : piece) {
        if (NoWindowsFileNameHolds(c)) c = '_';
    }
    return piece;
}

void ProbeSequenceOneByOne(const CString& dayDirectory, const CString& stem, const CString& suffix,
                           CString& firstFree, CString& lastTaken) {
    firstFree = "A";
    lastTaken = "A";
    while (platform::CanOpenForReading(dayDirectory + stem + firstFree + suffix)) {
        lastTaken = firstFree;
        firstFree = NextSequence(firstFree);
    }
}

namespace {

// Names of a run checked by one worker at a time: a few hundred checks outweigh starting a thread.
constexpr std::size_t kChecksPerBlock = 256;
// Entries handed to a worker at once while the directory is read: small enough that the workers
// start early and share the tail evenly, large enough that taking one is rare next to its checks.
constexpr std::size_t kChecksPerBatch = 32;
// Fewer entries than this are checked on the caller's thread after the reading: their checks cost
// less than starting a thread.
constexpr std::size_t kBatchesBeforeThreads = 256 / kChecksPerBatch;
// A place past this would overflow the count; no directory holds that many entries anyway.
constexpr std::size_t kLongestRun = std::numeric_limits<std::size_t>::max() / 27;

// Checks of the entries spelled exactly as a name of the run, made on worker threads while the
// caller is still reading the directory: reading and checking each cost a few milliseconds on a
// long run, so they overlap. Whether an entry is in the run at all is known only once the whole
// directory is read; an entry past the run is checked for nothing, which costs time, never the
// answer. Workers start with the first full batch, so a short directory starts none.
class ListedChecks {
public:
    explicit ListedChecks(const platform::DirectoryListing& listing)
        : m_listing(listing), m_maxThreads(platform::BlockPipeline::DefaultThreads()) {}
    ~ListedChecks() {
        if (m_finished) return;
        {
            std::lock_guard lock(m_mutex);
            m_ended = true;
        }
        m_ready.notify_all();
        for (std::thread& t : m_threads) t.join();
    }
    ListedChecks(const ListedChecks&) = delete;
    ListedChecks& operator=(const ListedChecks&) = delete;

    // Queues the check of `name`, as the directory spells it, of `kind`; its number for Taken.
    std::size_t Add(std::string_view name, platform::DirectoryListing::Kind kind) {
        if (m_filling == nullptr) {
            m_filling = &m_batches.emplace_back();
            m_filling->names.reserve(kChecksPerBatch * (name.size() + 1));
        }
        Batch& b = *m_filling;
        b.names.append(name);
        b.names += '\0';
        b.kinds[b.count] = kind;
        const std::size_t number = m_added++;
        if (++b.count == kChecksPerBatch) Publish();
        return number;
    }

    // Waits until every queued check is made, helping with those not yet taken; rethrows what a
    // check threw.
    void Finish() {
        if (m_finished) return;
        m_finished = true;
        Publish();
        {
            std::lock_guard lock(m_mutex);
            m_ended = true;
        }
        m_ready.notify_all();
        // The workers and this thread take the batches left; the last one to end wakes the caller.
        std::optional<platform::DirectoryListing::Probe> probe;
        for (Batch* b; (b = Take()) != nullptr;) {
            if (!probe) probe.emplace(m_listing);
            Check(*b, *probe);
        }
        for (std::thread& t : m_threads) t.join();
        m_threads.clear();
        if (m_failure) std::rethrow_exception(m_failure);
    }

    bool Taken(std::size_t number) const {
        return m_batches[number / kChecksPerBatch].taken[number % kChecksPerBatch] != 0;
    }

private:
    struct Batch {
        std::string names;  // each followed by a NUL
        platform::DirectoryListing::Kind kinds[kChecksPerBatch];
        std::uint8_t taken[kChecksPerBatch] = {};
        std::size_t count = 0;
    };

    void Publish() {
        if (m_filling == nullptr) return;
        Batch* b = m_filling;
        m_filling = nullptr;
        bool startOne = false;
        {
            std::lock_guard lock(m_mutex);
            m_published.push_back(b);
            startOne = !m_ended && m_threads.size() < m_maxThreads && m_maxThreads > 1 &&
                       m_published.size() >= kBatchesBeforeThreads && m_published.size() > m_taken;
        }
        m_ready.notify_one();
        if (startOne) {
            try {
                m_threads.emplace_back([this] { Work(); });
            } catch (const std::system_error&) {
                m_maxThreads = 0;  // the threads running, or the caller at the end, make the checks
            }
        }
    }

    // The next batch nobody has taken yet, waiting for one while the directory is still read;
    // null once every batch is taken.
    Batch* Take() {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [&] { return m_ended || m_taken < m_published.size(); });
        if (m_taken >= m_published.size() || m_failure) return nullptr;
        return m_published[m_taken++];
    }

    void Check(Batch& b, const platform::DirectoryListing::Probe& probe) {
        try {
            std::string name;
            std::size_t at = 0;
            for (std::size_t i = 0; i < b.count; ++i) {
                const std::size_t end = b.names.find('\0', at);
                name.assign(b.names, at, end - at);
                b.taken[i] = probe.CanOpenForReading(name, b.kinds[i]) ? 1 : 0;
                at = end + 1;
            }
        } catch (...) {
            std::lock_guard lock(m_mutex);
            if (!m_failure) m_failure = std::current_exception();
            m_ended = true;
            m_ready.notify_all();
        }
    }

    void Work() {
        std::optional<platform::DirectoryListing::Probe> probe;
        for (Batch* b; (b = Take()) != nullptr;) {
            if (!probe) probe.emplace(m_listing);
            Check(*b, *probe);
        }
    }

    const platform::DirectoryListing& m_listing;
    std::size_t m_maxThreads;
    std::deque<Batch> m_batches;  // filled by the caller only; a batch does not move once made
    Batch* m_filling = nullptr;
    std::size_t m_added = 0;
    bool m_finished = false;

    std::mutex m_mutex;
    std::condition_variable m_ready;  // a batch was published, or the end
    std::vector<Batch*> m_published;
    std::size_t m_taken = 0;
    bool m_ended = false;
    std::exception_ptr m_failure;
    std::vector<std::thread> m_threads;
};

// The sequence at `place` of the run: A at 0, Z at 25, AA at 26, as NextSequence counts.
CString SequenceAt(std::size_t place) {
    CString sequence;
    for (std::size_t n = place + 1; n > 0; n = (n - 1) / 26) {
        sequence.insert(sequence.begin(), static_cast<char>('A' + (n - 1) % 26));
    }
    return sequence;
}

bool IsAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Whether `name` holds `piece` at `at`, ASCII letters compared without their case.
bool HoldsIgnoringCase(std::string_view name, std::size_t at, const CString& piece) {
    for (std::size_t i = 0; i < piece.size(); ++i) {
        if (AsciiUpper(name[at + i]) != AsciiUpper(piece[i])) return false;
    }
    return true;
}

// Whether opening a name made of `piece` can only find an entry that spells it the same, up to
// the case of ASCII letters. Bytes outside ASCII may be folded by the file system in ways a byte
// comparison does not know; Windows drops dots and spaces at the end of a name and reads ":" as a
// stream of a file. Such names are probed one by one.
bool ComparableAsListed(const CString& piece) {
    for (const char c : piece) {
        if (static_cast<unsigned char>(c) >= 0x80 || c == ':' || c == '\0') return false;
    }
    return piece.empty() || (piece.back() != '.' && piece.back() != ' ');
}

}  // namespace

bool ProbeSequenceFromListing(const CString& dayDirectory, const CString& stem, const CString& suffix,
                              CString& firstFree, CString& lastTaken) {
    if (!ComparableAsListed(stem) || !ComparableAsListed(suffix)) return false;

    // Every entry that could be opened under a name of the run, by the place of its sequence in
    // the run (A is 0); an entry that spells the name exactly is told apart and, unless it is a
    // directory, checked at once on the workers.
    constexpr std::size_t kNoCheck = std::numeric_limits<std::size_t>::max();
    struct Listed {
        std::size_t place;
        std::size_t check;  // kNoCheck: spelled otherwise, or a directory spelled exactly
        bool exact;
    };
    std::vector<Listed> listed;
    const std::size_t fixed = stem.size() + suffix.size();
    platform::DirectoryListing listing;
    ListedChecks checks(listing);
    const bool read = listing.Read(dayDirectory, [&](std::string_view name, platform::DirectoryListing::Kind kind) {
        if (name.size() <= fixed || !HoldsIgnoringCase(name, 0, stem) ||
            !HoldsIgnoringCase(name, name.size() - suffix.size(), suffix)) {
            return;
        }
        const std::string_view sequence = name.substr(stem.size(), name.size() - fixed);
        std::size_t place = 0;
        for (const char c : sequence) {
            if (!IsAsciiLetter(c) || place > kLongestRun) return;
            place = place * 26 + static_cast<std::size_t>(AsciiUpper(c) - 'A' + 1);
        }
        const bool exact = name.compare(0, stem.size(), stem) == 0 &&
                           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
                           std::none_of(sequence.begin(), sequence.end(), [](char c) { return c >= 'a'; });
        // A directory is free without asking; anything else spelled as the name is asked as listed.
        const bool ask = exact && kind != platform::DirectoryListing::Kind::Directory;
        listed.push_back({place - 1, ask ? checks.Add(name, kind) : kNoCheck, exact});
    });
    if (!read) return false;
    checks.Finish();

    // The run as listed: every place from A up to the first that no entry holds under any
    // spelling. It cannot be longer than the entries found. No open of a name that is not listed
    // can succeed, so the run ends there at the latest.
    struct Place {
        bool exact = false;
        bool exactTaken = false;
        bool other = false;  // an entry spelled otherwise, in letter case only
        bool any() const { return exact || other; }
    };
    std::vector<Place> places(listed.size() + 1);
    for (const Listed& l : listed) {
        if (l.place >= places.size()) continue;
        Place& p = places[l.place];
        if (l.exact) {
            p.exact = true;
            p.exactTaken = l.check != kNoCheck && checks.Taken(l.check);
        } else {
            p.other = true;
        }
    }
    // The answer is the first name of the run that cannot be opened, as in a walk from A. Names
    // the exact entry did not make taken but another spelling may are opened by the name itself,
    // since only the file system knows which entry an open of it finds; there are seldom any, and
    // many are opened on the call's worker threads.
    std::vector<std::size_t> toOpen;
    std::size_t end = 0;
    for (; places[end].any(); ++end) {
        if (places[end].exactTaken) continue;
        if (!places[end].other) break;
        toOpen.push_back(end);
    }
    std::size_t free = end;
    const auto open = [&](std::size_t first, std::size_t count, platform::FileStatusReader&, std::string& text) {
        const platform::DirectoryListing::Probe probe(listing);
        for (std::size_t i = first; i < first + count; ++i) {
            text += probe.CanOpenForReading(stem + SequenceAt(toOpen[i]) + suffix) ? '1' : '0';
        }
    };
    platform::BlockPipeline opens(toOpen.size(), open, 0, kChecksPerBlock);
    std::size_t done = 0;
    for (const std::string* text = nullptr; opens.Next(text);) {
        const std::size_t notTaken = text->find('0');
        if (notTaken != std::string::npos) {
            free = toOpen[done + notTaken];
            break;
        }
        done += text->size();
    }
    firstFree = SequenceAt(free);
    lastTaken = free == 0 ? CString("A") : SequenceAt(free - 1);
    return true;
}

bool MakeReportFileName(const CString& dayDirectory, const ReportNameRequest& request, CString& fileName) {
    if (request.extension == nullptr) return false;
    if (request.name == nullptr && request.hostObject == nullptr) return false;

    CString stem;
    if (request.name != nullptr) {
        stem = request.name;
    } else {
        const char* hostName = request.hostObject->GetName();
        stem = hostName ? hostName : "";
    }
    stem = FileNamePiece(std::move(stem));

    IXInstrument* instrument = nullptr;
    for (IXApp* ancestor : AncestorWalk(request.hostObject)) {
        instrument = dynamic_cast<IXInstrument*>(ancestor);
        if (instrument != nullptr) break;
    }

    stem += " ";
    CString label;
    if (request.labelText != nullptr) {
        label = request.labelText;
    } else if (instrument != nullptr) {
        label = instrument->GetLabel();
    }
    stem += "[" + FileNamePiece(std::move(label)) + "] ";
    if (request.extraText != nullptr) stem += FileNamePiece(request.extraText) + " ";
    stem += "$";

    const CString suffix = "." + FileNamePiece(request.extension);
    CString current;
    CString previous;
    if (!ProbeSequenceFromListing(dayDirectory, stem, suffix, current, previous)) {
        ProbeSequenceOneByOne(dayDirectory, stem, suffix, current, previous);
    }
    fileName = stem + (request.lastExisting ? previous : current) + suffix;
    return true;
}

}  // namespace repman::reports
