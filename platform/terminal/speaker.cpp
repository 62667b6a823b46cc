#include "platform/terminal/speaker.h"

#include <linux/kd.h>
#include <sys/ioctl.h>

namespace plat {

bool PcSpeaker::Works() {
  if (!tried_) {
    tried_ = true;
    // The PC speaker answers on a Linux virtual console only, and the user
    // hears it only when that console is the terminal we run on: the
    // machine's console reached through /dev/tty0 may be far from a user in
    // a terminal window or over the network.
    if (ioctl(0, KIOCSOUND, 0) == 0) fd_ = 0;
  }
  return fd_ >= 0;
}

void PcSpeaker::Tone(unsigned hz) {
  if (!tried_ && hz == 0) return;
  if (!Works()) return;
  unsigned long count = 0;
  if (hz > 0) count = 1193180UL / hz;
  if (count > 0xFFFF) count = 0xFFFF;
  ioctl(fd_, KIOCSOUND, count);
}

void PcSpeaker::Forget() {
  Tone(0);
  fd_ = -1;
  tried_ = false;
}

}  // namespace plat
