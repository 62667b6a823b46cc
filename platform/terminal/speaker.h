// The PC speaker, as the Linux virtual console offers it (KIOCSOUND).
#pragma once

namespace plat {

class PcSpeaker {
 public:
  // Asked once, on the first use: the console answers or it does not.
  bool Works();
  // A tone of `hz`; 0 silences it. Nothing happens where there is no speaker.
  void Tone(unsigned hz);
  // Silences it and asks again on the next use (the terminal may change).
  void Forget();

 private:
  int fd_ = -1;
  bool tried_ = false;
};

}  // namespace plat
