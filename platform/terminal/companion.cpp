#include "platform/terminal/companion.h"

#include "platform/hostsession.h"
#include "platform/machine.h"
#include "platform/terminal/pageshare.h"
#include "platform/terminal/terminal.h"

namespace plat {

void RunCompanion(const std::function<void(Machine&)>& body) {
  TerminalBackend term;
  term.Start();
  {
    Machine m(term);
    // Draw over what the caller left; an answer goes back in the same page.
    InheritedPage(m.Page());
    StartHostSession(m);
    body(m);
    m.Present();
    PublishPage(m.Page());
  }
  term.Stop();
}

}  // namespace plat
