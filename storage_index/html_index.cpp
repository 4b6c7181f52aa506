// The page "index.htm".
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform/platform.h"
#include "repman/path.h"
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

// Texts reused from row to row, so that a page of many thousand rows does not allocate for each.
struct RowScratch {
    std::string link;
    std::string shown;
};

void AppendRow(std::string& row, const CString& path, const platform::FileStatus& status, RowScratch& scratch) {
    const CString name = PathManager::GetName(path);
    scratch.link.clear();
    // Encoded links hold nothing that markup escaping would change.
    AppendLinkEncoded(scratch.link, name);

    row += "    <TR>\n      <TD><A HREF=\"";
    row += scratch.link;
    row += "\">";
    scratch.shown.clear();
    AppendShown(scratch.shown, name);
    AppendHtmlEscaped(row, scratch.shown);
    row += "</A></TD>\n      <TD>";
    scratch.shown.clear();
    // Of the whole path: the bare name alone could read as a drive form ".:x".
    AppendShown(scratch.shown, PathManager::GetExtension(path));
    AppendHtmlEscaped(row, scratch.shown);
    row += "</TD>\n      <TD>";
    row += std::to_string(SizeInKiB(status.size));
    row += "k</TD>\n      <TD><A HREF=\"";
    row += scratch.link;
    row += "\">";
    AppendHtmlEscaped(row, CreationTimeText(status.creationTime));
    row += "</A>&#160;UTC</TD>\n    </TR>\n";
}

}  // namespace

bool WriteHeaderBlock(platform::ReplacementFile& page, const IndexHeaders& headers) {
    if (std::all_of(headers.begin(), headers.end(), [](const CString& h) { return h.empty(); })) {
        return true;
    }
    // The headers are the operator's own markup and go into the page as stored.
    std::string block = kParagraph;
    block += "  <TABLE>\n";
    for (const CString& header : headers) {
        if (header.empty()) continue;
        block += HoldsCells(header) ? "    <TR>" : "    <TR><TD>";
        block += platform::PageText(header);
        block += HoldsCells(header) ? "</TR>\n" : "</TD></TR>\n";
    }
    block += "  </TABLE>\n</P>\n";
    return page.Write(block);
}

bool WriteIndexHtml(CStringArray files, const CString& indexPath, const IndexHeaders& headers,
                    double time, const CString& generator) {
    if (files.empty() || indexPath.empty()) {
        platform::LogPathFailure("write index", indexPath + "index.htm", files.empty() ? "no data file to list" : "no index path");
        return false;
    }
    platform::ReplacementFile page;
    if (!page.Open(indexPath + "index.htm")) return platform::LogPathFailure("write index", indexPath + "index.htm", platform::LastSystemError()), false;

    bool ok = page.Write(kPageStart);
    ok = ok && WriteHeaderBlock(page, headers);
    ok = ok && page.Write(std::string(kParagraph) + kTableStart);

    // The rows are made on the call's worker threads, each reading its files' statuses itself,
    // and written here in list order.
    const auto makeRows = [&files](std::size_t first, std::size_t count, platform::FileStatusReader& statuses,
                                   std::string& rows) {
        RowScratch scratch;
        platform::FileStatus status;
        for (std::size_t i = first; i < first + count; ++i) {
            // A file removed or unreadable since the list was made is left out.
            if (!statuses.Get(files[i], status)) continue;
            AppendRow(rows, files[i], status, scratch);
        }
    };
    platform::BlockPipeline rows(files.size(), makeRows);
    for (const std::string* text = nullptr; ok && rows.Next(text);) ok = page.Write(*text);

    if (ok) {
        std::string end = "    <TR>\n      <TD COLSPAN=\"4\"><I>Generated ";
        AppendHtmlEscaped(end, GenerationTimeText(time));
        end += " UTC by ";
        AppendHtmlEscaped(end, platform::PageText(generator));
        end += " (Korvane)</I></TD>\n    </TR>\n";
        end += kPageEnd;
        ok = page.Write(end);
    }
    // Without a commit the page object removes its temporary file and the old page stays.
    if (ok && page.Commit()) return true;
    platform::LogPathFailure("write index", indexPath + "index.htm", platform::LastSystemError());
    return false;
}

}  // namespace repman::storage_index
