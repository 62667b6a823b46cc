// A monkey test of every screen of ZELK20: seeded random keys and mouse
// clicks, recording stand-ins for every program it runs, C: and D: on
// temporary folders. After every step the monkey checks what must always hold.
// KESTRANE_MONKEY_STEPS sets the length (default: a short run), KESTRANE_MONKEY_SEED
// the first seed; a failure prints the seed and the steps that led to it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dos/dosfs.h"
#include "platform/machine.h"
#include "platform/test/test_backend.h"
#include "shell/core/config.h"
#include "shell/core/mainmenu.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;

// The cast to unsigned char matters because screen bytes above 127 may be negative as plain char,
// and toupper is undefined for those.
std::string Upper(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Entries count from 1, so the loop runs from 1 to kDefaultCount inclusive. Only the text of each
// entry is compared.
bool Same(const DefaultTable& a, const DefaultTable& b) {
  for (int i = 1; i <= kDefaultCount; ++i)
    if (a[i].view() != b[i].view()) return false;
  return true;
}

// Calls back whenever the program waits for input and the script is empty.
class MonkeyBackend : public plat::TestBackend {
 public:
  // Runs before the base class polls, so input queued by the callback is there for the same poll
  // to deliver.
  std::function<void()> onWait;
  void PollInput(std::vector<plat::InputEvent>& out, bool idle) override {
    // Only a real wait clears both counters. The forced wait below is set after this line, so it
    // does not reset spins and a loop that never waits still reaches the limit.
    if (idle) busy = spins = 0;
    // A terminal delivers input to every look at the keys and the mouse; the
    // test platform only to a wait. A loop that looks without waiting (a
    // button held on a hot spot whose key the prompt ignores) gets the next
    // input, such as the button's release, after a while all the same.
    if (!idle && ++spins % 1000 == 0 && !ScriptEmpty()) idle = true;
    // Thrown out of the running program, since a stuck loop would never return by itself. Run
    // catches it and turns it into a failure with seed and steps.
    if (spins > 1000000) throw std::runtime_error("looks at the input on and on without waiting");
    if (idle && ScriptEmpty() && onWait) onWait();
    TestBackend::PollInput(out, idle);
  }
  // A program that pauses on and on without ever waiting for input is stuck.
  void SleepMs(uint32_t ms) override {
    // A pause clears spins but not busy, so a loop that both looks and pauses is still stopped, by
    // the pause count.
    spins = 0;
    if (++busy > 100000) throw std::runtime_error("pauses on and on without waiting for input");
    // Step also empties these logs, but it is not reached while the program pauses without
    // waiting, so they are bounded here too.
    if (sleeps.size() > 4096) sleeps.clear();
    if (pauses.size() > 64) pauses.clear();
    TestBackend::SleepMs(ms);
  }
  int busy = 0, spins = 0;
};

// One seeded run. The program's wait for input calls Step, which checks the state and queues the
// next input; programs it starts land in Child. Broken rules are recorded in failure rather than
// thrown. From then on Step feeds nothing, the script runs dry and Run ends.
struct Monkey {
  explicit Monkey(uint32_t seed, int steps) : rng(seed), seed(seed), budget(steps) {}

  // The single source of chance, shared by Step and Child. One more or one fewer draw anywhere
  // changes all that follows, so an old seed then no longer replays the same steps.
  std::mt19937 rng;
  uint32_t seed;
  int budget;
  int steps = 0;
  std::vector<std::string> trail;  // what each step fed
  std::string failure;

  // Members are destroyed in reverse order: the program goes before the machine it was built on,
  // and the machine before the drives' folders and the backend.
  MonkeyBackend be;
  plat::TempDir cDrive, dDrive;
  std::unique_ptr<plat::Machine> m;
  std::unique_ptr<Program> p;

  // user files: host path -> content
  std::map<std::string, std::string> files;
  // Filled in Setup and never extended. That is enough because CheckFiles fails on any other
  // content, so files may be copied, moved or deleted but not altered.
  std::set<std::string> contents;  // every content a user file ever had
  // Upper-case words read off the screen, gathered over the whole run and kept across program
  // restarts. Child accepts a target file only if its name is in here.
  std::set<std::string> seenNames;
  // Set when the monkey feeds a confirming key or click, cleared when the main menu next waits. In
  // between, CheckFiles accepts missing files.
  bool deleteArmed = false, moveArmed = false;
  // the main menu's last wait
  bool mainSeen = false;
  DefaultTable lastMain;
  std::string mainKey;
  bool sawEditor = false;
  std::uintmax_t printerBytes = 0;
  // what the monkey reached, for the closing line
  std::map<std::string, int>* reached = nullptr;
  void Reached(const std::string& what) {
    if (reached) ++(*reached)[what];
  }

  // Takes n above zero and gives 0 to n-1. The standard fixes the output of mt19937, so with a
  // plain remainder a seed gives the same numbers with every library.
  int Rand(int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); }

  // Only the first failure is kept, as later ones are often its consequences. At most 30 steps are
  // listed: with 45 in the trail, printing starts at index 15. The test for size above 30 keeps
  // the unsigned subtraction from wrapping.
  void Fail(const std::string& what) {
    if (!failure.empty()) return;
    std::ostringstream s;
    s << "seed " << seed << ", step " << steps << ": " << what << "\nlast steps:";
    for (std::size_t i = trail.size() > 30 ? trail.size() - 30 : 0; i < trail.size(); ++i)
      s << ' ' << trail[i];
    s << "\nscreen:\n" << plat::PageText(be.shown);
    failure = s.str();
  }

  // The character after the root must be a slash or the end: for root /tmp/a, both /tmp/a and
  // /tmp/a/x pass but /tmp/ab does not.
  bool Inside(const std::string& host) const {
    auto under = [&](const std::string& root) {
      return host.compare(0, root.size(), root) == 0 &&
             (host.size() == root.size() || host[root.size()] == '/');
    };
    return under(cDrive.path()) || under(dDrive.path());
  }

  void Setup() {
    be.mouse = true;
    be.starveLimitMs = 50;
    m = std::make_unique<plat::Machine>(be);
    // Clears whatever is mounted first, so the two temporary folders are the only drives.
    m->fs().UnmountAll();
    m->fs().Mount('C', cDrive.path());
    m->fs().Mount('D', dDrive.path());
    m->envFirst = "COMSPEC=C:\\COMMAND.COM";
    const char* cfg[] = {"C:\\KEST\\", "C:\\DOS\\", "D:",  "C:\\COMMAND.COM",
                         "NONE",       "NONE",      "OFF", "OFF",
                         "OFF",        "OFF",       "OFF", "OFF",
                         "OFF",        "NONE",      "NONE"};
    std::string text;
    for (const char* l : cfg) text += std::string(l) + "\r\n";
    cDrive.Write("KEST/zelk.cfg", text);
    cDrive.Write("KEST/zelk.pck", "C:\\DOS\\\r\nD:\\WORK\\\r\n");
    cDrive.Write("KEST/vclean.lst", "EICAR\r\nCLAMTEST\r\nSTONED\r\n");
    // Reports for the viewer, the merge and the printer; one scrolls.
    std::string lines;
    for (int i = 1; i <= 25; ++i) lines += "REPORT LINE " + std::to_string(i) + "\r\n";
    cDrive.Write("KEST/RPT_1.TXT", lines);
    cDrive.Write("KEST/RPT_2.TXT", "SECOND REPORT\r\n");
    // Empty files will do: they only have to exist, since runChild answers in their place.
    for (const char* prog :
         {"scan.exe", "clean.exe", "validate.com", "zelkhelp.exe", "dunskelp.exe", "zelkdpf.exe"})
      cDrive.Write(std::string("KEST/") + prog, "");
    cDrive.Write("COMMAND.COM", "");
    const char* user[] = {"DOS/A.COM",     "DOS/B.EXE",     "DOS/C.COM", "DOS/README.TXT",
                          "DOS/SUB/X.EXE", "DOS/SUB/Y.DAT", "WORK/D.COM"};
    // Number and path make each content unique, which lets CheckFiles recognise a moved file by
    // its bytes alone. A new user file here needs its own content too.
    int i = 0;
    for (const char* u : user) {
      cDrive.Write(u, std::string("content ") + std::to_string(++i) + " of " + u);
    }
    dDrive.Write("WORK/E.EXE", "content of d work e");
    dDrive.Write("F.COM", "content of d f");
    fs::create_directories(fs::path(dDrive.path()) / "EMPTY");
    // The baseline for CheckFiles. It has to be taken after the last user file is written, or a
    // later one would count as unknown content.
    files = UserFiles();
    for (const auto& [path, bytes] : files) contents.insert(bytes);
    m->fs().ChangeDir("C:\\KEST");
    m->fs().printer().SetTarget(cDrive / "PRINTER.OUT");
    p = std::make_unique<Program>(*m);
    // Both callbacks hold this object's address, so it must stay in place once Setup has run.
    be.onWait = [this] { Step(); };
    be.runChild = [this](const plat::ChildRequest& req, uint8_t* page) { return Child(req, page); };
  }

  // Files the user owns: everything on the drives except the program folder.
  std::map<std::string, std::string> UserFiles() const {
    // Searching backwards from position 0 makes rfind a prefix test. The program folder and the
    // printer's output are left out because the program writes there in normal use. Folders are
    // not recorded, so an empty one may come or go unnoticed.
    std::map<std::string, std::string> out;
    for (const std::string& root : {cDrive.path(), dDrive.path()}) {
      for (const auto& e : fs::recursive_directory_iterator(root)) {
        std::string path = e.path().string();
        if (path.rfind(cDrive / "KEST", 0) == 0 || path == cDrive / "PRINTER.OUT" ||
            path == cDrive / "COMMAND.COM")
          continue;
        if (e.is_regular_file()) out[path] = Slurp(e.path());
      }
    }
    return out;
  }

  // Walks the 2000 cells of the 80 by 25 page, two bytes each with the character first. A word
  // ends at the first character outside the name set or at the end of a row: at cell 79, (79 + 1)
  // % 80 is 0, so a name in column 80 is not joined to the next row.
  void NoteNames() {
    std::string word;
    for (int i = 0; i < 2000; ++i) {
      unsigned char ch = be.shown[i * 2];
      if (std::isalnum(ch) || ch == '.' || ch == '_' || ch == '~' || ch == '$' || ch == '-') {
        word += static_cast<char>(ch);
        if ((i + 1) % 80 != 0) continue;
      }
      if (!word.empty()) seenNames.insert(Upper(word));
      word.clear();
    }
  }

  bool Shows(std::string_view text) const {
    return plat::PageText(be.shown).find(text) != std::string::npos;
  }

  // Whether a click at col, row lands on `text` as shown (or the cell after
  // it: a hot spot's width counts inclusively).
  bool ClickedOn(std::string_view text, int col, int row) const {
    // The offset counts from 0 and columns from 1. For the 8 characters of "M = MOVE" at offset 9,
    // columns 10 to 18 count as hits.
    std::size_t at = plat::RowText(be.shown, row).find(text);
    return at != std::string::npos && col >= static_cast<int>(at) + 1 &&
           col <= static_cast<int>(at + text.size()) + 1;
  }

  // A question or message box can leave the menu's title and prompt visible around it, so those
  // two texts must be absent as well.
  bool MainMenuWaits() const {
    return plat::RowText(be.shown, 6).find("THE VIRUS KESTRANE -- V2.0A") != std::string::npos &&
           plat::RowText(be.shown, 17).find("Please Enter Your Choice") != std::string::npos &&
           !Shows("Are You SURE") && !Shows("MEMORY AVAILABLE");
  }

  // Compares the drives with the previous step. After a move, a vanished file's bytes must turn up
  // under some path; once a delete is armed too, its loss is accepted. New paths are fine as long
  // as their bytes are known, which covers copies. The present state then becomes the next
  // baseline.
  void CheckFiles() {
    auto now = UserFiles();
    for (const auto& [path, bytes] : files) {
      if (now.count(path)) continue;
      if (!deleteArmed && !moveArmed) Fail("lost without a confirmed delete or move: " + path);
      if (moveArmed && !deleteArmed) {
        bool kept = false;
        for (const auto& [other, b] : now) kept = kept || b == bytes;
        if (!kept) Fail("moved away and found nowhere: " + path);
      }
    }
    for (const auto& [path, bytes] : now) {
      if (!contents.count(bytes)) Fail("a user file holds what no user file held: " + path);
    }
    files = std::move(now);
  }

  void CheckMainMenu() {
    if (p->con.screenSaveLevel != 1)
      Fail("main menu waits at screen save level " + std::to_string(p->con.screenSaveLevel));
    // mainKey is what was fed at the previous main menu wait, so it tells which choice the program
    // has just come back from.
    bool submenuKey = mainKey.size() == 1 && mainKey[0] >= '1' && mainKey[0] <= '4';
    // At the first wait after a start there is no earlier table to compare with.
    if (mainSeen) {
      if (!sawEditor && !Same(p->defaults, lastMain)) Fail("defaults changed without the editor");
      if (sawEditor && submenuKey && !Same(p->defaults, p->savedDefaults))
        Fail("defaults differ from the submenu's snapshot after leaving it");
    }
    mainSeen = true;
    lastMain = p->defaults;
    sawEditor = false;
    deleteArmed = moveArmed = false;
  }

  // One step: check, then feed one random key or click.
  void Step() {
    // Returning without feeding leaves the script empty, which ends the program through
    // ScriptExhausted.
    if (!failure.empty() || steps >= budget) return;
    ++steps;
    // Must come before CheckMainMenu, which clears the armed flags: a delete that ends back at the
    // main menu would otherwise be reported as a loss.
    CheckFiles();
    NoteNames();
    bool main = MainMenuWaits();
    if (main) CheckMainMenu();
    bool editor = Shows(" DEFAULT    PARAMETERS ") || Shows("SAVE DEFAULTS TO SCAN/CLEAN DIR");
    if (editor) sawEditor = true;
    if (main) Reached("screen: main menu");
    if (editor) Reached("screen: defaults editor");
    static const struct {
      const char* name;
      const char* shows;
    } kScreens[] = {
        {"screen: SCAN/CLEAN FILE menu", " SCAN/CLEAN FILE "},
        {"screen: SCAN/CLEAN - DRIVES menu", " SCAN/CLEAN - DRIVES "},
        {"screen: VALIDATION FUNCTIONS menu", " VALIDATION  FUNCTIONS "},
        {"screen: EXTRA FUNCTIONS menu", " EXTRA FUNCTIONS "},
        {"screen: file browser", "TOTAL FILES="},
        {"screen: pick list", "DIRECTORY   PICK"},
        {"screen: text entry", " ENTER   TEXT "},
        {"screen: drive choice", " SELECT   DRIVE "},
        {"screen: copy/move", " COPY/MOVE FILES "},
        {"screen: delete question", "D = DELETE THIS FILE(s) ?"},
        {"screen: Are You SURE", "Are You SURE"},
        {"screen: memory available", "MEMORY AVAILABLE FOR DOS SHELL"},
        {"screen: report viewer", "REPORT LINE 1 "},  // what only the viewer shows
        {"screen: report viewer", "SECOND REPORT"},
        {"screen: save question", "SAVE DEFAULTS TO SCAN/CLEAN DIR (Y/N)"},
        {"screen: file/disk error", "FILE/DISK Error"},
    };
    // A set, because two entries share the name of the report viewer and a step should count each
    // screen once.
    std::set<std::string> on;
    for (const auto& screen : kScreens)
      if (Shows(screen.shows)) on.insert(screen.name);
    for (const std::string& name : on) Reached(name);
    std::error_code ec;
    auto printed = fs::file_size(cDrive / "PRINTER.OUT", ec);
    // On error file_size returns the largest possible value, which would look like new output, so
    // a file not there yet counts as 0.
    if (ec) printed = 0;
    if (printed > printerBytes) Reached("wrote: the printer");
    printerBytes = printed;
    if (steps % 64 == 0) {
      be.pauses.clear();
      be.sleeps.clear();
      be.tones.clear();
      be.children.clear();
    }
    if (!failure.empty()) return;

    std::string fed;
    int clickCol = 0, clickRow = 0;
    // Out of 100: 55 plain keys, of which 6 become the quit key at the main menu, then 20 extended
    // keys, 10 control keys and 15 clicks.
    int kind = Rand(100);
    static const char kKeys[] = "123456yYnNdDcCmMaA*\r\x1b \x08+-tT";
    static const uint8_t kScans[] = {59, 60, 61, 62, 63, 64, 65, 66, 67, 68,  71,  72, 73,
                                     75, 77, 79, 80, 81, 82, 83, 30, 48, 120, 121, 25, 127};
    if (main && kind < 6) {
      // Quitting now and then starts the program afresh.
      fed = "6";
      be.Keys("6");
    } else if (kind < 55) {
      // The size less one leaves out the terminating zero of the string.
      char k = kKeys[Rand(sizeof kKeys - 1)];
      fed = std::string(1, k);
      be.Keys(fed);
    } else if (kind < 75) {
      uint8_t s = kScans[Rand(sizeof kScans)];
      fed = "x" + std::to_string(s);
      be.Ext(s);
    } else if (kind < 85) {
      char k = static_cast<char>(1 + Rand(26));  // Ctrl-A .. Ctrl-Z
      // Code 1 is written as ^A, since '@' + 1 is 'A'. Code 13, the same byte as ENTER, shows up
      // in the trail as ^M.
      fed = "^" + std::string(1, static_cast<char>('@' + k));
      be.Keys(std::string(1, k));
    } else {
      int col = 1 + Rand(80), row = 1 + Rand(25), button = Rand(4) == 0 ? 1 : 0;
      clickCol = col;
      clickRow = row;
      fed = "m" + std::to_string(col) + "," + std::to_string(row) + (button ? "R" : "");
      be.Press(col, row, button).ReleaseDuringPause(col, row);
    }
    // The program has not seen the input yet, so the page still shows the question being answered.
    // Arming here, ahead of the action, has the flag ready when the next step checks the files.
    if (Shows("D = DELETE THIS FILE(s) ?") &&
        (fed == "d" || fed == "D" || ClickedOn("D = DELETE THIS FILE(s) ?", clickCol, clickRow))) {
      deleteArmed = true;
      Reached("chosen: delete");
    }
    if (Shows("M = MOVE") &&
        (fed == "m" || fed == "M" || ClickedOn("M = MOVE", clickCol, clickRow))) {
      moveArmed = true;
      Reached("chosen: move");
    }
    if (main) mainKey = fed;
    // Added before the program acts on the input, so a failure raised in Child already lists the
    // step that caused it.
    trail.push_back(fed);
  }

  plat::ChildResult Child(const plat::ChildRequest& req, uint8_t* page) {
    plat::ChildResult r;
    if (!Inside(req.program)) Fail("ran a program outside the drives: " + req.program);
    std::string name = Upper(fs::path(req.program).filename().string());
    Reached("ran: " + name);
    // The directory picker hands back its choice on the screen: 36 characters on row 21 from
    // column 23, padded with blanks so that older text there is overwritten. The empty answer
    // stands for no choice.
    if (name == "ZELKDPF.EXE") {
      static const char* kAnswers[] = {"C:\\DOS\\", "D:\\WORK\\", "C:\\DOS\\SUB\\", "D:\\", ""};
      std::string answer = kAnswers[Rand(5)];
      answer.resize(36, ' ');
      for (int i = 0; i < 36; ++i)
        page[plat::Machine::Offset(23 + i, 21)] = static_cast<uint8_t>(answer[i]);
      return r;
    }
    if (name != "SCAN.EXE" && name != "CLEAN.EXE" && name != "VALIDATE.COM") return r;
    for (std::size_t i = 1; i < req.argv.size(); ++i) {
      const std::string& a = req.argv[i];
      // These two options take the next argument as their value. The extra step over it keeps a
      // report's path from being checked as a scan target.
      if (a == "/report" || a == "/ext") {
        // Writes a report as the real scanner would. Its text is no known user content, so a
        // report placed among the user files fails the next CheckFiles.
        if (i + 1 < req.argv.size() && a == "/report") {
          std::string host;
          if (m->fs().Resolve(req.argv[i + 1], host) && Inside(host))
            std::ofstream(host, std::ios::binary) << "SCANNER REPORT\r\n";
          else
            Fail("a report outside the drives: " + req.argv[i + 1]);
        }
        ++i;
        continue;
      }
      if (a.empty() || a[0] == '/') continue;
      std::string host;
      // Arguments that do not resolve to a path, or that name a folder or drive, are passed over;
      // only single files must have been on screen.
      if (!m->fs().Resolve(a, host)) continue;
      if (!Inside(host)) Fail("a target outside the drives: " + a);
      std::error_code ec;
      if (!fs::is_regular_file(host, ec)) continue;
      // Takes the part after the last backslash or colon: D:F.COM gives F.COM. With neither
      // present, npos + 1 wraps to 0 and the whole argument is kept.
      std::string base = Upper(a.substr(a.find_last_of("\\:") + 1));
      if (!seenNames.count(base)) Fail("ran on a file never shown: " + a);
    }
    // Exit codes 0 to 2 at random, so the program has to cope with each result.
    r.exitCode = Rand(3);
    return r;
  }

  // Runs ZELK20 again and again until the step budget is spent.
  void Run() {
    // Exists only while Run does, so the files Setup writes are not reported to it.
    plat::IoFaults watch([this](plat::IoStep step, const std::string& host) {
      if (!Inside(host)) Fail("touched a file outside the drives: " + host);
      if (step == plat::kIoCommit) Reached("wrote: " + fs::path(host).filename().string());
      return 0;
    });
    while (failure.empty() && steps < budget) {
      int before = steps;
      try {
        p = std::make_unique<Program>(*m);
        // A new program loads its defaults afresh, so they must not be compared with those of the
        // one before.
        mainSeen = false;
        RunZelk(*p);
      } catch (const plat::ScriptExhausted&) {
        // Running out of input is the normal end once the budget is spent. If no step was taken
        // since this start, the loop would make no progress, so that is a failure.
        if (steps == before) Fail("the program stopped taking input");
      } catch (const std::exception& e) {
        Fail(std::string("exception: ") + e.what());
      }
      // Files on the drives carry over to the next start; only the current directory is put back.
      m->fs().ChangeDir("C:\\KEST");
    }
  }
};

