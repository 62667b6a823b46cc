// The documents of the program folder: their DOS form, and that they tell
// what the programs really do (switches, exit codes, message boxes, the
// help text's references).
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "console/console.h"
#include "help/helptext.h"
#include "scanners/kit/session.h"
#include "scanners/kit/tail.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Doc(const std::string& name) {
  return ReadFile(std::string(DOCS_PROGDIR) + "/" + name);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// `word` stands in `text` as a word of its own (not the start of a longer
// switch: /e is not found in /ext).
bool HasWord(const std::string& text, const std::string& word) {
  std::string t = Lower(text), w = Lower(word);
  for (std::size_t at = t.find(w); at != std::string::npos; at = t.find(w, at + 1)) {
    bool before = at == 0 || !std::isalnum(static_cast<unsigned char>(t[at - 1]));
    std::size_t end = at + w.size();
    bool after = end == t.size() || !std::isalnum(static_cast<unsigned char>(t[end]));
    if (before && after) return true;
  }
  return false;
}

// A section of a rendered man page: from the heading `title` to the next
// heading (a line that starts at column 1).
std::string ManSection(const std::string& doc, const std::string& title) {
  std::string out;
  bool in = false;
  for (const std::string& l : Lines(doc)) {
    if (in && !l.empty() && l[0] != ' ') break;
    if (l == title) in = true;
    if (in) out += l + "\n";
  }
  return out;
}

bool Underlined(const std::vector<std::string>& lines, std::size_t i) {
  return i + 1 < lines.size() && !lines[i].empty() &&
         lines[i + 1] == std::string(lines[i].size(), '=');
}

// A chapter of the manual: its title, underlined with '=', to the next one.
std::string Chapter(const std::string& doc, const std::string& title) {
  std::vector<std::string> lines = Lines(doc);
  std::string out;
  bool in = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (in && Underlined(lines, i)) break;
    if (lines[i] == title && Underlined(lines, i)) in = true;
    if (in) out += lines[i] + "\n";
  }
  return out;
}

const char* const kDocuments[] = {"ZELK.DOC", "README.1ST", "SCAN.DOC", "CLEAN.DOC"};

TEST(Documents, AreInTheDosFormAndFitTheScreen) {
  for (const char* name : kDocuments) {
    SCOPED_TRACE(name);
    std::string text = Doc(name);
    ASSERT_FALSE(text.empty());
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    int number = 0;
    for (std::size_t start = 0; start < text.size();) {
      ++number;
      std::size_t nl = text.find('\n', start);
      ASSERT_NE(nl, std::string::npos) << "line " << number << " has no end";
      ASSERT_GT(nl, start) << "line " << number << " ends in LF alone";
      EXPECT_EQ(text[nl - 1], '\r') << "line " << number << " ends in LF alone";
      std::string line = text.substr(start, nl - 1 - start);
      EXPECT_LE(line.size(), 79u) << "line " << number << ": " << line;
      for (char ch : line) {
        auto b = static_cast<unsigned char>(ch);
        EXPECT_TRUE(b >= 32 && b != 127) << "line " << number << " has byte " << int(b);
      }
      start = nl + 1;
    }
  }
  EXPECT_LE(Lines(Doc("README.1ST")).size(), 24u) << "README.1ST is one screen";
}

// Every switch the programs take is in the document of each program that
// takes it and in the manual; a switch added to the table without its
// documentation fails here.
TEST(Documents, NameEverySwitchTheScannersTake) {
  const std::string scan = Doc("SCAN.DOC"), clean = Doc("CLEAN.DOC"), manual = Doc("ZELK.DOC");
  ASSERT_FALSE(scan.empty());
  for (const scankit::SwitchWord& s : scankit::kSwitchWords) {
    SCOPED_TRACE(s.word);
    if (s.use & scankit::kScanSwitch) {
      EXPECT_TRUE(HasWord(scan, s.word)) << "SCAN.DOC";
    }
    if (s.use & scankit::kCleanSwitch) {
      EXPECT_TRUE(HasWord(clean, s.word)) << "CLEAN.DOC";
    }
    EXPECT_TRUE(HasWord(manual, s.word)) << "ZELK.DOC";
  }
}

