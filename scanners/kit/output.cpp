/*
 * Makes text printable and writes it to the screen or to a report file. Visible replaces control
 * characters and malformed bytes, and the fitting functions count columns on its result, one per
 * code point. Screen tracks in `shown_` whether an unfinished line must be wiped before the next
 * full one. Report collects write failures in `failed_`, and Close returns the outcome.
 */
#include "scanners/kit/output.h"

#include <algorithm>

#include "scanners/kit/texts.h"

namespace scankit {

namespace {

bool Continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 sequence at `i` (shortest form, no
// surrogates, at most U+10FFFF), 0 when there is none; `cp` gets its value.
std::size_t Utf8Sequence(const std::string& s, std::size_t i, unsigned& cp) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  if (n == 0 || c > 0xF4 || i + n > s.size()) return 0;
  // The mask keeps the lead byte's payload bits. For 0xC3 0xA9, n is 2 and the mask 0x1F, so cp
  // starts at 3 and ends at 0xE9.
  cp = c & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    const unsigned char d = static_cast<unsigned char>(s[i + k]);
    if (!Continuation(d)) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  static const unsigned kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  // Overlong forms fail the first test: 0xC0 0x80 decodes to 0, below the 0x80 that two bytes must
  // reach.
  if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

std::size_t VisibleColumns(const std::string& visible) {
  std::size_t n = 0;
  for (unsigned char c : visible)
    if (!Continuation(c)) ++n;
  return n;
}

}  // namespace

std::string Visible(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      out += '^';
      // Flipping bit 0x40 gives the caret form: 0x1B becomes ^[ and 0x7F becomes ^?.
      out += static_cast<char>(c ^ 0x40);
      ++i;
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    unsigned cp = 0;
    const std::size_t n = Utf8Sequence(text, i, cp);
    if (n == 0 || cp < 0xA0) {
      // A stray byte, or a C1 control (0x9B is a terminal's CSI).
      static const char kHex[] = "0123456789ABCDEF";
      const unsigned v = n == 0 ? c : cp;
      out += "\\x";
      out += kHex[v >> 4];
      out += kHex[v & 15];
      // A malformed sequence uses up one byte, so decoding resumes at the next one; a C1 control
      // uses up its whole sequence, and 0xC2 0x9B becomes \x9B.
      i += n == 0 ? 1 : n;
      continue;
    }
    out.append(text, i, n);
    i += n;
  }
  return out;
}

std::size_t Columns(const std::string& utf8) {
  return VisibleColumns(Visible(utf8));
}

std::string FitLine(const std::string& raw, std::size_t width) {
  const std::string text = Visible(raw);
  std::string out;
  std::size_t cols = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!Continuation(c)) {
      // Stops only at the start of a character, so the last one kept has all its continuation
      // bytes.
      if (cols == width) break;
      ++cols;
    }
    out += text[i];
  }
  return out;
}

std::string FitPath(const std::string& raw, std::size_t width) {
  const std::string path = Visible(raw);
  if (VisibleColumns(path) <= width) return path;
  if (width <= 3) return FitLine(path, width);
  // Keep the drive and the end: "C:\...\DEEP\FILE.EXE".
  std::string head = path.size() >= 3 && path[1] == ':' ? path.substr(0, 3) : "";
  std::size_t room = width - head.size() - 3;
  std::size_t start = path.size();
  std::size_t cols = 0;
  while (start > 0 && cols < room) {
    --start;
    if (!Continuation(static_cast<unsigned char>(path[start]))) ++cols;
  }
  return head + "..." + path.substr(start);
}

std::string FileLine::OnScreen(std::size_t width) const {
  // The name keeps at least 20 columns, however long the tail.
  const std::size_t room = width - std::min(width - 20, Columns(tail));
  // At width 79 a tail of 30 columns leaves the name 49, and a tail of 70 leaves it 20.
  return FitPath(name, room) + tail;
}

Screen::Screen(std::FILE* out, bool progress) : out_(out), progress_(progress) {}

void Screen::EndProgress() {
  if (!shown_) return;
  std::fputs("\r", out_);
  std::fputs(std::string(kLineWidth, ' ').c_str(), out_);
  std::fputs("\r", out_);
  shown_ = false;
}

void Screen::Line(const std::string& text) {
  EndProgress();
  std::fputs(FitLine(text).c_str(), out_);
  std::fputs("\n", out_);
  std::fflush(out_);
}

// Due at once when nothing is shown, otherwise every 250 ms unless forced; with progress off,
// force changes nothing.
bool Screen::ProgressDue(bool force) const {
  if (!progress_) return false;
  return force || !shown_ ||
         std::chrono::steady_clock::now() - last_ >= std::chrono::milliseconds(250);
}

void Screen::Prompt(const std::string& text) {
  EndProgress();
  std::fputs(FitLine(text).c_str(), out_);
  std::fflush(out_);
  // Marks the prompt as an unfinished line, so the next Line or Prompt wipes it.
  shown_ = true;
}

void Screen::Progress(const std::string& text, bool force) {
  if (!ProgressDue(force)) return;
  last_ = std::chrono::steady_clock::now();
  std::string t = FitLine(text);
  std::size_t cols = VisibleColumns(t);
  std::fputs("\r", out_);
  std::fputs(t.c_str(), out_);
  // The blanks cover what a longer earlier text left behind.
  if (cols < kLineWidth) std::fputs(std::string(kLineWidth - cols, ' ').c_str(), out_);
  std::fputs("\r", out_);
  std::fflush(out_);
  shown_ = true;
}

Report::~Report() {
  Close();
}

bool Report::Open(const std::string& hostPath) {
  Close();
  failed_ = false;
  f_ = std::fopen(hostPath.c_str(), "wb");
  return f_ != nullptr;
}

void Report::Line(const std::string& text) {
  if (!f_) return;
  // The line end is added after Visible, which would otherwise turn it into ^M^J.
  std::string line = Ascii(Visible(text)) + "\r\n";
  if (std::fwrite(line.data(), 1, line.size(), f_) != line.size()) failed_ = true;
}

long Report::Offset() {
  return f_ ? std::ftell(f_) : -1;
}

// Overwrites in place and shifts nothing: the text must be as long as what was reserved at `at`,
// or old characters remain or following ones are lost.
void Report::Patch(long at, const std::string& text) {
  if (!f_ || at < 0) return;
  const std::string ascii = Ascii(text);
  if (std::fseek(f_, at, SEEK_SET) != 0 ||
      std::fwrite(ascii.data(), 1, ascii.size(), f_) != ascii.size())
    failed_ = true;
  // Back to the end, so that the next Line appends.
  if (std::fseek(f_, 0, SEEK_END) != 0) failed_ = true;
}

bool Report::Close() {
  if (!f_) return !failed_;
  // Buffered data may reach the disk only here, so a failed close counts as a failed write.
  if (std::fclose(f_) != 0) failed_ = true;
  f_ = nullptr;
  return !failed_;
}

}  // namespace scankit
