#include "platform/terminal/pageshare.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/machine.h"

namespace plat {

namespace {

constexpr char kPageFdVar[] = "KESTRANE_PAGE_FD";

int PageFd() {
  const char* v = std::getenv(kPageFdVar);
  if (!v || !*v) return -1;
  char* end = nullptr;
  long fd = std::strtol(v, &end, 10);
  if (*end != '\0' || fd < 0 || fd > INT_MAX) return -1;
  return static_cast<int>(fd);
}

}  // namespace

bool InheritedPage(uint8_t* page) {
  int fd = PageFd();
  return fd >= 0 && pread(fd, page, kPageBytes, 0) == kPageBytes;
}

void PublishPage(const uint8_t* page) {
  int fd = PageFd();
  if (fd >= 0 && pwrite(fd, page, kPageBytes, 0) != kPageBytes) {
    // The parent then repaints the page it had.
  }
}

int SharePage(const uint8_t* page, std::vector<std::string>& env) {
  int fd = memfd_create("kestrane-page", 0);  // inherited by the child on purpose
  // Without memfd the page (and the picker's answer in it) still travels
  // through an inherited descriptor: an unnamed temporary file.
  if (fd < 0) fd = open("/tmp", O_TMPFILE | O_RDWR, 0600);
  if (fd < 0) return -1;
  if (pwrite(fd, page, kPageBytes, 0) != kPageBytes) {
    close(fd);
    return -1;
  }
  env.push_back(std::string(kPageFdVar) + "=" + std::to_string(fd));
  return fd;
}

bool TakePageBack(int fd, uint8_t* page) {
  uint8_t back[kPageBytes];
  bool ok = pread(fd, back, kPageBytes, 0) == kPageBytes;
  if (ok) std::memcpy(page, back, kPageBytes);
  close(fd);
  return ok;
}

bool IsPageEntry(const char* entry) {
  std::size_t n = sizeof kPageFdVar - 1;
  return std::strncmp(entry, kPageFdVar, n) == 0 && entry[n] == '=';
}

}  // namespace plat
