// DUNSKELP: turns the scanner maker's VIRLIST.TXT into VCLEAN.LST.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/machine.h"
#include "platform/text.h"

namespace listbuilder {

constexpr int kCodeCapacity = 395;
using CodeText = plat::Text<80>;

struct CodeList {
  plat::Array1<CodeText, kCodeCapacity> slots;
  int16_t count = 0;
};

struct Builder {
  Builder(plat::Machine& machine, std::vector<std::string> arguments)
      : m(machine), args(std::move(arguments)) {}
  plat::Machine& m;
  std::vector<std::string> args;
  CodeList codes;
  CodeList work;
  bool notFound = false;
};

// The whole program; returns the exit code (always 0).
int RunListBuilder(Builder& b);
void ReadVirusList(Builder& b);
void ExtractVirusCode(CodeList& list, std::string_view line);
void SortCodeList(CodeList& list);
void CrunchCodeList(Builder& b);
bool WriteCleanList(Builder& b);  // false when the list could not be written
std::string CreditLine();

}  // namespace listbuilder
