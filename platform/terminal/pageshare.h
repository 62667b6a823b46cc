// The text page shared between a program and the companion it starts: the
// parent writes its page into an unnamed file the child inherits and names in
// KESTRANE_PAGE_FD; the companion draws over that page and writes back what it
// left, so neither program flashes the screen.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

// In a companion: the page the parent left on the screen. False when we were
// not started with one.
bool InheritedPage(uint8_t* page);
// In a companion, before exiting: the page to hand back.
void PublishPage(const uint8_t* page);

// In the parent: the page in a descriptor the child inherits, named in `env`
// (which gets the entry); -1 when it cannot be shared.
int SharePage(const uint8_t* page, std::vector<std::string>& env);
// In the parent, after the child: the page it handed back; closes fd.
bool TakePageBack(int fd, uint8_t* page);

// An environment entry that names a page handed to us (never passed on).
bool IsPageEntry(const char* entry);

}  // namespace plat
