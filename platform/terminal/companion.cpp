#include "platform/terminal/companion.h"

#include "platform/hostsession.h"
#include "platform/machine.h"
#include "platform/terminal/pageshare.h"
#include "platform/terminal/terminal.h"

namespace plat {

void RunCompanion(const std::function<void(Machine&)>& body, CompanionFiles files) {
  TerminalBackend term;
  term.Start();
  {
    Machine m(term);
    // Draw over what the caller left; an answer goes back in the same page.
    InheritedPage(m.Page());
    // Naming the start folder in DOS terms opens the names table and reads
    // every folder above it: worth it only to a program that uses files.
    if (files == CompanionFiles::kSession) StartHostSession(m);
    body(m);
    m.Present();
    PublishPage(m.Page());
  }
  term.Stop();
}

}  // namespace plat
