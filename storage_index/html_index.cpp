// The page "index.htm".
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/platform.h"
#include "storage_index/compressed_copies.h"
#include "storage_index/row_text.h"
#include "storage_index/storage_index.h"

namespace repman::storage_index {
namespace {

// The page declares the encoding its bytes are in, UTF-8 on every side, so that every reader, not
// only a browser that ignores the declaration, reads the names as they are.
constexpr const char* kPageStart =
    "<HTML>\n\n"
    "<HEAD>\n"
    "<META http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">\n"
    "<TITLE>HTML Index File</TITLE>\n"
    "</HEAD>\n\n"
    "<BODY BGCOLOR=\"#FFFFFF\" TEXT=\"#000000\">\n";

constexpr const char* kParagraph = "<P STYLE=\"font:12pt Times New Roman\">\n";

constexpr const char* kTableStart =
    "  <TABLE BORDER=\"0\" WIDTH=\"80%\">\n"
    "    <COLGROUP>\n"
    "      <COL ALIGN=\"LEFT\"/>\n"
    "      <COL ALIGN=\"CENTER\"/>\n"
    "      <COL ALIGN=\"RIGHT\"/>\n"
    "      <COL ALIGN=\"RIGHT\"/>\n"
    "    </COLGROUP>\n"
    "    <TR>\n"
    "      <TD><B>File Name</B></TD>\n"
    "      <TD><B>File Extension</B></TD>\n"
    "      <TD><B>Size</B></TD>\n"
    "      <TD><B>File Started At</B></TD>\n"
    "    </TR>\n";

constexpr const char* kPageEnd =
    "  </TABLE>\n"
    "</P>\n"
    "</BODY>\n\n"
    "</HTML>\n";

// Whether a header brings its own cells: it holds "<td>" in any letter case.
bool HoldsCells(const CString& header) {
    CString lower = header;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("<td>") != CString::npos;
}

// The pieces of a page row around its texts.
namespace row {
using namespace std::string_view_literals;
constexpr std::string_view kOpen = "    <TR>\n      <TD><A HREF=\""sv, kLinkEnd = "\">"sv,
                           kNameEnd = "</A></TD>\n      <TD>"sv, kExtensionEnd = "</TD>\n      <TD>"sv,
                           kSizeEnd = "k</TD>\n      <TD><A HREF=\""sv, kClose = "</A>&#160;UTC</TD>\n    </TR>\n"sv;
constexpr std::size_t kFixed =
    kOpen.size() + 2 * kLinkEnd.size() + kNameEnd.size() + kExtensionEnd.size() + kSizeEnd.size() + kClose.size();
}  // namespace row

}  // namespace

std::size_t CommonPageRowLength(const RowTexts& texts) {
    return row::kFixed + 3 * texts.name.size() + texts.extensionLength + texts.sizeLength + sizeof texts.created;
}

// A plain name stands in the link, the text and the extension as it is.
char* PutCommonPageRow(char* at, const RowTexts& texts) {
    using namespace row;
    const std::string_view name = texts.name;
    at = PutShort(PutShort(Put(PutShort(Put(at, kOpen), name), kLinkEnd), name), kNameEnd);
    at = PutShort(Put(PutShort(at, texts.Extension()), kExtensionEnd), texts.Size());
    at = Put(PutShort(Put(at, kSizeEnd), name), kLinkEnd);
    return Put(Put(at, texts.Created()), kClose);
}

void AppendPageRow(std::string& out, std::string_view name, std::string_view size, std::string_view created,
                   std::string& link, std::string& shown) {
    using namespace row;
    link.clear();
    // Encoded links hold nothing that markup escaping would change.
    AppendLinkEncoded(link, name);
    out += kOpen;
    out += link;
    out += kLinkEnd;
    shown.clear();
    AppendShown(shown, name);
    AppendHtmlEscaped(out, shown);
    out += kNameEnd;
    shown.clear();
    AppendShown(shown, ExtensionOf(name));
    AppendHtmlEscaped(out, shown);
    out += kExtensionEnd;
    out += size;
    out += kSizeEnd;
    out += link;
    out += kLinkEnd;
    // Digits, dashes, colons and a space: nothing to escape.
    out += created;
    out += kClose;
}

namespace {

void AppendHeaderBlock(std::string& block, const IndexHeaders& headers) {
    if (std::all_of(headers.begin(), headers.end(), [](const CString& h) { return h.empty(); })) return;
    // The headers are the operator's own markup and go into the page as stored.
    block += kParagraph;
    block += "  <TABLE>\n";
    for (const CString& header : headers) {
        if (header.empty()) continue;
        block += HoldsCells(header) ? "    <TR>" : "    <TR><TD>";
        block += platform::PageText(header);
        block += HoldsCells(header) ? "</TR>\n" : "</TD></TR>\n";
    }
    block += "  </TABLE>\n</P>\n";
}

}  // namespace

bool WriteHeaderBlock(platform::ReplacementFile& page, const IndexHeaders& headers) {
    std::string block;
    AppendHeaderBlock(block, headers);
    return block.empty() || page.Write(block);
}

namespace {

// Opens an index file of the run; the run has read its directory already, so what dead writers
// left there is known.
bool OpenIndexFile(platform::ReplacementFile& file, const IndexSnapshot& snapshot, const CString& path) {
    const std::vector<std::string>* temporaries = snapshot.TemporariesBeside(path);
    return temporaries ? file.Open(path, *temporaries) : file.Open(path);
}

// The row that links the run's other outputs, or nothing without any.
void AppendAlsoHere(std::string& row, const std::vector<std::string>& names) {
    if (names.empty()) return;
    row += "    <TR>\n      <TD COLSPAN=\"4\">Also here: ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i != 0) row += " &#183; ";
        row += "<A HREF=\"";
        AppendLinkEncoded(row, names[i]);
        row += "\">";
        AppendHtmlEscaped(row, names[i]);
        row += "</A>";
    }
    row += "</TD>\n    </TR>\n";
}

bool OpenIndexCopy(CompressedCopy& copy, const IndexSnapshot& snapshot, const CString& path) {
    return copy.Open(path, snapshot.TemporariesBeside(path + kCompressedSuffix));
}

// A block of both files holds the length of its page part first, then the page's rows, then the
// listing's lines.
constexpr std::size_t kPartLength = sizeof(std::size_t);

// Writes the listing's part of each block on a thread of its own while the caller writes the
// page's, so that the two files' writes overlap. A block stays held in the pipeline until its
// listing part is written, and is handed back then. Without a thread (or without workers, whose
// blocks could be held) the caller writes each part itself, as it takes the block.
class ListingWriter {
public:
    ListingWriter(platform::ReplacementFile& file, CompressedCopy& copy, platform::BlockPipeline& rows)
        : m_file(file), m_copy(copy), m_rows(rows) {}
    ~ListingWriter() {
        Finish(false);
        Join();
    }
    ListingWriter(const ListingWriter&) = delete;
    ListingWriter& operator=(const ListingWriter&) = delete;

