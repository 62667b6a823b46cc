// Build step: writes the project's own signature database, the VIRLIST.TXT
// that goes with it and the demo folder, from files on this machine.
//   makedb OUTDIR TESTFILES_DIR
// OUTDIR/VIRDB/KESTRANE.HDB   hash signatures: the EICAR file, clam.exe
// OUTDIR/VIRDB/KESTRANE.NDB   body signature: the EICAR string anywhere
// OUTDIR/VIRLIST.TXT          one line per virus with its clean code
// OUTDIR/DEMO/                test files to scan, infected and clean
#include <clamav.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "scanners/db/eicar.h"

namespace fs = std::filesystem;

namespace {

// Gives two lower-case hex digits per digest byte, 32 characters for MD5, or an empty string when
// the library cannot hash.
std::string Md5(const std::string& bytes) {
  unsigned char digest[16];
  unsigned int len = sizeof digest;
  if (!cl_hash_data("md5", bytes.data(), bytes.size(), digest, &len)) return "";
  std::string hex;
  char two[3];
  for (unsigned i = 0; i < len; ++i) {
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

// Body signatures hold their pattern as hex digits: "X5O" becomes "58354f".
std::string Hex(const std::string& bytes) {
  std::string hex;
  char two[3];
  // Reading the bytes as unsigned keeps values above 0x7f from being sign-extended, which would
  // print them as "ffffff..." cut to "ff".
  for (unsigned char c : bytes) {
    std::snprintf(two, sizeof two, "%02x", c);
    hex += two;
  }
  return hex;
}

// Leaves `out` as it was when the file cannot be opened.
bool ReadAll(const fs::path& p, std::string& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Replaces an existing file; binary mode writes line ends exactly as given.
bool WriteAll(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}

// One hash signature is digest:size:name, so the 68-byte EICAR string gives
// "<md5>:68:Kestrane.Test.Eicar". It matches only contents identical to `bytes`.
std::string HashLine(const std::string& bytes, const char* name) {
  return Md5(bytes) + ":" + std::to_string(bytes.size()) + ":" + name + "\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: makedb OUTDIR TESTFILES_DIR\n");
    return 2;
  }
  if (cl_init(CL_INIT_DEFAULT) != CL_SUCCESS) return 2;
  const fs::path out = argv[1], testfiles = argv[2];
  // Not checked after the folders are made: a folder that is missing shows up as a failed write
  // below.
  std::error_code ec;
  fs::create_directories(out / "VIRDB", ec);
  fs::create_directories(out / "DEMO", ec);

  const std::string eicar = kestrane::EicarString();
  std::string hdb = HashLine(eicar, "Kestrane.Test.Eicar");
  // Target 0 means any file type and * any offset, so this one also matches the string in the
  // middle of MEMO.TXT, which the hash line cannot.
  std::string ndb = std::string("Kestrane.Test.Eicar:0:*:") + Hex(eicar) + "\n";
  std::string virlist =
      "VIRUS LIST of the installed KESTRANE database - name, clean code, description\n"
      "\n"
      "Kestrane.Test.Eicar       [EICAR]      EICAR anti-virus test file, also inside other "
      "files\n";

  // From here on the first failure makes `ok` false, and the && then skips every later write.
  bool ok = WriteAll(out / "DEMO" / "EICAR.COM", eicar);
  ok = ok && WriteAll(out / "DEMO" / "MEMO.TXT",
                      "Meeting notes.\r\nThe test string follows: " + eicar + "\r\nEnd.\r\n");
  ok = ok && WriteAll(out / "DEMO" / "README.TXT",
                      "A clean text file. SCAN finds EICAR.COM and the CLAM files here.\r\n");
  // A clean DOS program: prints "Hello" and ends.
  ok = ok && WriteAll(out / "DEMO" / "HELLO.COM",
                      std::string("\xB4\x09\xBA\x0C\x01\xCD\x21\xB8\x00\x4C\xCD\x21Hello$", 18));

  std::string clam;
  // The test files are optional: without clam.exe the database holds EICAR alone and the run can
  // still end with 0.
  if (ReadAll(testfiles / "clam.exe", clam)) {
    hdb += HashLine(clam, "Kestrane.Test.ClamExe");
    virlist +=
        "Kestrane.Test.ClamExe     [CLAMTEST]   ClamAV test program clam.exe, packed or "
        "archived\n";
    const struct {
      const char* from;
      const char* to;
    } kCopies[] = {{"clam.exe", "CLAM.EXE"},
                   {"clam-upx.exe", "CLAMUPX.EXE"},
                   {"clam-fsg.exe", "CLAMFSG.EXE"},
                   {"clam.zip", "CLAM.ZIP"}};
    // Every copy is tried even after one fails, but a single failure keeps the database files and
    // VIRLIST.TXT from being written.
    for (const auto& c : kCopies) {
      fs::copy_file(testfiles / c.from, out / "DEMO" / c.to, fs::copy_options::overwrite_existing,
                    ec);
      if (ec) {
        std::fprintf(stderr, "makedb: %s: %s\n", c.from, ec.message().c_str());
        ok = false;
      }
    }
  } else {
    std::fprintf(stderr, "makedb: %s not found (package clamav-testfiles): EICAR only\n",
                 (testfiles / "clam.exe").c_str());
  }
  // Written only now because the clam.exe line may have been added to `hdb` above.
  ok = ok && WriteAll(out / "VIRDB" / "KESTRANE.HDB", hdb);
  ok = ok && WriteAll(out / "VIRDB" / "KESTRANE.NDB", ndb);
  // VIRLIST.TXT is a DOS text file.
  std::string crlf;
  // WriteAll translates nothing, so each "\n" is widened to "\r\n" here.
  for (char c : virlist) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  ok = ok && WriteAll(out / "VIRLIST.TXT", crlf);
  // Exit 1 is a failed write or copy; 2 is kept for wrong arguments or a library that does not
  // start.
  if (!ok) {
    std::fprintf(stderr, "makedb: writing %s failed\n", out.c_str());
    return 1;
  }
  return 0;
}
