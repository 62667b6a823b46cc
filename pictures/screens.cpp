#include "pictures/screens.h"

#include <cctype>
#include <cstring>
#include <filesystem>
#include <memory>

#include "console/console.h"
#include "help/viewer.h"
#include "launcher/progfolder.h"
#include "pictures/console_run.h"
#include "platform/machine.h"
#include "platform/test/test_backend.h"
#include "shell/core/mainmenu.h"
#include "shell/core/state.h"

namespace pictures {

// One row a picture. The first key ends the title screen.
const std::vector<ScreenShot>& ScreenShots() {
  static const std::vector<ScreenShot> shots = {
      {"main-menu", "The main menu", "x", Children::kRecorded, "THE VIRUS KESTRANE -- V2.0A"},
      {"scan-clean-file", "The SCAN/CLEAN FILE menu with its switch bar", "x1", Children::kRecorded,
       "CURRENT OPERATION SPECS"},
      {"file-browser", "The file browser, tagging files to scan", "x11<ENTER><ENTER>",
       Children::kRecorded, "GAMES.EXE"},
      {"help-viewer", "The help viewer over the main menu", "x<F1>", Children::kHelpViewer,
       "GENERAL HELP"},
      {"defaults-editor", "The defaults editor (F5)", "x<F5>", Children::kRecorded,
       "DEFAULT    PARAMETERS"},
      // The demo folder is the pick list's first entry; NOPAUSE lets the
      // scan run through (and leaves out ZELK20's warning).
      {"scan-eicar", "SCAN.EXE found the EICAR test file in the demo folder",
       "x1<CTRL-P><ENTER><ALT-P>1*<ESC>", Children::kRealConsolePrograms,
       "DEMO\\EICAR.COM  found Kestrane.Test.Eicar"},
  };
  return shots;
}

namespace {

struct Named {
  const char* name;
  int scan;  // extended key: 0 and this scan code; negative: the byte -scan
};
constexpr Named kKeyNames[] = {
    {"F1", 59},     {"F2", 60},     {"F3", 61},     {"F4", 62},     {"F5", 63},     {"F6", 64},
    {"F7", 65},     {"F8", 66},     {"F9", 67},     {"F10", 68},    {"HOME", 71},   {"UP", 72},
    {"PGUP", 73},   {"LEFT", 75},   {"RIGHT", 77},  {"END", 79},    {"DOWN", 80},   {"PGDN", 81},
    {"INS", 82},    {"DEL", 83},    {"ALT-1", 120}, {"ALT-2", 121}, {"ALT-3", 122}, {"ALT-4", 123},
    {"ALT-5", 124}, {"ALT-6", 125}, {"ALT-7", 126}, {"ALT-8", 127}, {"ALT-B", 48},  {"ALT-P", 25},
    {"ESC", -27},   {"ENTER", -13}, {"SPACE", -32}, {"TAB", -9},    {"BS", -8},
};

// The keys as the keyboard delivers them, one entry a key.
bool SplitKeys(const std::string& keys, std::vector<std::string>& out) {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] != '<') {
      out.emplace_back(1, keys[i]);
      continue;
    }
    std::size_t end = keys.find('>', i);
    if (end == std::string::npos) return false;
    std::string name = keys.substr(i + 1, end - i - 1);
    i = end;
    if (name.size() == 6 && name.compare(0, 5, "CTRL-") == 0 && name[5] >= 'A' && name[5] <= 'Z') {
      out.emplace_back(1, static_cast<char>(name[5] - 'A' + 1));
      continue;
    }
    bool known = false;
    for (const Named& k : kKeyNames) {
      if (name != k.name) continue;
      if (k.scan < 0)
        out.emplace_back(1, static_cast<char>(-k.scan));
      else
        out.push_back(std::string(1, '\0') + static_cast<char>(k.scan));
      known = true;
    }
    if (!known) return false;
  }
  return true;
}

// The program folder a new user has after `kestrane` prepared it, with the
// scanners in place, and a home folder with a few files.
void SampleDrive(const plat::TempDir& t) {
  t.Write("KESTRANE/zelk.cfg", launch::FirstConfig("C:\\KESTRANE", "C:\\HOME\\ME"));
  // The demo folder in the pick list, as ./run.sh leaves it.
  t.Write("KESTRANE/zelk.pck", "C:\\KESTRANE\\DEMO\\\r\n");
  for (const char* f : {"ZELK20", "ZELKHELP.EXE", "DUNSKELP.EXE", "ZELKDPF.EXE", "COMMAND.COM",
                        "SCAN.EXE", "CLEAN.EXE", "VALIDATE.COM", "VIRLIST.TXT"})
    t.Write(std::string("KESTRANE/") + f, "");
  for (const char* f : {"GAMES.EXE", "EDITOR.COM", "LETTER.TXT", "SETUP.EXE", "BUDGET.XLS",
                        "PHOTO.JPG", "TOOLS.COM", "README.TXT", "PAINT.EXE", "NOTES.TXT"})
    t.Write(std::string("HOME/ME/") + f, "sample\n");
}

