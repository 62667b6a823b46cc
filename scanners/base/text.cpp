/*
 * Formats in two passes: the first vsnprintf only measures, the second writes; a failed or empty
 * result gives an empty string.
 */
#include "scanners/base/text.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace scanbase {

std::string Format(const char* fmt, ...) {
  va_list a, b;
  va_start(a, fmt);
  // The measuring pass uses up a.
  va_copy(b, a);
  int n = std::vsnprintf(nullptr, 0, fmt, a);
  va_end(a);
  std::string out;
  if (n > 0) {
    std::vector<char> buf(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), fmt, b);
    out.assign(buf.data(), static_cast<std::size_t>(n));
  }
  va_end(b);
  return out;
}

}  // namespace scanbase