    void Start() {
        if (!m_rows.HoldTaken()) return;
        try {
            m_thread = std::thread([this] { Run(); });
            m_threaded = true;
        } catch (const std::system_error&) {
            // No thread to spare: the held blocks are written and handed back by the caller.
            m_inlineHeld = true;
        }
    }

    // The listing's part of the block just taken.
    void Add(std::string_view part) {
        if (!m_threaded) {
            Write(part);
            if (m_inlineHeld) m_rows.Release();
            return;
        }
        {
            std::lock_guard lock(m_mutex);
            m_parts.push_back(part);
        }
        m_changed.notify_one();
    }

    // No more parts. With `writeOut`, the listing's bytes then go to the disk while the caller
    // brings the page's there, so that the run waits for the two syncs side by side: on the
    // thread that wrote them, or, for a listing the caller wrote, started here and waited for in
    // WaitWrittenOut (for a short file a thread costs more than the wait it saves).
    void Finish(bool writeOut) {
        if (!m_threaded) {
            m_writeOutStarted = writeOut && !m_failed && m_file.StartWriteOut();
            return;
        }
        {
            std::lock_guard lock(m_mutex);
            if (m_finished) return;
            m_finished = true;
            m_writeOut = writeOut;
        }
        m_changed.notify_one();
    }

