#include "scanners/kit/output.h"

#include "scanners/kit/texts.h"

namespace scankit {

namespace {

bool Continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

}  // namespace

std::size_t Columns(const std::string& utf8) {
  std::size_t n = 0;
  for (unsigned char c : utf8)
    if (!Continuation(c)) ++n;
  return n;
}

std::string FitLine(const std::string& text, std::size_t width) {
  std::string out;
  std::size_t cols = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!Continuation(c)) {
      if (cols == width) break;
      ++cols;
    }
    out += text[i];
  }
  return out;
}

std::string FitPath(const std::string& path, std::size_t width) {
  if (Columns(path) <= width) return path;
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

bool Screen::ProgressDue(bool force) const {
  if (!progress_) return false;
  return force || !shown_ ||
         std::chrono::steady_clock::now() - last_ >= std::chrono::milliseconds(250);
}

void Screen::Prompt(const std::string& text) {
  EndProgress();
  std::fputs(FitLine(text).c_str(), out_);
  std::fflush(out_);
  shown_ = true;
}

void Screen::Progress(const std::string& text, bool force) {
  if (!ProgressDue(force)) return;
  last_ = std::chrono::steady_clock::now();
  std::string t = FitLine(text);
  std::size_t cols = Columns(t);
  std::fputs("\r", out_);
  std::fputs(t.c_str(), out_);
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
  std::string line = Ascii(text) + "\r\n";
  if (std::fwrite(line.data(), 1, line.size(), f_) != line.size()) failed_ = true;
}

long Report::Offset() {
  return f_ ? std::ftell(f_) : -1;
}

void Report::Patch(long at, const std::string& text) {
  if (!f_ || at < 0) return;
  const std::string ascii = Ascii(text);
  if (std::fseek(f_, at, SEEK_SET) != 0 ||
      std::fwrite(ascii.data(), 1, ascii.size(), f_) != ascii.size())
    failed_ = true;
  if (std::fseek(f_, 0, SEEK_END) != 0) failed_ = true;
}

bool Report::Close() {
  if (!f_) return !failed_;
  if (std::fclose(f_) != 0) failed_ = true;
  f_ = nullptr;
  return !failed_;
}

}  // namespace scankit
