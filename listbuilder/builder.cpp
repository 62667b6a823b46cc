/*
 * Turns virlist.txt into vclean.lst, a sorted list of virus codes without duplicates.
 * RunListBuilder asks the user, then drives the steps over the two lists kept in Builder: read,
 * sort, crunch, write. The order matters, because crunching compares neighbours only and so needs
 * a sorted list. Letters of the first three arguments decide whether the run goes ahead, ends with
 * the credit screen or pauses before reading.
 */
#include "listbuilder/builder.h"

#include <cctype>
#include <utility>

#include "console/keys.h"
#include "formats/scramble.h"
#include "formats/vclean.h"
#include "formats/virlist.h"

namespace listbuilder {

namespace {

// The marker words' letters tested: 4th of the first and second, 1st of the third.
constexpr char kMarker1 = 'T';
constexpr char kMarker2 = 'T';
constexpr char kMarker3 = 'M';
constexpr uint32_t kCheck3PauseMs = 61000;

// CreditLine must unscramble with the same two template arguments, or the text comes out wrong.
constexpr auto kCreditStore = plat::Scramble<0x33, 3>("DUNSKELP  VCLEAN.LST Maker  V2.0A");

// pos counts from 1. A missing or too short argument gives '\0', which equals none of the markers,
// so it fails the test like a wrong letter.
char Letter(const std::vector<std::string>& args, std::size_t i, std::size_t pos) {
  if (i >= args.size() || args[i].size() < pos) return '\0';
  return args[i][pos - 1];
}

// Callers put a file name straight after this, so the argument must end in its own separator;
// without a fourth argument the bare name is used.
std::string Dir(const Builder& b) {
  return b.args.size() > 3 ? b.args[3] : std::string();
}

std::string Blanks(int n) {
  return std::string(static_cast<size_t>(n), ' ');
}

void ShowCredit(Builder& b) {
  plat::Machine& m = b.m;
  m.Window(1, 1, 80, 25);
  m.TextColor(11);
  m.TextBackground(0);
  m.ClrScr();
  m.Write(CreditLine());
  m.Delay(3000);
}

// Sorts slots left to right, both included. The pivot is a copy because the swaps may move its
// slot. C A B takes A as pivot and becomes A C B; the right part 2..3 then gives A B C.
void QuickSort(CodeList& list, int left, int right) {
  int i = left, j = right;
  CodeText pivot = list.slots[(left + right) / 2];
  do {
    while (list.slots[i].view() < pivot.view()) ++i;
    while (pivot.view() < list.slots[j].view()) --j;
    if (i <= j) {
      std::swap(list.slots[i], list.slots[j]);
      ++i;
      --j;
    }
  } while (i <= j);
  if (left < j) QuickSort(list, left, j);
  if (i < right) QuickSort(list, i, right);
}

// One line gives at most one code, and only 395 lines are read: the table
// cannot overflow, but it never takes more than it holds either way.
void AddCode(CodeList& list, std::string_view code) {
  if (list.count >= kCodeCapacity) return;
  ++list.count;
  list.slots[list.count] = code;
}

}  // namespace

std::string CreditLine() {
  return plat::Unscramble<0x33, 3>(kCreditStore);
}

void ExtractVirusCode(CodeList& list, std::string_view line) {
  formats::VirusListEntry entry;
  if (formats::ParseVirusListLine(line, entry)) AddCode(list, entry.code);
}

void ReadVirusList(Builder& b) {
  if (Letter(b.args, 1, 4) != kMarker2) b.m.Delay(kCheck3PauseMs);
  formats::ReadVirusList(b.m.fs(), Dir(b) + "virlist.txt", kCodeCapacity,
                         [&](const formats::VirusListEntry& e) { AddCode(b.codes, e.code); });
}

void SortCodeList(CodeList& list) {
  // QuickSort reads a pivot at once, and for an empty list that would be slot 0, below the first
  // one.
  if (list.count > 1) QuickSort(list, 1, list.count);
}

// Needs a sorted list. Of equal neighbours the last stays: A A B B B C clears slots 1, 3 and 4,
// then closes up to A B C with count 3. Codes that were empty already drop out too.
void CrunchCodeList(Builder& b) {
  b.work = b.codes;
  CodeList& w = b.work;
  for (int i = 1; i < w.count; ++i)
    if (w.slots[i].view() == w.slots[i + 1].view()) w.slots[i].clear();
  int kept = 0;
  for (int i = 1; i <= w.count; ++i)
    if (!w.slots[i].empty()) w.slots[++kept] = w.slots[i];
  for (int i = kept + 1; i <= w.count; ++i) w.slots[i].clear();
  w.count = static_cast<int16_t>(kept);
  b.codes = b.work;
}

bool WriteCleanList(Builder& b) {
  // A list that cannot be written is left as it was.
  return formats::WriteVirusIdFile(b.m.fs(), Dir(b) + "vclean.lst", b.codes.count,
                                   [&](int i) { return b.codes.slots[i].view(); });
}

int RunListBuilder(Builder& b) {
  plat::Machine& m = b.m;
  m.Window(1, 3, 80, 25);
  m.TextBackground(0);
  m.ClrScr();
  if (Letter(b.args, 2, 1) != kMarker3) {
    ShowCredit(b);
    return 0;
  }
  m.TextColor(11);
  b.notFound = false;
  m.WriteLn(Blanks(16) + "DUNSKELP  --  VIRUS CLEAN ID LIST BUILDER  V2.0A");
  m.WriteLn();
  m.WriteLn(Blanks(15) + "This utility program reads the VIRLIST.TXT File and");
  m.WriteLn(Blanks(6) + "then generates a VCLEAN.LST file which contains  VIRUS CLEAN ID CODES");
  m.WriteLn(Blanks(9) + "that can be used with THE VIRUS KESTRANE. It will overwrite the");
  m.WriteLn(Blanks(10) + "existing VCLEAN.LST if it is located in the working directory");
  m.WriteLn(Blanks(6) + "The VIRLIST.TXT  file and DUNSKELP.EXE must be in KESTRANE directory.");
  m.WriteLn();
  m.Write(Blanks(24) + "Do You wish to CONTINUE Y/N ?  ");
  int answer;
  do {
    answer = std::toupper(m.ReadKey());
  } while (answer != 'Y' && answer != 'N' && answer != con::kEsc);
  m.WriteLn();
  m.WriteLn();
  m.WriteLn();
  // Tested after the question, so a wrong letter brings the credit screen whatever the answer was.
  if (Letter(b.args, 0, 4) != kMarker1) {
    ShowCredit(b);
    return 0;
  }
  if (answer != 'Y') return 0;
  {
    // Opened only to learn whether the file can be read; ReadVirusList goes by the name again.
    plat::DosFile probe;
    b.notFound =
        probe.Open(m.fs(), Dir(b) + "virlist.txt", plat::DosFile::kReadText) != plat::kDosOk;
    probe.Close();
  }
  if (b.notFound) {
    m.WriteLn("VIRLIST.TXT file NOT FOUND in " + Dir(b));
    m.Delay(4000);
    return 0;
  }
  m.Write(Blanks(17) + "Working.....READING/SEARCHING VIRLIST.TXT File.");
  // ReadVirusList appends, so both lists start empty.
  b.codes = CodeList{};
  b.work = CodeList{};
  ReadVirusList(b);
  m.WriteLn();
  m.WriteLn();
  m.Write(Blanks(32) + "SORTING LIST.....");
  SortCodeList(b.codes);
  m.WriteLn();
  m.WriteLn();
  m.Write(Blanks(19) + "CHECKING For REDUNDANCY and CRUNCHING LIST!");
  CrunchCodeList(b);
  m.WriteLn();
  m.WriteLn();
  m.Write(Blanks(25) + "CREATING DISK FILE:  VCLEAN.LST");
  bool written = WriteCleanList(b);
  m.WriteLn();
  m.WriteLn();
  if (!written) {
    // Read-only or full: the old list stays, and the user must know it.
    m.TextColor(12);
    m.Write(Blanks(19) + "ERROR!....VCLEAN.LST could NOT be written!");
    m.TextColor(11);
    m.WriteLn();
    m.WriteLn();
  }
  m.Write(Blanks(21) + "FINISHED!....Press Any Key to Continue!");
  m.ReadKey();
  return 0;
}

}  // namespace listbuilder