    // Waits for the listing's bytes to reach the disk, when the caller wrote them. The page's
    // sync, made meanwhile, has taken the listing's along, so this one is short.
    void WaitWrittenOut() {
        if (m_writeOutStarted) m_file.WriteOut();
    }

    // Waits for the thread. True when every part was written.
    bool Join() {
        if (m_thread.joinable()) m_thread.join();
        return !m_failed;
    }
    // Why a write failed, as the thread that wrote saw it.
    platform::SystemError Error() const { return m_error; }

private:
    void Write(std::string_view part) {
        if (m_failed) return;
        m_copy.Add(part);
        if (!m_file.Write(part)) {
            m_error = platform::LastSystemError();
            m_failed = true;
        }
    }

    void Run() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return !m_parts.empty() || m_finished; });
            if (m_parts.empty()) break;
            const std::string_view part = m_parts.front();
            m_parts.pop_front();
            lock.unlock();
            Write(part);
            m_rows.Release();
            lock.lock();
        }
        const bool writeOut = m_writeOut && !m_failed;
        lock.unlock();
        if (writeOut) m_file.WriteOut();
    }

    platform::ReplacementFile& m_file;
    CompressedCopy& m_copy;
    platform::BlockPipeline& m_rows;
    std::thread m_thread;
    bool m_threaded = false;
    bool m_inlineHeld = false;
    bool m_writeOutStarted = false;
    // Written by the one thread that writes the parts; read by the caller after Join.
    bool m_failed = false;
    platform::SystemError m_error{};

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::string_view> m_parts;
    bool m_finished = false;
    bool m_writeOut = false;
};

}  // namespace

