// The generated page as a browser renders it: headless Chromium opens "index.htm" inside a probe
// page that reads the rendered table, follows every link and looks for markup that came in
// through a file name.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <vector>

#include "manager/repman.h"
#include "repman/time.h"
#include "tests/storage_index/hostile_names.h"
#include "tests/storage_index/index_fixture.h"

namespace repman {
namespace {

using test_support::IndexDirectory;
using test_support::TempEnvironment;

std::string PercentDecoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string RunCommand(const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
        ::pclose(pipe);
    }
    return output;
}

// Reads the rendered page from inside the browser. Every value goes out percent-encoded, one
// finding per line, so nothing in it can be mistaken for markup of the probe page.
constexpr const char* kProbe = R"(<html><body><pre id="out">probe did not run</pre>
<iframe id="index" src="INDEX_URL"></iframe>
<script>
window.addEventListener('load', function () {
  var out = [];
  var e = encodeURIComponent;
  try {
    var d = document.getElementById('index').contentDocument;
    out.push('title ' + e(d.title));
    out.push('img ' + d.querySelectorAll('img').length);
    out.push('script ' + d.querySelectorAll('script').length);
    var tables = d.querySelectorAll('table');
    out.push('rows ' + tables[tables.length - 1].rows.length);
    var links = d.querySelectorAll('a');
    for (var i = 0; i < links.length; ++i) {
      var body = 'unreadable';
      try {
        var x = new XMLHttpRequest();
        x.open('GET', links[i].href, false);
        x.send();
        body = x.responseText;
      } catch (err) {}
      out.push('link ' + e(links[i].textContent) + ' ' + e(body));
    }
  } catch (err) {
    out.push('error ' + e(String(err)));
  }
  document.getElementById('out').textContent = out.join('\n');
});
</script></body></html>
)";

TEST(IndexPageInBrowser, RowsLinksAndNoScriptFromFileNames) {
    if (std::system("command -v chromium >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "chromium is not installed (tools/run-tests installs it when run as root)";
    }
    TempEnvironment env;
    IndexDirectory dir(env);
    // Each file holds its own name, so a link that reaches a file shows which one it reached.
    std::vector<std::string> names = {
        "a.04o", "b c.txt", "50%#1?x.txt", "<img src=x onerror=alert(1)>.24o",
        "<img src=x onerror=document.title='pwned'>.txt", "&amp;.05d", "12:30.log"};
    // A name that is not UTF-8 cannot come back through the page's text unchanged; the others can.
    for (const std::string& name : test_support::HostileNames()) {
        if (test_support::IsUtf8(name)) names.push_back(name);
    }
    // Names as the page shows them: control bytes escaped.
    std::map<std::string, std::string> byShown;
    for (const std::string& name : names) byShown[test_support::Shown(name)] = name;
    for (const auto& name : names) test_support::WriteFile(dir.Host() / name, "content of " + name);

    CRepMan manager;
    manager.SetIndexPath(dir.Text());
    manager.EnableReporting(ReportStorageIndex);
    ASSERT_EQ(manager.GenerateIndex(mTime::FromFields(2005, 3, 7, 12, 0, 0.0), "<b>test</b>"), 0);

    const auto probeDir = env.Root() / "probe";
    std::filesystem::create_directories(probeDir);
    std::string probe = kProbe;
    probe.replace(probe.find("INDEX_URL"), 9, "file://" + (dir.Host() / "index.htm").string());
    test_support::WriteFile(probeDir / "probe.html", probe);

    const std::string command =
        "timeout 120 chromium --headless --no-sandbox --disable-gpu --no-first-run "
        "--allow-file-access-from-files --virtual-time-budget=10000 --user-data-dir='" +
        (env.Root() / "profile").string() + "' --dump-dom 'file://" + (probeDir / "probe.html").string() +
        "' 2>/dev/null";
    const std::string dom = RunCommand(command);
    const auto start = dom.find("<pre id=\"out\">");
    const auto end = dom.find("</pre>");
    ASSERT_TRUE(start != std::string::npos && end != std::string::npos) << dom;
    std::istringstream findings(dom.substr(start + 14, end - start - 14));

    std::map<std::string, std::string> values;
    std::vector<std::pair<std::string, std::string>> links;  // shown text, content reached
    std::string line;
    while (std::getline(findings, line)) {
        std::istringstream fields(line);
        std::string key, first, second;
        fields >> key >> first >> second;
        if (key == "link") {
            links.emplace_back(PercentDecoded(first), PercentDecoded(second));
        } else {
            values[key] = PercentDecoded(first);
        }
    }
    // Each row has the name cell's link, showing the name, then the time cell's link to the
    // same file.
    ASSERT_EQ(links.size(), 2 * names.size());
    std::vector<std::string> shownNames;
    for (std::size_t i = 0; i < links.size(); i += 2) {
        const std::string& shown = links[i].first;
        ASSERT_EQ(byShown.count(shown), 1u) << "a name shown as no file has it: " << shown;
        shownNames.push_back(byShown[shown]);
        EXPECT_EQ(links[i].second, "content of " + byShown[shown]) << "the name link reaches its own file: " << shown;
        EXPECT_EQ(links[i + 1].second, links[i].second) << "the time link reaches the same file: " << shown;
    }
    EXPECT_EQ(test_support::Sorted(shownNames), test_support::Sorted(names));
    EXPECT_EQ(values["error"], "");
    EXPECT_EQ(values["title"], "HTML Index File") << "a file name ran script";
    EXPECT_EQ(values["img"], "0") << "a file name became markup";
    EXPECT_EQ(values["script"], "0");
    EXPECT_EQ(values["rows"], std::to_string(names.size() + 2)) << "title row, one row per file, closing row";
}

}  // namespace
}  // namespace repman
