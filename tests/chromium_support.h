// Loads HTML pages in a real browser for the report tests: Debian's Chromium, headless, with a
// fresh profile, no network services, and its console log captured.
#ifndef MEMINIT_TESTS_CHROMIUM_SUPPORT_H_
#define MEMINIT_TESTS_CHROMIUM_SUPPORT_H_

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace test {

// The browser: $MEMINIT_CHROMIUM, else `chromium` on PATH.
inline std::optional<std::string> FindChromium() {
  if (const char* given = std::getenv("MEMINIT_CHROMIUM"); given && *given) {
    if (::access(given, X_OK) == 0) return std::string(given);
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::filesystem::path candidate = std::filesystem::path(dir) / "chromium";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

struct PageLoad {
  int status = -1;
  std::string dom;      // the document after its scripts ran (--dump-dom)
  std::string console;  // the browser's log lines from the page: console output, failed loads
};

inline std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the browser on `page` (a file) with `mode`, the flags saying what to make of it
// (--dump-dom, --screenshot=..., --print-to-pdf=...); its standard output is the `dom`.
inline PageLoad RunChromium(const std::string& chromium, const std::filesystem::path& page,
                            const std::filesystem::path& work, const std::string& mode) {
  const std::filesystem::path profile = work / "chromium-profile";
  std::filesystem::remove_all(profile);
  std::filesystem::create_directories(profile);
  std::string command = chromium +
                        " --headless --disable-gpu --disable-quic --no-first-run"
                        " --disable-background-networking --disable-component-update"
                        " --disable-sync --enable-logging=stderr --v=0"
                        " --user-data-dir=" +
                        profile.string();
  // The browser's sandbox refuses to start as root; anyone else keeps it.
  if (::geteuid() == 0) command += " --no-sandbox";
  command += " " + mode + " file://" + std::filesystem::absolute(page).string();
  const std::filesystem::path out = work / "chromium.out", err = work / "chromium.err";
  command += " >" + out.string() + " 2>" + err.string();
  PageLoad load;
  const int raw = std::system(command.c_str());
  load.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  load.dom = Slurp(out);
  // Keep only what the page caused: console messages (uncaught errors, failed resource loads).
  std::stringstream lines(Slurp(err));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find(":CONSOLE") != std::string::npos ||
        line.find("ERR_FILE_NOT_FOUND") != std::string::npos ||
        line.find("Failed to load") != std::string::npos) {
      load.console += line + "\n";
    }
  }
  return load;
}

// Loads `page` (a file) and returns the rendered DOM; with `screenshot`, writes a PNG of a
// `width` x `height` window instead.
inline PageLoad LoadPage(const std::string& chromium, const std::filesystem::path& page,
                         const std::filesystem::path& work, const std::string& screenshot = "",
                         int width = 1000, int height = 1400) {
  return RunChromium(chromium, page, work,
                     screenshot.empty() ? "--dump-dom"
                                        : "--screenshot=" + screenshot +
                                              " --window-size=" + std::to_string(width) + "," +
                                              std::to_string(height) + " --hide-scrollbars");
}

// The rendered DOM of `page` laid out in a `width` x `height` window, for a page whose script
// measures its own layout and writes what it found into the document.
inline PageLoad LoadPageAt(const std::string& chromium, const std::filesystem::path& page,
                           const std::filesystem::path& work, int width, int height) {
  return RunChromium(chromium, page, work,
                     "--dump-dom --hide-scrollbars --window-size=" + std::to_string(width) + "," +
                         std::to_string(height));
}

// Prints `page` to the PDF file `pdf` as the browser's print does, without its header and
// footer lines.
inline PageLoad PrintToPdf(const std::string& chromium, const std::filesystem::path& page,
                           const std::filesystem::path& work, const std::filesystem::path& pdf) {
  return RunChromium(chromium, page, work, "--no-pdf-header-footer --print-to-pdf=" + pdf.string());
}

// Elements of `html` that carry attribute `attribute`, each as its attribute map, with the tag
// name under "<tag>" and the element's own text up to the next tag under "<text>".
inline std::vector<std::map<std::string, std::string>> ElementsWith(const std::string& html,
                                                                    const std::string& attribute) {
  std::vector<std::map<std::string, std::string>> found;
  auto nameChar = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ':';
  };
  size_t i = 0;
  while ((i = html.find('<', i)) != std::string::npos) {
    ++i;
    if (i >= html.size() || !std::isalpha(static_cast<unsigned char>(html[i]))) continue;
    std::map<std::string, std::string> map;
    size_t j = i;
    while (j < html.size() && nameChar(html[j])) ++j;
    map["<tag>"] = html.substr(i, j - i);
    while (j < html.size() && html[j] != '>') {
      if (!nameChar(html[j])) {
        ++j;
        continue;
      }
      const size_t nameStart = j;
      while (j < html.size() && nameChar(html[j])) ++j;
      const std::string name = html.substr(nameStart, j - nameStart);
      std::string value;
      if (j + 1 < html.size() && html[j] == '=' && html[j + 1] == '"') {
        const size_t end = html.find('"', j + 2);
        value = html.substr(j + 2, end - j - 2);
        j = end + 1;
      }
      map[name] = value;
    }
    if (map.count(attribute)) {
      const size_t close = j + 1;
      map["<text>"] = html.substr(close, html.find('<', close) - close);
      found.push_back(map);
    }
    i = j;
  }
  return found;
}

