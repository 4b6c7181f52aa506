// File stamps, and digests made with Windows CNG (BCrypt).
#include "platform/win32/win32.h"

#include <bcrypt.h>

#include <array>
#include <functional>
#include <string_view>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace repman::platform {
namespace {

// What HashFile reads at a time: 1 MiB.
constexpr DWORD kReadSize = 1 << 20;

// The algorithm providers, opened once for the process: CNG lets every thread share them, while
// each hash object belongs to one MultiHash.
BCRYPT_ALG_HANDLE Provider(unsigned kind) {
    // A static local is initialised once even when several threads arrive together. The providers
    // stay open until the process ends.
    static const std::array<BCRYPT_ALG_HANDLE, kHashKindCount> providers = [] {
        std::array<BCRYPT_ALG_HANDLE, kHashKindCount> handles{};
        // The order fixes the kinds: the name at index k is asked for with bit 1 << k, and its
        // digest is element k of what Finish returns.
        const wchar_t* names[kHashKindCount] = {BCRYPT_MD5_ALGORITHM, BCRYPT_SHA1_ALGORITHM, BCRYPT_SHA256_ALGORITHM,
                                                BCRYPT_SHA512_ALGORITHM};
        for (unsigned i = 0; i < kHashKindCount; ++i) {
            // A provider that does not open stays null, and a MultiHash that asks for this kind
            // then reports Ok() false.
            if (::BCryptOpenAlgorithmProvider(&handles[i], names[i], nullptr, 0) < 0) handles[i] = nullptr;
        }
        return handles;
    }();
    return providers[kind];
}

// Ticks are steps of 100 ns: 3 ticks past kUnixEpochTicks give 300, and a time before that epoch
// gives a negative number.
int64_t TicksToNs(const FILETIME& time) {
    return (win32::FileTimeTicks(time) - win32::kUnixEpochTicks) * 100;
}

int64_t TicksToNs(LARGE_INTEGER ticks) {
    return (ticks.QuadPart - win32::kUnixEpochTicks) * 100;
}

// The stamp of an open file; false when it is not a file on a disk.
bool StampOf(HANDLE handle, FileStamp& stamp) {
    if (::GetFileType(handle) != FILE_TYPE_DISK) return false;
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(handle, &info)) return false;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
    // The change time also moves when only metadata changes, and BY_HANDLE_FILE_INFORMATION does
    // not carry it, hence the second query.
    FILE_BASIC_INFO basic;
    if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) return false;
    // The size comes in two 32-bit halves: high 1 and low 0 are 4294967296 bytes. The cast to 64
    // bits has to come before the shift.
    stamp.size = static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    stamp.modifiedNs = TicksToNs(info.ftLastWriteTime);
    stamp.changedNs = TicksToNs(basic.ChangeTime);
    stamp.createdSeconds = win32::FileTimeToUnixSeconds(info.ftCreationTime);
    stamp.volume = info.dwVolumeSerialNumber;
    // Together with the volume this tells one file from another, so a file put in the place of an
    // old one shows even when size and times agree.
    stamp.fileId = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

// Shares reading, writing and deleting, so that holding the handle does not stop another program
// from writing, renaming or removing the file. The file may therefore change while it is open,
// which is why HashFile compares stamps.
HANDLE OpenShared(const std::string& path, DWORD access, DWORD flags) {
    return ::CreateFileW(win32::WideFromUtf8(path).c_str(), access,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, flags,
                         nullptr);
}

// Closes the handle on each way out of the scope. It must not be copied, since both copies would
// close the same handle.
struct HandleCloser {
    HANDLE handle;
    ~HandleCloser() {
        if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    }
};

// The system allocates the text, so it is given back with LocalFree. Line ends, spaces and full
// stops are cut from its end so that it can stand inside a longer message; a code without a text
// gives its number, as in "error 12345".
std::string ErrorText(DWORD error) {
    char* text = nullptr;
    const DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
        0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string out = length ? std::string(text, length) : "error " + std::to_string(error);
    if (text) ::LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.')) {
        out.pop_back();
    }
    return out;
}

}  // namespace

