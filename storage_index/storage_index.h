// The storage index: the data files of the index directory, listed as the page "index.htm" and
// the fixed-column listing "00Index".
//
// Each operation takes what it works on explicitly, so it can be run without a manager: the file
// list, the index directory (used as a prefix, so it ends with a backslash) and the headers.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "repman/types.h"

#include "platform/platform.h"
#include "reports/ttime.h"
#include "storage_index/snapshot.h"

namespace repman::storage_index {

using IndexHeaders = std::array<CString, 5>;

// The full paths of the rows of IndexSnapshot::Read(indexPath, patterns): in pattern order and,
// within a pattern, in byte order of the names, repeats kept.
CStringArray CollectIndexFiles(const CString& indexPath, const CStringArray& patterns);

// Writes `indexPath` + "index.htm" with one row per row of the snapshot. False when nothing was
// written (nothing listed, or no index path) or any step of writing failed; the previous page then
// stays as it was.
bool WriteIndexHtml(const IndexSnapshot& snapshot, const CString& indexPath, const IndexHeaders& headers,
                    double time, const CString& generator);
// The same for a list of full paths, each status read now (IndexSnapshot::FromPaths); a listed
// file whose status cannot be read is left out.
bool WriteIndexHtml(CStringArray files, const CString& indexPath, const IndexHeaders& headers,
                    double time, const CString& generator);

// The block of the non-empty headers at the top of the page, or nothing when all are empty.
// False when a write failed.
bool WriteHeaderBlock(platform::ReplacementFile& page, const IndexHeaders& headers);

// Which files WriteIndexFiles put in place.
struct IndexFilesWritten {
    bool page = false;
    bool listing = false;
    bool copies = true;  // every gzip copy asked for was put in place
};
// What the page holds beyond the rows of the data files.
struct PageExtras {
    // The other outputs of the run, each linked by name in one row before the closing row ("Also
    // here: 00Index · index.json · SHA256SUMS"), so that a mirror that follows the page brings
    // them too; none, no row.
    std::vector<std::string> alsoHere;
    // Whether the page and the listing each get a gzip copy beside them (compressed_copies.h).
    bool compressed = false;
};

// The page and, with `withListing`, "00Index", as WriteIndexHtml and then WritePlainIndex write
// them, from one walk over the rows: the listing is written beside the page and put in place only
// once the page is, so a page that fails leaves the listing as it was. Each failure is logged
// with its file.
IndexFilesWritten WriteIndexFiles(const IndexSnapshot& snapshot, const CString& indexPath, const IndexHeaders& headers,
                                  double time, const CString& generator, bool withListing,
                                  const PageExtras& extras = {});

// Writes `indexPath` + "00Index", one line per row of the snapshot. False as for WriteIndexHtml.
bool WritePlainIndex(const IndexSnapshot& snapshot, const CString& indexPath);
// The same for a list of full paths, as WriteIndexHtml takes one.
bool WritePlainIndex(CStringArray files, const CString& indexPath);

// Rows of the index files made at once on a worker: a block's text is larger than the writer's
// buffer, so it goes to the file in one write without a copy, and the caller takes few blocks.
inline constexpr std::size_t kRowsPerBlock = 1024;

// What the calling thread's last index run wrote: the rows of each index file ("index.htm",
// "00Index", ...) that it wrote to the end. A run clears it when it starts; each writer notes its
// file once the file is in place.
void ClearWrittenRows();
void NoteWrittenRows(std::string_view fileName, int64_t rows);
// False when the last run did not write that file.
bool WrittenRows(std::string_view fileName, int64_t& rows);

// Text made safe for HTML content and attribute values: & < > " ' as character references.
void AppendHtmlEscaped(std::string& out, std::string_view text);
// A name as both index files show it: each control byte (below 0x20, and 0x7F) as "\x" and two
// upper-case hexadecimal digits, so that no name can end a line or make a row of its own; bytes
// that are not UTF-8 as U+FFFD (platform::AppendValidUtf8), so that both files are UTF-8 as they
// say; every other byte as it is. The form is unambiguous because no listed name holds a backslash.
void AppendShown(std::string& out, std::string_view text);
// A file name as a relative link target that names exactly that file: every byte outside the
// unreserved characters of a URI (A-Z a-z 0-9 - . _ ~) as "%" and two upper-case hexadecimal
// digits, so that a client uses the link as it stands: nothing in it ends or cuts it short, turns
// it into a query or a scheme, is dropped at its ends or needs an entity, and decoding it byte by
// byte gives the name back. A name of unreserved characters alone, as data file names are, is its
// own link.
void AppendLinkEncoded(std::string& out, std::string_view name);

// Whether a name holds only letters, digits and "-", ".", "_", "~": the name is then shown,
// escaped and made a link as it is, so the writers copy it without working each form out.
bool IsPlainName(std::string_view name);
// A whole number in decimal digits.
void AppendDecimal(std::string& out, int64_t value);

// The extension of a file name: what follows its last dot, or nothing without a dot.
std::string_view ExtensionOf(std::string_view name);

// Size in KiB, rounded up: 0 bytes give 0, 1 to 1024 give 1, 1025 give 2.
int64_t SizeInKiB(int64_t bytes);

// The time texts the writers show (reports/ttime.h).
using reports::AppendCreationTimeText;
using reports::CreationTimeText;
using reports::GenerationTimeText;

}  // namespace repman::storage_index
