// How much memory the host has free, for the DOS allocation call's answer.
#pragma once
#include <cstdint>

namespace plat {

// MemAvailable from /proc/meminfo, else the free pages; 0 when neither is known.
uint64_t AvailableMemoryBytes();

}  // namespace plat
