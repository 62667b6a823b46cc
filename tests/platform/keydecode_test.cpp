/*
 * Feeds terminal byte sequences to a KeyDecoder and compares the resulting events, written out as
 * one line of text. Each table case runs through a fresh decoder twice, once in its own chunks and
 * once a byte at a time, so the result must not depend on how the input is split. Time is passed
 * in as a number, so the Esc wait is tested without sleeping. The separate tests at the end drive
 * a decoder by hand to check exact times and state kept between calls.
 */
#include "platform/terminal/keydecode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plat {
namespace {

// Events as text: key bytes as numbers, mouse reports as m<buttons>@col,row.
std::string Show(const std::vector<InputEvent>& events) {
  std::string s;
  for (const InputEvent& e : events) {
    if (!s.empty()) s += ' ';
    if (e.kind == InputEvent::kKey) {
      s += std::to_string(e.byte);
    } else {
      // The buttons are a mask: 1 is left, 2 is right and 3 is both held.
      s += "m" + std::to_string(e.buttons) + "@" + std::to_string(e.col) + "," +
           std::to_string(e.row);
    }
  }
  return s;
}

struct Case {
  const char* name;
  std::vector<std::string> chunks;  // fed one after another, 1 ms apart
  bool wait;                        // then nothing arrives for the Esc wait
  const char* expect;
};

std::string DecodeAll(const std::vector<std::string>& chunks, bool wait, bool byteByByte) {
  KeyDecoder d;
  std::vector<InputEvent> out;
  uint64_t t = 1000;
  for (const std::string& c : chunks) {
    const auto* p = reinterpret_cast<const uint8_t*>(c.data());
    if (byteByByte) {
      // The bytes of one chunk share one time, so splitting them adds no delay that could end a
      // sequence early.
      for (std::size_t i = 0; i < c.size(); ++i) d.Feed(p + i, 1, t, out);
    } else {
      d.Feed(p, c.size(), t, out);
    }
    // No time has passed since the chunk was fed, so this call must not release a pending Esc.
    d.Tick(t, out);
    ++t;
  }
  // The last chunk came in at t - 1, so this is one millisecond past the wait.
  if (wait) d.Tick(t + KeyDecoder::kEscWaitMs, out);
  return Show(out);
}

// Builds the older mouse report, which adds 32 to each value and sends it as one byte: code 0 at
// column 10, row 5 ends in the bytes 32, 42, 37.
std::string Mouse10(int code, int col, int row) {
  return std::string("\x1b[M") + char(32 + code) + char(32 + col) + char(32 + row);
}

// Must stay above kCases, which copies it during start-up; within one source file such objects are
// initialized in order.
const std::string kGarbage = "\x1b[" + std::string(150, '1') + ";2A";

// Keys without a character come out as 0 and a scan code, so the up arrow is "0 72". Some strings
// are split after \x1b because a hex escape also takes in any hex digits that follow, such as the
// A of Alt+A. In the mouse cases, 32 marks motion and 3 no button, so code 35 clears a left button
// whose release was never seen.
const Case kCases[] = {
    {"Printable", {"aZ1 ~"}, false, "97 90 49 32 126"},
    {"EnterTabBackspace", {"\r\t\x7f\x08"}, false, "13 9 8 8"},
    {"Controls", {"\x01\x03\x11\x13\x1a\x1c"}, false, "1 3 17 19 26 28"},
    {"NulDropped", {std::string("\0a", 2)}, false, "97"},
    {"ArrowsCsi", {"\x1b[A\x1b[B\x1b[D\x1b[C"}, false, "0 72 0 80 0 75 0 77"},
    {"ArrowsSs3", {"\x1bOA\x1bOB\x1bOD\x1bOC"}, false, "0 72 0 80 0 75 0 77"},
    {"HomeForms", {"\x1b[H\x1bOH\x1b[1~\x1b[7~"}, false, "0 71 0 71 0 71 0 71"},
    {"EndForms", {"\x1b[F\x1bOF\x1b[4~\x1b[8~"}, false, "0 79 0 79 0 79 0 79"},
    {"EditKeys", {"\x1b[5~\x1b[6~\x1b[2~\x1b[3~"}, false, "0 73 0 81 0 82 0 83"},
    {"F1toF4Ss3", {"\x1bOP\x1bOQ\x1bOR\x1bOS"}, false, "0 59 0 60 0 61 0 62"},
    {"F1toF5Tilde",
     {"\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~"},
     false,
     "0 59 0 60 0 61 0 62 0 63"},
    {"F6toF10", {"\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~"}, false, "0 64 0 65 0 66 0 67 0 68"},
    {"LinuxConsoleF", {"\x1b[[A\x1b[[E"}, false, "0 59 0 63"},
    {"ShiftTab", {"\x1b[Z"}, false, "0 15"},
    {"KeypadEnter", {"\x1bOM"}, false, "13"},
    {"ModifiedKeysDropped", {"\x1b[1;2P\x1b[15;5~\x1b[1;5A\x1bO2Q!"}, false, "33"},
    {"FocusAndPasteMarkersDropped", {"\x1b[I\x1b[O\x1b[200~hi\x1b[201~"}, false, "104 105"},
    {"PrivateAndUnknownDropped", {"\x1b[?1;2c\x1b[99~\x1b[5 q\x1bOz."}, false, "46"},
    {"RxvtShiftedKeysDropped", {"\x1b[2$\x1b[3^z"}, false, "122"},
    {"BrokenCsiKeepsNextKey", {"\x1b[1\r"}, false, "13"},
    {"AltLetters",
     {"\x1bx\x1bQ\x1bm\x1b"
      "A"},
     false,
     "0 45 0 16 0 50 0 30"},
    {"AltDigits",
     {"\x1b"
      "1\x1b"
      "8\x1b"
      "0\x1b="},
     false,
     "0 120 0 127 0 129 0 131"},
    {"LoneEscAfterWait", {"\x1b"}, true, "27"},
    {"LoneEscStillPending", {"\x1b"}, false, ""},
    {"EscEsc", {"\x1b\x1b"}, true, "27 27"},
    {"EscThenEnter", {"\x1b\r"}, false, "27 13"},
    {"AltOAfterWait", {"\x1bO"}, true, "0 24"},
    {"CutOffSequenceDropped", {"\x1b[1"}, true, ""},
    {"SplitCsi", {"\x1b", "[", "1", "5~"}, false, "0 63"},
    {"Utf8Upper", {"\xc3\xa9\xe2\x94\x82\xe2\x95\x90"}, false, "130 179 205"},
    {"Utf8Split", {"\xe2\x94", "\x82"}, false, "179"},
    {"Utf8Unknown",
     {"\xe2\x82\xac\xe2\x98\xba"
      "a"},
     false,
     "97"},
    {"Utf8Broken",
     {"\xff\xbf\xc3"
      "a"},
     false,
     "97"},
    {"Utf8CutOff", {"\xe2\x94"}, true, ""},
    {"MouseLeftDrag",
     {"\x1b[<0;10;5M\x1b[<32;11;5M\x1b[<0;11;5m"},
     false,
     "m1@10,5 m1@11,5 m0@11,5"},
    {"MouseRight", {"\x1b[<2;3;4M\x1b[<2;3;4m"}, false, "m2@3,4 m0@3,4"},
    {"MouseBoth",
     {"\x1b[<0;1;1M\x1b[<2;1;1M\x1b[<0;1;1m\x1b[<2;2;1m"},
     false,
     "m1@1,1 m3@1,1 m2@1,1 m0@2,1"},
    {"MouseMotionWithoutButtonsHeals", {"\x1b[<0;1;1M\x1b[<35;80;25M"}, false, "m1@1,1 m0@80,25"},
    {"MouseMiddleOnlyMoves", {"\x1b[<1;5;6M\x1b[<1;5;6m"}, false, "m0@5,6 m0@5,6"},
    {"MouseWheelDropped", {"\x1b[<64;5;5M\x1b[<65;5;5M"}, false, ""},
    {"MouseWithModifiers", {"\x1b[<16;2;3M"}, false, "m1@2,3"},
    {"MouseSplit", {"\x1b[<0;1", "2;7", "M"}, false, "m1@12,7"},
    {"MouseX10",
     {Mouse10(0, 10, 5) + Mouse10(32, 12, 5) + Mouse10(3, 12, 5)},
     false,
     "m1@10,5 m1@12,5 m0@12,5"},
    {"MouseX10Wheel", {Mouse10(64, 1, 1)}, false, ""},
    {"OverlongGarbageDropped", {kGarbage + "b"}, false, "98"},
};

// GoogleTest finds this through the namespace of Case and prints the name on failure, instead of
// the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class KeyDecoderTable : public testing::TestWithParam<Case> {};

TEST_P(KeyDecoderTable, Decodes) {
  const Case& c = GetParam();
  EXPECT_EQ(DecodeAll(c.chunks, c.wait, false), c.expect);
}

TEST_P(KeyDecoderTable, DecodesByteByByte) {
  const Case& c = GetParam();
  EXPECT_EQ(DecodeAll(c.chunks, c.wait, true), c.expect);
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(KeyDecoder, KeyDecoderTable, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& i) { return i.param.name; });

TEST(KeyDecoder, EscWaitsTheFullTime) {
  KeyDecoder d;
  std::vector<InputEvent> out;
  const uint8_t esc = 27;
  d.Feed(&esc, 1, 100, out);
  // One millisecond short of the wait the Esc is still held back, as it could yet begin a
  // sequence; at exactly the full wait it becomes a key.
  d.Tick(100 + KeyDecoder::kEscWaitMs - 1, out);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(d.Pending());
  d.Tick(100 + KeyDecoder::kEscWaitMs, out);
  EXPECT_EQ(Show(out), "27");
  EXPECT_FALSE(d.Pending());
}

TEST(KeyDecoder, ByteAfterTimedOutCsiIsTyped) {
  KeyDecoder d;
  std::vector<InputEvent> out;
  const uint8_t head[] = {27, '['};
  const uint8_t tail[] = {'A'};
  d.Feed(head, 2, 100, out);
  // The unfinished sequence is dropped here without an event. The A that follows is then a typed
  // letter, 65, and not the end of an up arrow.
  d.Tick(100 + KeyDecoder::kEscWaitMs, out);
  d.Feed(tail, 1, 300, out);
  EXPECT_EQ(Show(out), "65");
}

TEST(KeyDecoder, EndlessGarbageStaysBounded) {
  KeyDecoder d;
  std::vector<InputEvent> out;
  std::string s = "\x1b[";
  s += std::string(10000, ';');
  d.Feed(reinterpret_cast<const uint8_t*>(s.data()), s.size(), 1, out);
  EXPECT_TRUE(out.empty());
  // The decoder must still know that it is inside the overlong sequence: the tilde ends it and is
  // swallowed, and only the q comes out, as 113.
  const uint8_t end[] = {'~', 'q'};
  d.Feed(end, 2, 2, out);
  EXPECT_EQ(Show(out), "113");
}

}  // namespace
}  // namespace plat
