// The page "index.htm".
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform/platform.h"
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

void AppendRow(std::string& row, const SnapshotEntry& entry, RowScratch& scratch) {
    scratch.link.clear();
    // Encoded links hold nothing that markup escaping would change.
    AppendLinkEncoded(scratch.link, entry.name);

    row += "    <TR>\n      <TD><A HREF=\"";
    row += scratch.link;
    row += "\">";
    scratch.shown.clear();
    AppendShown(scratch.shown, entry.name);
    AppendHtmlEscaped(row, scratch.shown);
    row += "</A></TD>\n      <TD>";
    scratch.shown.clear();
    AppendShown(scratch.shown, ExtensionOf(entry.name));
    AppendHtmlEscaped(row, scratch.shown);
    row += "</TD>\n      <TD>";
    row += std::to_string(SizeInKiB(entry.status.size));
    row += "k</TD>\n      <TD><A HREF=\"";
    row += scratch.link;
    row += "\">";
    AppendHtmlEscaped(row, CreationTimeText(entry.status.creation.seconds));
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

bool WriteIndexHtml(const IndexSnapshot& snapshot, const CString& indexPath, const IndexHeaders& headers,
                    double time, const CString& generator) {
    if (snapshot.Listed() == 0 || indexPath.empty()) {
        platform::LogPathFailure("write index", indexPath + "index.htm", snapshot.Listed() == 0 ? "no data file to list" : "no index path");
        return false;
    }
    platform::ReplacementFile page;
    if (!page.Open(indexPath + "index.htm")) return platform::LogPathFailure("write index", indexPath + "index.htm", platform::LastSystemError()), false;

    bool ok = page.Write(kPageStart);
    ok = ok && WriteHeaderBlock(page, headers);
    ok = ok && page.Write(std::string(kParagraph) + kTableStart);

    // The rows are made on the call's worker threads from the snapshot and written here in order.
    const auto makeRows = [&snapshot](std::size_t first, std::size_t count, platform::FileStatusReader&,
                                      std::string& rows) {
        RowScratch scratch;
        for (std::size_t i = first; i < first + count; ++i) AppendRow(rows, snapshot.Row(i), scratch);
    };
    platform::BlockPipeline rows(snapshot.Rows(), makeRows);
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
    if (ok && page.Commit()) {
        NoteWrittenRows("index.htm", static_cast<int64_t>(snapshot.Rows()));
        return true;
    }
    platform::LogPathFailure("write index", indexPath + "index.htm", platform::LastSystemError());
    return false;
}

bool WriteIndexHtml(CStringArray files, const CString& indexPath, const IndexHeaders& headers, double time,
                    const CString& generator) {
    return WriteIndexHtml(IndexSnapshot::FromPaths(files), indexPath, headers, time, generator);
}

}  // namespace repman::storage_index