TEST(Documents, NameEveryExitCode) {
  const std::string scan = ManSection(Doc("SCAN.DOC"), "EXIT STATUS");
  const std::string clean = ManSection(Doc("CLEAN.DOC"), "EXIT STATUS");
  const std::string manual = Chapter(Doc("ZELK.DOC"), "20. EXIT CODES");
  ASSERT_FALSE(scan.empty());
  ASSERT_FALSE(clean.empty());
  ASSERT_FALSE(manual.empty());
  for (int code = 0; code < scankit::kExitCodeEnd; ++code) {
    SCOPED_TRACE(code);
    // a code starts a line of its section: "       2      Abnormal end"
    auto listed = [code](const std::string& section) {
      std::istringstream in(section);
      std::string line;
      while (std::getline(in, line)) {
        std::size_t first = line.find_first_not_of(' ');
        if (first == std::string::npos || first == 0) continue;
        std::string rest = line.substr(first);
        std::string n = std::to_string(code);
        if (rest.compare(0, n.size(), n) == 0 && (rest.size() == n.size() || rest[n.size()] == ' '))
          return true;
      }
      return false;
    };
    EXPECT_TRUE(listed(scan)) << "SCAN.DOC";
    EXPECT_TRUE(listed(clean)) << "CLEAN.DOC";
    EXPECT_TRUE(listed(manual)) << "ZELK.DOC";
  }
}

// The contents list leads to sections of those titles.
TEST(Documents, ManualContentsMatchItsSections) {
  std::vector<std::string> lines = Lines(Doc("ZELK.DOC"));
  std::vector<std::string> contents;
  bool in = false;
  for (const std::string& l : lines) {
    if (l == "CONTENTS") {
      in = true;
      continue;
    }
    if (!in || l.empty() || l[0] == '-') {
      if (in && !contents.empty() && l.empty()) break;
      continue;
    }
    std::size_t first = l.find_first_not_of(' ');
    contents.push_back(l.substr(first));
  }
  ASSERT_GE(contents.size(), 20u);
  for (std::size_t i = 0; i < contents.size(); ++i) {
    EXPECT_EQ(contents[i].substr(0, contents[i].find('.')), std::to_string(i + 1));
    int found = 0;
    for (std::size_t j = 0; j < lines.size(); ++j)
      if (lines[j] == contents[i] && Underlined(lines, j)) ++found;
    EXPECT_EQ(found, 1) << contents[i];
  }
}

// What the help viewer says ZELK.DOC holds, it holds.
TEST(Documents, ManualHoldsWhatTheHelpPromises) {
  std::string help;
  for (int i = 0; i < help::kHelpTextLines; ++i) help += std::string(help::kHelpText[i]) + "\n";
  const std::string manual = Doc("ZELK.DOC");
  const struct {
    const char* helpSays;
    const char* section;
    const char* sectionHas;
  } promises[] = {
      {"ZELK.DOC tells\nhow to set up its path", "13. THE DOS SHELL", "How to set up its path"},
      {"enhanced by KESTRANE. See\nZELK.DOC.", "10. REPORTS", "VIRUS KESTRANE APPENDED REPORT"},
      {"It tells how to install THE", "2. HOW TO INSTALL", "kestrane"},
      {"HOW TO RUN & INSTALL on a FLOPPY", "3. HOW TO RUN & INSTALL ON A FLOPPY", "ZELK20"},
      {"how to set them up", "4. FIRST START AND THE DEFAULTS (F5)", "SCAN/CLEAN PROGRAM DIR"},
  };
  for (const auto& p : promises) {
    SCOPED_TRACE(p.section);
    EXPECT_NE(help.find(p.helpSays), std::string::npos) << "the help no longer says this";
    std::string section = Chapter(manual, p.section);
    EXPECT_NE(section.find(p.sectionHas), std::string::npos) << section;
  }
  // "the CLEAN documentation for the code of each virus"
  EXPECT_NE(help.find("the CLEAN documentation for the code of"), std::string::npos);
  EXPECT_NE(Doc("CLEAN.DOC").find("VIRLIST.TXT"), std::string::npos);
}

// Every numbered message box is explained under its number and text.
TEST(Documents, ManualExplainsEveryMessageBox) {
  const std::string trouble = Chapter(Doc("ZELK.DOC"), "22. TROUBLESHOOTING");
  ASSERT_FALSE(trouble.empty());
  int boxes = 0;
  for (con::Message message : con::kMessages) {
    const int n = con::MessageNumber(message);
    std::string text(con::MessageText(message));
    ASSERT_FALSE(text.empty()) << n;
    ++boxes;
    std::size_t a = text.find_first_not_of(' '), b = text.find_last_not_of(' ');
    std::string shown = text.substr(a, b - a + 1);
    std::string line = (n < 10 ? "  " : " ") + std::to_string(n) + "  " + shown + "\n";
    EXPECT_NE(trouble.find(line), std::string::npos) << line;
  }
  EXPECT_GE(boxes, 14);
}

}  // namespace