// The help viewer as a companion program: it starts from ZELK20's page and
// draws over it, as it does in the terminal.
void RunHelpCompanion(const plat::ChildRequest& req, uint8_t* page, uint8_t* shown) {
  plat::TestBackend be;
  auto m = std::make_unique<plat::Machine>(be);
  std::memcpy(m->Page(), page, 4000);
  auto c = std::make_unique<con::Console>(*m);
  c->videoMode = m->StartupTextMode();
  std::vector<std::string> args(req.argv.begin() + (req.argv.empty() ? 0 : 1), req.argv.end());
  try {
    help::RunHelpViewer(*c, args);
  } catch (const plat::ScriptExhausted&) {
  }
  std::memcpy(shown, be.shown, 4000);
}

}  // namespace

bool DecodeKeys(const std::string& keys, std::string& bytes) {
  std::vector<std::string> split;
  if (!SplitKeys(keys, split)) return false;
  bytes.clear();
  for (const std::string& k : split) bytes += k;
  return true;
}

bool Capture(const ScreenShot& shot, uint8_t page[4000], std::string& error,
             const std::string& programs) {
  std::vector<std::string> keys;
  if (!SplitKeys(shot.keys, keys)) {
    error = std::string(shot.file) + ": bad keys " + shot.keys;
    return false;
  }
  plat::TempDir t;
  SampleDrive(t);
  plat::TestBackend be;
  if (shot.children == Children::kRealConsolePrograms) {
    std::error_code ec;
    namespace fs = std::filesystem;
    // The built programs and data over the sample ones; the settings stay
    // the sample's, and what a user's runs left in build/progdir stays out.
    for (const auto& e : fs::directory_iterator(programs, ec)) {
      std::string name = e.path().filename().string();
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (name == "zelk.cfg" || name == "zelk.pck" || name == "vclean.lst" ||
          name == "rptmastr.txt" || name.rfind("rpt_", 0) == 0 ||
          name.rfind("validatn.db", 0) == 0 || name == "quarantn")
        continue;
      fs::copy(e.path(), t / "KESTRANE" / e.path().filename(),
               fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
      if (ec) break;
    }
    if (programs.empty() || ec) {
      error = std::string(shot.file) + ": cannot copy the programs from '" + programs + "'";
      return false;
    }
    // The project's own database and the embedded engine, whatever this
    // machine has (a full ClamAV database would name other viruses).
    std::string db = "KESTRANE_DB=" + (t / "KESTRANE/VIRDB");
    be.runChild = [db](const plat::ChildRequest& req, uint8_t* p) {
      if (!req.console) return plat::ChildResult{};
      plat::ChildRequest own = req;
      own.env.push_back(db);
      own.env.push_back("KESTRANE_CLAMD=off");
      return RunConsoleChild(own, p);
    };
  }
  for (const std::string& k : keys) {
    if (k.size() == 2)
      be.Ext(static_cast<uint8_t>(k[1]));
    else
      be.Keys(k);
  }
  uint8_t companionPage[4000];
  bool companionRan = false;
  if (shot.children == Children::kHelpViewer) {
    plat::TestBackend::ChildScript cs;
    cs.effect = [&](const plat::ChildRequest& req, uint8_t* p) {
      RunHelpCompanion(req, p, companionPage);
      companionRan = true;
    };
    be.childScripts.push_back(cs);
  }
  auto m = std::make_unique<plat::Machine>(be);
  m->fs().UnmountAll();
  m->fs().Mount('C', t.path());
  m->fs().ChangeDir("C:\\KESTRANE");
  m->envFirst = "COMSPEC=C:\\KESTRANE\\COMMAND.COM";
  auto p = std::make_unique<zelk::Program>(*m);
  try {
    zelk::RunZelk(*p);
  } catch (const plat::ScriptExhausted&) {
  }
  if (!be.ScriptEmpty()) {
    error = std::string(shot.file) + ": ZELK20 did not take every key";
    return false;
  }
  if (shot.children == Children::kHelpViewer && !companionRan) {
    error = std::string(shot.file) + ": the companion program was not started";
    return false;
  }
  std::memcpy(page, companionRan ? companionPage : be.shown, 4000);
  if (plat::PageText(page).find(shot.expect) == std::string::npos) {
    error = std::string(shot.file) + ": the screen does not show \"" + shot.expect + "\":\n" +
            plat::PageText(page);
    return false;
  }
  return true;
}

}  // namespace pictures
