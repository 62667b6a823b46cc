// Recording stand-in for the scanner programs (installed as SCAN.EXE,
// CLEAN.EXE and VALIDATE.COM in test program folders).
//
// Each run appends one line to the log named by SCANREC_LOG (default
// scanrec.log beside the executable): the working directory, then every
// argument including argv[0], separated by tabs. In the fields '%', tab, CR
// and LF are written as %25, %09, %0D and %0A, so a record splits back
// unambiguously. When "/report" (any case) is followed by a DOS path, a short
// report is written there, the path resolved through the drives the shell
// hands down in KESTRANE_DRIVES. The exit code is SCANREC_EXIT (default 0).
// SCANREC_SLEEP_MS (default 0) keeps it running that long after its output,
// so keys can be typed while it runs.
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos/dosfs.h"
#include "platform/hostsession.h"

namespace {

std::string Field(const std::string& s) {
  std::string out;
  for (char ch : s) {
    switch (ch) {
      case '%':
        out += "%25";
        break;
      case '\t':
        out += "%09";
        break;
      case '\r':
        out += "%0D";
        break;
      case '\n':
        out += "%0A";
        break;
      default:
        out += ch;
    }
  }
  return out;
}

bool IsReportSwitch(const std::string& a) {
  static const char kWord[] = "/report";
  if (a.size() != sizeof kWord - 1) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != kWord[i]) return false;
  return true;
}

void WriteReport(const plat::HostSession& session, const std::string& dosPath,
                 const std::vector<std::string>& args, int code) {
  plat::DosFs fs;
  session.Enter(fs);
  std::string host;
  int err = 0;
  if (!fs.Resolve(dosPath, host, &err) || err != 0) return;
  FILE* f = std::fopen(host.c_str(), "wb");
  if (!f) return;
  std::string line;
  for (std::size_t i = 1; i < args.size(); ++i) line += (i > 1 ? " " : "") + args[i];
  std::fprintf(f, "SCANREC stand-in report\r\n");
  std::fprintf(f, "Program: %s\r\n", args[0].c_str());
  std::fprintf(f, "Arguments: %s\r\n", line.c_str());
  std::fprintf(f, "Exit code: %d\r\n", code);
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  int code = 0;
  if (const char* e = std::getenv("SCANREC_EXIT"); e && *e) code = std::atoi(e) & 0xFF;

  const char* logEnv = std::getenv("SCANREC_LOG");
  const plat::HostSession host = plat::ReadHostSession();
  std::string log = logEnv && *logEnv ? logEnv : host.programFolder + "/scanrec.log";
  std::string record = Field(host.startFolder);
  for (const std::string& a : args) record += "\t" + Field(a);
  if (FILE* f = std::fopen(log.c_str(), "ab")) {
    std::fprintf(f, "%s\n", record.c_str());
    std::fclose(f);
  }

  for (std::size_t i = 1; i + 1 < args.size(); ++i)
    if (IsReportSwitch(args[i])) WriteReport(host, args[i + 1], args, code);

  std::string shown;
  for (std::size_t i = 1; i < args.size(); ++i) shown += " " + args[i];
  std::printf("scanrec:%s\n", shown.c_str());
  std::fflush(stdout);
  if (const char* e = std::getenv("SCANREC_SLEEP_MS"); e && *e)
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(e)));
  return code;
}
