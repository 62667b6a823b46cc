// What a ClamAV daemon sends back for one file: the bytes read so far (the
// first input byte says whether the connection closed and which kind of
// scan was asked), then the answer read from them. Beyond not crashing:
// only a whole answer is taken, and no answer is clean or a finding unless
// it names the kind of scan that was asked and says so in full.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "scanners/clamd/clamd.h"
#include "tests/fuzz/fuzz.h"

namespace {

bool StartsWith(std::string_view s, std::string_view head) {
  return s.substr(0, head.size()) == head;
}

bool EndsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool closed = data[0] & 1;
  const std::string_view name = (data[0] & 6) == 0 ? "stream" : (data[0] & 6) == 2 ? "fd" : "";
  const std::string_view received(reinterpret_cast<const char*>(data + 1), size - 1);

  std::string reply;
  const clamd::ReplyState state = clamd::ExamineReply(received, closed, &reply);
  const auto nul = received.find('\0');
  switch (state) {
    case clamd::ReplyState::kWhole:
      FUZZ_CHECK(nul != std::string_view::npos && nul + 1 == received.size());
      FUZZ_CHECK(reply == received.substr(0, nul));
      break;
    case clamd::ReplyState::kNeedMore:
      FUZZ_CHECK(!closed && nul == std::string_view::npos);
      break;
    case clamd::ReplyState::kCut:
      FUZZ_CHECK(closed && nul == std::string_view::npos);
      break;
    case clamd::ReplyState::kExtra:
      FUZZ_CHECK(nul != std::string_view::npos && nul + 1 < received.size());
      break;
    case clamd::ReplyState::kTooLong:
      FUZZ_CHECK(received.size() > 4096);
      break;
  }
  if (state != clamd::ReplyState::kWhole) reply.assign(received);

  const clamd::Result r = clamd::ParseScanReply(reply, name);
  std::string_view t = reply;
  while (!t.empty() &&
         (t.front() == ' ' || t.front() == '\t' || t.front() == '\r' || t.front() == '\n'))
    t.remove_prefix(1);
  while (!t.empty() &&
         (t.back() == ' ' || t.back() == '\t' || t.back() == '\r' || t.back() == '\n'))
    t.remove_suffix(1);
  const bool stream = StartsWith(t, "stream: "), fd = StartsWith(t, "fd[");
  if (r.answer != clamd::Answer::kFailure && !(t == clamd::kSizeLimitReply))
    FUZZ_CHECK(name == "stream" ? stream : name == "fd" ? fd : stream || fd);
  switch (r.answer) {
    case clamd::Answer::kClean:
      FUZZ_CHECK(EndsWith(t, ": OK") && r.text.empty());
      break;
    case clamd::Answer::kFound:
      FUZZ_CHECK(EndsWith(t, " FOUND"));
      FUZZ_CHECK(!r.text.empty() && r.text.find(' ') == std::string::npos);
      FUZZ_CHECK(t.find(r.text) != std::string_view::npos);
      break;
    case clamd::Answer::kUnreadable:
      FUZZ_CHECK(EndsWith(t, " ERROR"));
      if (t == clamd::kSizeLimitReply) FUZZ_CHECK(name != "fd");
      break;
    case clamd::Answer::kFailure:
      FUZZ_CHECK(!r.text.empty());
      break;
  }
  return 0;
}
