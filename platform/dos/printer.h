// The printer, LPT1, as a device of the drive namespace. Each DosFs owns
// one, so what one program (or test) sets as its target is nobody else's
// business. Without a target, a print job goes to the system print spooler
// (lpr, else lp) through a pipe; with one, to that file or device.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace plat {

// True when a DOS path names the printer: "LPT1" in any case, with or
// without a colon, in any folder.
bool NamesPrinter(std::string_view dosPath);

class Printer {
 public:
  // A file or device; empty: the system print spooler.
  void SetTarget(std::string_view hostPathOrDevice) { target_ = hostPathOrDevice; }
  const std::string& Target() const { return target_; }
  // Jobs go to the system print spooler (no target set).
  bool Spooled() const { return target_.empty(); }
  // A spooler program is there to take jobs.
  static bool SpoolerFound();

  // Starts a print job: `fd` gets where its bytes go, `spooler` the
  // spooler's process (-1 when none). False when there is nowhere to print.
  bool StartJob(int& fd, int& spooler) const;
  // Waits for the spooler of a job whose pipe is closed; false when it
  // refused the job.
  static bool EndJob(int spooler);
  // Writes all bytes of a job; a spooler that has gone fails the write
  // instead of ending us with SIGPIPE.
  static bool Write(int fd, const char* p, std::size_t n);

 private:
  bool OpenTarget(int& fd) const;
  static bool StartSpooler(int& fd, int& spooler);
  std::string target_;
};

}  // namespace plat
