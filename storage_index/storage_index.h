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

namespace repman::storage_index {

using IndexHeaders = std::array<CString, 5>;

// The full paths of the files that the patterns find below `indexPath` (the path text followed
// directly by each pattern), in pattern order and then in directory order, repeats kept.
// Directories, the index files themselves ("00Index", "index.htm", exact case) and the writers'
// temporary files (platform::IsReplacementTemporaryName) are left out;
// a pattern that is exactly "*.*" ends the patterns.
CStringArray CollectIndexFiles(const CString& indexPath, const CStringArray& patterns);
// The same, leaving out also the files named in `alsoLeftOut` (exact case): the outputs of the
// run beside the two index files, while they are on.
CStringArray CollectIndexFiles(const CString& indexPath, const CStringArray& patterns,
                               const std::vector<std::string>& alsoLeftOut);

// Writes `indexPath` + "index.htm". False when nothing was written (empty list or index path) or
// any step of writing failed; the previous page then stays as it was. A listed file whose status
// cannot be read is left out.
bool WriteIndexHtml(CStringArray files, const CString& indexPath, const IndexHeaders& headers,
                    double time, const CString& generator);

// The block of the non-empty headers at the top of the page, or nothing when all are empty.
// False when a write failed.
bool WriteHeaderBlock(platform::ReplacementFile& page, const IndexHeaders& headers);

// Writes `indexPath` + "00Index". False as for WriteIndexHtml; it reads each file's status itself.
bool WritePlainIndex(CStringArray files, const CString& indexPath);

// Text made safe for HTML content and attribute values: & < > " ' as character references.
void AppendHtmlEscaped(std::string& out, std::string_view text);
// A name as both index files show it: each control byte (below 0x20, and 0x7F) as "\x" and two
// upper-case hexadecimal digits, so that no name can end a line or make a row of its own; every
// other byte as it is. The form is unambiguous because no listed name holds a backslash.
void AppendShown(std::string& out, std::string_view text);
// A file name as a relative link target that names exactly that file: "%", "#", "?", ":", control
// characters, bytes outside ASCII and spaces at the start or the end percent-encoded, so none of
// them can cut the link short, turn it into a query, make its start a scheme or be dropped by a
// browser; a space between other characters stays a space. The result still needs HTML escaping.
void AppendLinkEncoded(std::string& out, std::string_view name);

// Size in KiB, rounded up: 0 bytes give 0, 1 to 1024 give 1, 1025 give 2.
int64_t SizeInKiB(int64_t bytes);

// The UTC creation-time text of a file whose creation time is `utcSeconds`.
CString CreationTimeText(int64_t utcSeconds);
// The UTC text of a generation time given as a library time taken as local time.
CString GenerationTimeText(double localTime);

}  // namespace repman::storage_index
