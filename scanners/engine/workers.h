// Scanning in worker processes. libclamav serialises its threads on one
// lock per process around reading and unmapping the files it unpacks, so
// eight threads spend much of their time waiting; processes forked from
// the loaded engine share its signatures (copy on write) and not that lock.
// A file's bytes travel through memory shared with its process, a larger
// file's descriptor through the socket; the verdict comes back the same way.
// A process that dies takes only its file with it: that file is "not
// checked", never clean, and the run goes on with the others.
#pragma once
#include <cstddef>
#include <memory>

#include "scanners/engine/engine.h"

namespace engine {

// Bytes a worker process takes in one go: files up to this size are read
// whole by the caller and scanned from memory.
inline constexpr std::size_t kBytesInOneGo = std::size_t{2} << 20;

// `engine` with its scans done in `count` processes forked now. The engine
// itself comes back when forking is not safe here (other threads already
// run), `count` is under two, or KESTRANE_SCAN_PROCESSES is "off".
std::unique_ptr<ContentScanner> InWorkerProcesses(std::unique_ptr<ContentScanner> engine,
                                                  int count);

}  // namespace engine