// Unset and empty both give the fallback. Text that is not a number gives 0, as atoi does.
int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

TEST(Monkey, EveryScreenKeepsItsPromises) {
  const int total = EnvInt("KESTRANE_MONKEY_STEPS", 3000);
  const uint32_t first = static_cast<uint32_t>(EnvInt("KESTRANE_MONKEY_SEED", 1));
  constexpr int kPerSeed = 500;
  int done = 0;
  std::map<std::string, int> reached;
  // Each seed gets fresh drives and at most 500 steps: a total of 1200 runs as 500, 500 and 200.
  // The first failing seed ends the test.
  for (uint32_t seed = first; done < total; ++seed) {
    Monkey w(seed, std::min(kPerSeed, total - done));
    w.reached = &reached;
    w.Setup();
    w.Run();
    ASSERT_TRUE(w.failure.empty()) << w.failure;
    done += w.steps;
  }
  std::printf("monkey: %d steps from seed %u\n", done, first);
  for (const auto& [what, n] : reached) std::printf("  %6d  %s\n", n, what.c_str());
  // A monkey that never leaves the main menu checks nothing.
  if (total < 3000) return;
  // Looking up a missing name adds it with a count of 0, so a screen never reached fails here.
  // That is also why these lookups follow the printed list.
  EXPECT_GT(reached["screen: file browser"], 0);
  EXPECT_GT(reached["ran: SCAN.EXE"] + reached["ran: CLEAN.EXE"] + reached["ran: VALIDATE.COM"], 0);
}

}  // namespace
}  // namespace zelk