// Asks for attributes only, which Windows grants even while another program holds the file without
// sharing. Without FILE_FLAG_BACKUP_SEMANTICS a directory does not open here and gives false.
bool GetFileStamp(const std::string& path, FileStamp& stamp) {
    const HANDLE handle = OpenShared(path, FILE_READ_ATTRIBUTES, 0);
    if (handle == INVALID_HANDLE_VALUE) return false;
    HandleCloser closer{handle};
    return StampOf(handle, stamp);
}

namespace {

// The final path of an open file or directory, every link and junction on the way resolved.
bool FinalPath(HANDLE handle, std::wstring& path) {
    std::wstring buffer(512, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        const DWORD length = ::GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) return false;
        // On success the length leaves out the terminating null, so it is below the buffer's size.
        // Otherwise it is the size needed, and the second attempt has room for it; a path that
        // grew again in between gives false.
        if (length < buffer.size()) {
            buffer.resize(length);
            path = std::move(buffer);
            return true;
        }
        buffer.assign(length + 1, L'\0');
    }
    return false;
}

// The length is tested first, so that the comparison never reads past the end of `text`. It
// compares the first start.size() characters, without any locale's rules.
bool StartsWithIgnoringCase(const std::wstring& text, const std::wstring& start) {
    return text.size() >= start.size() &&
           ::CompareStringOrdinal(text.data(), static_cast<int>(start.size()), start.data(),
                                  static_cast<int>(start.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

// Stamps an entry of `directory`, following a link only when its final target lies below that
// directory. The two texts are joined as they are, so `directory` must be empty or end with a
// separator. `stamp` counts only with Inside, and `why` is set only with the other results.
EntryPlace StampInside(const std::string& directory, const std::string& name, FileStamp& stamp, std::string& why) {
    const std::string entry = directory + name;
    // The entry itself, not what it may point at.
    const HANDLE own = OpenShared(entry, FILE_READ_ATTRIBUTES, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
    if (own == INVALID_HANDLE_VALUE) return why = "gone", EntryPlace::Gone;
    HandleCloser ownCloser{own};
    FILE_BASIC_INFO basic;
    if (!::GetFileInformationByHandleEx(own, FileBasicInfo, &basic, sizeof basic)) return why = "gone", EntryPlace::Gone;
    if (!(basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        // The flags above let a directory open as well, so it is StampOf that turns it away.
        if (!StampOf(own, stamp)) return why = "not a regular file", EntryPlace::NotRegularFile;
        return EntryPlace::Inside;
    }
    // A link or junction: where it leads, against where the directory is.
    const HANDLE target = OpenShared(entry, FILE_READ_ATTRIBUTES, FILE_FLAG_BACKUP_SEMANTICS);
    if (target == INVALID_HANDLE_VALUE) return why = "a link that leads nowhere", EntryPlace::Gone;
    HandleCloser targetCloser{target};
    // An empty text means the current directory, which needs a name to be opened.
    const HANDLE folder = OpenShared(directory.empty() ? std::string(".") : directory, FILE_READ_ATTRIBUTES,
                                     FILE_FLAG_BACKUP_SEMANTICS);
    if (folder == INVALID_HANDLE_VALUE) return why = "its directory cannot be resolved", EntryPlace::Outside;
    HandleCloser folderCloser{folder};
    std::wstring targetPath, folderPath;
    if (!FinalPath(target, targetPath) || !FinalPath(folder, folderPath)) return why = "its target cannot be resolved", EntryPlace::Outside;
    // The separator ends the folder's name: without it a target in C:\data2 would pass as lying
    // inside C:\data. The root of a drive already ends with one.
    if (folderPath.empty() || folderPath.back() != L'\\') folderPath += L'\\';
    if (!StartsWithIgnoringCase(targetPath, folderPath)) return why = "a link to a file outside the index directory", EntryPlace::Outside;
    // The stamp is that of the file the link leads to, not of the link.
    if (!StampOf(target, stamp)) return why = "a link to something that is not a regular file", EntryPlace::NotRegularFile;
    return EntryPlace::Inside;
}

// Holds the directory's text and no handle, so each check of a link resolves the directory anew.
struct DirectoryEntryCheck::State {
    std::string directory;
};

DirectoryEntryCheck::DirectoryEntryCheck(const std::string& directory) : m_state(std::make_unique<State>()) {
    m_state->directory = directory;
}

DirectoryEntryCheck::~DirectoryEntryCheck() = default;

EntryPlace DirectoryEntryCheck::StampInside(const std::string& name, FileStamp& stamp, std::string& why) const {
    // The qualified name is needed: a plain StampInside would find this member and not the free
    // function.
    return platform::StampInside(m_state->directory, name, stamp, why);
}

// Gives the pair that identifies a directory whatever path leads to it. FILE_FLAG_BACKUP_SEMANTICS
// is what lets CreateFile open a directory at all.
bool GetDirectoryIdentity(const std::string& directory, uint64_t& volume, uint64_t& fileId) {
    const HANDLE handle = ::CreateFileA(directory.empty() ? "." : directory.c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    HandleCloser closer{handle};
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(handle, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
    volume = info.dwVolumeSerialNumber;
    fileId = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    // Two zeros count as no identity, since directories that both reported them would look like
    // the same one.
    return volume != 0 || fileId != 0;
}

// A null hash is a kind that was not asked for or could not be made. Once `ok` is false it stays
// false, so one look after Finish covers all the steps.
struct MultiHash::State {
    std::array<BCRYPT_HASH_HANDLE, kHashKindCount> hashes{};
    bool ok = true;
    ~State() {
        for (BCRYPT_HASH_HANDLE hash : hashes) {
            if (hash != nullptr) ::BCryptDestroyHash(hash);
        }
    }
};

// Makes one hash object for each known bit set in `kinds`: 5, binary 101, makes kinds 0 and 2, MD5
// and SHA-256. After a failure the remaining kinds are still made, but Ok() is false.
MultiHash::MultiHash(unsigned kinds) : m_state(std::make_unique<State>()) {
    for (unsigned kind = 0; kind < kHashKindCount; ++kind) {
        if ((kinds & (1u << kind)) == 0) continue;
        BCRYPT_ALG_HANDLE provider = Provider(kind);
        if (provider == nullptr || ::BCryptCreateHash(provider, &m_state->hashes[kind], nullptr, 0, nullptr, 0, 0) < 0) {
            m_state->hashes[kind] = nullptr;
            m_state->ok = false;
        }
    }
}

MultiHash::~MultiHash() = default;

bool MultiHash::Ok() const { return m_state->ok; }

// Feeds the same bytes to each hash, so that one pass over a file serves all kinds. The size goes
// on as a 32-bit ULONG, so a single piece must be smaller than 4 GiB.
void MultiHash::Update(const void* data, std::size_t size) {
    for (BCRYPT_HASH_HANDLE hash : m_state->hashes) {
        if (hash == nullptr) continue;
        // BCryptHashData takes a pointer to non-const bytes but only reads them.
        auto* bytes = static_cast<PUCHAR>(const_cast<void*>(data));
        if (::BCryptHashData(hash, bytes, static_cast<ULONG>(size), 0) < 0) m_state->ok = false;
    }
}

// Call it once, after the last Update: a finished hash object takes no more data. The result has a
// place for every kind, empty where the kind was not asked for or failed.
std::vector<std::string> MultiHash::Finish() {
    static constexpr char kHex[] = "0123456789abcdef";
    std::vector<std::string> hex(kHashKindCount);
    for (unsigned kind = 0; kind < kHashKindCount; ++kind) {
        BCRYPT_HASH_HANDLE hash = m_state->hashes[kind];
        if (hash == nullptr) continue;
        DWORD length = 0;
        ULONG got = 0;
        if (::BCryptGetProperty(hash, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&length), sizeof length, &got, 0) < 0 ||
            length > 64) {
            m_state->ok = false;
            continue;
        }
        // Room for the longest digest of the four, SHA-512 with 64 bytes.
        unsigned char digest[64];
        if (::BCryptFinishHash(hash, digest, length, 0) < 0) {
            m_state->ok = false;
            continue;
        }
        for (DWORD i = 0; i < length; ++i) {
            // The high half comes first: the byte 0xA7 becomes "a7".
            hex[kind] += kHex[digest[i] >> 4];
            hex[kind] += kHex[digest[i] & 0x0F];
        }
    }
    return hex;
}

// Hashes the file only as long as it stays the one `expected` describes, which is checked on
// opening, after the last read and once more by name. On false `failure` holds the reason and
// `hex` is empty, while `bytesRead` may already have counted.
bool HashFile(const std::string& path, unsigned kinds, const FileStamp& expected, FileHashes& out) {
    out = FileHashes{};
    const HANDLE handle = OpenShared(path, GENERIC_READ, FILE_FLAG_SEQUENTIAL_SCAN);
    if (handle == INVALID_HANDLE_VALUE) return out.failure = "cannot be opened: " + ErrorText(::GetLastError()), false;
    HandleCloser closer{handle};
    FileStamp opened;
    if (!StampOf(handle, opened)) return out.failure = "not a regular file", false;
    if (!(opened == expected)) return out.failure = "changed since its status was read", false;

    MultiHash hash(kinds);
    if (!hash.Ok()) return out.failure = "the digest library refused", false;
    // Kept by each thread from file to file, so that hashing many files does not allocate 1 MiB
    // for each.
    thread_local std::vector<unsigned char> buffer(kReadSize);
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(handle, buffer.data(), kReadSize, &n, nullptr)) {
            return out.failure = "read failed: " + ErrorText(::GetLastError()), false;
        }
        if (n == 0) break;
        hash.Update(buffer.data(), n);
        out.bytesRead += n;
    }
    FileStamp after;
    // The byte count is compared too, as it tells how much the digests really cover.
    if (!StampOf(handle, after) || !(after == expected) || out.bytesRead != static_cast<uint64_t>(expected.size)) {
        return out.failure = "changed while it was read", false;
    }
    // The open handle stays with the old file when another is renamed over its name, so the path
    // is opened again to see what it names now.
    FileStamp named;
    if (!GetFileStamp(path, named) || !(named == expected)) {
        return out.failure = "replaced or removed while it was read", false;
    }
    out.hex = hash.Finish();
    // Failures in Update and Finish show only in Ok(), so the digests are not handed out before
    // this look.
    if (!hash.Ok()) return out.hex.clear(), out.failure = "the digest library refused", false;
    return true;
}

// On the same scale as the times in a FileStamp, so the two can be compared directly.
int64_t NowNs() {
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    return TicksToNs(now);
}

// A file that is already gone counts as removed, also when its directory is missing.
bool RemoveFile(const std::string& path) {
    if (::DeleteFileA(path.c_str())) return true;
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

namespace {

// The disk file of `path` opened for reading, shared with writers and deleters, when it holds at
// most `limit` bytes, or INVALID_HANDLE_VALUE; `size` its size then.
HANDLE OpenDiskFileForReading(const std::string& path, uint64_t limit, DWORD flags, LARGE_INTEGER& size) {
    const HANDLE handle = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return handle;
    if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileSizeEx(handle, &size) || size.QuadPart < 0 ||
        static_cast<uint64_t>(size.QuadPart) > limit) {
        ::CloseHandle(handle);
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

}  // namespace

// The size is taken at opening: what is appended later is not read, and a file that shrank since
// gives its shorter content with true.
bool ReadSmallFile(const std::string& path, std::size_t limit, std::string& bytes) {
    bytes.clear();
    LARGE_INTEGER size;
    const HANDLE handle = OpenDiskFileForReading(path, limit, 0, size);
    if (handle == INVALID_HANDLE_VALUE) return false;
    HandleCloser closer{handle};
    bytes.resize(static_cast<std::size_t>(size.QuadPart));
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD n = 0;
        if (!::ReadFile(handle, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &n, nullptr) || n == 0) break;
        done += n;
    }
    bytes.resize(done);
    return true;
}

// Hands the file on in pieces of at most 64 KiB, each valid only during its call of `take`. When
// `take` returns false the reading stops and the result is still true. After a false result `take`
// may already have seen part of the file.
bool ReadFileInPieces(const std::string& path, uint64_t limit, const std::function<bool(std::string_view)>& take) {
    LARGE_INTEGER size;
    const HANDLE handle = OpenDiskFileForReading(path, limit, FILE_FLAG_SEQUENTIAL_SCAN, size);
    if (handle == INVALID_HANDLE_VALUE) return false;
    HandleCloser closer{handle};
    std::vector<char> piece(64 * 1024);
    uint64_t done = 0;
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(handle, piece.data(), static_cast<DWORD>(piece.size()), &n, nullptr)) return false;
        if (n == 0) return true;
        done += n;
        // The size was checked only at opening. A file that grows while it is read stops here,
        // before the piece that passes the limit is handed on.
        if (done > limit) return false;
        if (!take(std::string_view(piece.data(), n))) return true;
    }
}

}  // namespace repman::platform
