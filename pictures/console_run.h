// Runs a console program for real on an 80 x 25 pseudo-terminal and puts
// what it writes into the page at the cursor, as the terminal backend does,
// for pictures of scanner runs made on the test platform.
#pragma once
#include <cstdint>

#include "platform/backend.h"

namespace pictures {

// The program gets no keys; one still running after timeoutMs is killed and
// counts as ended by a signal.
plat::ChildResult RunConsoleChild(const plat::ChildRequest& req, uint8_t* page,
                                  int timeoutMs = 30000);

}  // namespace pictures