// Text of the element with id `id`, up to its first child tag ("" when absent).
inline std::string TextOfId(const std::string& html, const std::string& id) {
  const std::string marker = "id=\"" + id + "\"";
  const size_t at = html.find(marker);
  if (at == std::string::npos) return "";
  const size_t start = html.find('>', at) + 1;
  return html.substr(start, html.find('<', start) - start);
}

// Text as written, from the DOM's escaped form.
inline std::string Unescape(std::string text) {
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"&lt;", "<"},
                                 {"&gt;", ">"},
                                 {"&quot;", "\""},
                                 {"&#39;", "'"},
                                 {"&amp;", "&"}}) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
      text.replace(at, from.size(), to);
    }
  }
  return text;
}

// Loads a report (a file) and checks what every report must satisfy: self-contained, and loaded in
// the browser without console messages, with its script run and no script error recorded.
inline PageLoad LoadReport(const std::string& chromium, const std::filesystem::path& file,
                           const std::filesystem::path& dir) {
  const std::string html = Slurp(file);
  EXPECT_FALSE(html.empty()) << file;
  for (const char* external : {"http:", "https:", "src=", "@import", "<link", "@font-face"}) {
    EXPECT_EQ(html.find(external), std::string::npos) << "external reference " << external;
  }
  // Every url() is a reference into the page itself.
  for (size_t at = 0; (at = html.find("url(", at)) != std::string::npos; ++at) {
    EXPECT_EQ(html.compare(at, 5, "url(#"), 0) << html.substr(at, 40);
  }
  PageLoad load = LoadPage(chromium, file, dir);
  EXPECT_EQ(load.status, 0);
  EXPECT_EQ(load.console, "");
  EXPECT_NE(load.dom.find("data-script=\"ran\""), std::string::npos)
      << "the page script did not run";
  EXPECT_NE(load.dom.find("<div id=\"script-errors\"></div>"), std::string::npos)
      << "script errors: " << TextOfId(load.dom, "script-errors");
  return load;
}

}  // namespace test

// Skips the test, saying why, when no browser is installed.
#define REQUIRE_CHROMIUM(var)                                                            \
  const std::optional<std::string> var = test::FindChromium();                           \
  if (!var) {                                                                            \
    GTEST_SKIP() << "chromium not found on PATH (or MEMINIT_CHROMIUM): install it with " \
                    "scripts/install-deps.sh to run the browser tests";                  \
  }

#endif  // MEMINIT_TESTS_CHROMIUM_SUPPORT_H_
