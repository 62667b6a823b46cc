// A companion program's run on the real terminal (ZELKHELP, DUNSKELP, ZELKDPF):
// it draws over the page the program that started it left on the screen and
// hands back the page it leaves, so the screen never flashes between them.
#pragma once
#include <functional>

namespace plat {

class Machine;

// Takes the terminal, gives `body` a Machine holding the caller's page in the
// host session (drives and start folder), hands the page back, gives the
// terminal back.
void RunCompanion(const std::function<void(Machine&)>& body);

}  // namespace plat