IndexFilesWritten WriteIndexFiles(const IndexSnapshot& snapshot, const CString& indexPath, const IndexHeaders& headers,
                                  double time, const CString& generator, bool withListing,
                                  const PageExtras& extras) {
    IndexFilesWritten written;
    const CString pagePath = indexPath + "index.htm";
    const CString listingPath = indexPath + "00Index";
    if (snapshot.Listed() == 0 || indexPath.empty()) {
        platform::LogPathFailure("write index", pagePath, snapshot.Listed() == 0 ? "no data file to list" : "no index path", platform::FailureCode::NothingToIndex);
        return written;
    }
    platform::ReplacementFile page;
    if (!OpenIndexFile(page, snapshot, pagePath)) {
        platform::LogPathFailure("write index", pagePath, platform::LastSystemError());
        return written;
    }
    // The listing is written beside the page and put in place only after it, so a page that
    // fails leaves the listing as it was.
    platform::ReplacementFile listing;
    bool listingOk = withListing && OpenIndexFile(listing, snapshot, listingPath);
    if (withListing && !listingOk) platform::LogPathFailure("write index", listingPath, platform::LastSystemError());

    // Each file's gzip copy gets the same text as the file, and is put in place right after it.
    CompressedCopy pageCopy, listingCopy;
    if (extras.compressed) {
        written.copies = OpenIndexCopy(pageCopy, snapshot, pagePath);
        if (listingOk) written.copies = OpenIndexCopy(listingCopy, snapshot, listingPath) && written.copies;
    }
    const auto writePage = [&](std::string_view text) {
        pageCopy.Add(text);
        return page.Write(text);
    };

    std::string start = kPageStart;
    AppendHeaderBlock(start, headers);
    start += kParagraph;
    start += kTableStart;
    bool ok = writePage(start);

    // Each row is made on the call's worker threads for both files at once from the snapshot, so
    // the rows are walked once, and written here in order.
    const bool lines = listingOk;
    const auto makeRows = [&snapshot, lines](std::size_t first, std::size_t count, platform::FileStatusReader&,
                                             std::string& text) {
        // Each row's texts are made once, for its page row and its listing line; the block is
        // then sized once and both parts written in place.
        BlockRows block;
        block.Make(snapshot, first, count, true, lines);
        const std::size_t pagePart = block.PageLength();
        char* at = GrowBy(text, kPartLength + pagePart + (lines ? block.LinesLength() : 0));
        std::memcpy(at, &pagePart, kPartLength);
        at = block.PutPageRows(at + kPartLength);
        if (lines) block.PutLines(at);
    };
    platform::BlockPipeline rows(snapshot.Rows(), makeRows, 0, kRowsPerBlock);
    ListingWriter listingWriter(listing, listingCopy, rows);
    if (listingOk) listingWriter.Start();
    for (const std::string* text = nullptr; ok && rows.Next(text);) {
        std::size_t pagePart = 0;
        std::memcpy(&pagePart, text->data(), kPartLength);
        const std::string_view block(*text);
        // Handed over first, so that the listing's part is written while the page's is.
        if (listingOk) listingWriter.Add(block.substr(kPartLength + pagePart));
        ok = writePage(block.substr(kPartLength, pagePart));
    }

    if (ok) {
        std::string end;
        AppendAlsoHere(end, extras.alsoHere);
        end += "    <TR>\n      <TD COLSPAN=\"4\"><I>Generated ";
        AppendHtmlEscaped(end, GenerationTimeText(time));
        end += " UTC by ";
        AppendHtmlEscaped(end, platform::PageText(generator));
        end += " (Korvane)</I></TD>\n    </TR>\n";
        end += kPageEnd;
        ok = writePage(end);
    }
    // The listing is still put in place only after the page. The renames of both are made durable
    // together, with one sync of the directory, before the call returns; the page's also when the
    // listing fails.
    platform::DirectorySync renames;
    if (listingOk) listingWriter.Finish(ok);
    // Both files' bytes reach the disk before either is renamed: a rename between the two syncs
    // would leave the second one a journal commit of its own to wait for. A failure here is the
    // commit's, with its reason.
    if (ok) page.WriteOut();
    if (listingOk) listingWriter.WaitWrittenOut();
    platform::ReplacementFile::PlacedFile unused;
    const bool pagePlaced = ok && page.Commit(unused, renames);
    const platform::SystemError pageError = platform::LastSystemError();
    if (listingOk && !listingWriter.Join()) {
        platform::LogPathFailure("write index", listingPath, listingWriter.Error());
        listingOk = false;
    }
    // Without a commit the page object removes its temporary file and the old page stays; so does
    // the listing's.
    if (!pagePlaced) {
        platform::LogPathFailure("write index", pagePath, pageError);
        return written;
    }
    written.page = true;
    NoteWrittenRows("index.htm", static_cast<int64_t>(snapshot.Rows()));
    if (pageCopy.IsOpen() && !pageCopy.Commit()) written.copies = false;
    if (!listingOk) return written;
    if (!listing.Commit(unused, renames)) {
        platform::LogPathFailure("write index", listingPath, platform::LastSystemError());
        return written;
    }
    renames.Sync();
    written.listing = true;
    NoteWrittenRows("00Index", static_cast<int64_t>(snapshot.Rows()));
    if (listingCopy.IsOpen() && !listingCopy.Commit()) written.copies = false;
    return written;
}

bool WriteIndexHtml(const IndexSnapshot& snapshot, const CString& indexPath, const IndexHeaders& headers,
                    double time, const CString& generator) {
    return WriteIndexFiles(snapshot, indexPath, headers, time, generator, false).page;
}

bool WriteIndexHtml(CStringArray files, const CString& indexPath, const IndexHeaders& headers, double time,
                    const CString& generator) {
    return WriteIndexHtml(IndexSnapshot::FromPaths(files), indexPath, headers, time, generator);
}

}  // namespace repman::storage_index
