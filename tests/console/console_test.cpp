/*
 * Checks the console helpers on a scripted machine: a test queues keys or mouse events, calls one
 * helper and then reads the result from the video page, the cursor, the tone log or the clock.
 * Input has to be queued before the call, because the prompts wait for it inside. Time is the
 * backend's own clock in milliseconds, so pauses and flashes can be compared as numbers. Screen
 * positions are text cells counted from 1, while hot spots and the mouse pointer use pixels, eight
 * to a cell.
 */
#include "console/console.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "../support/rig.h"

namespace con {
namespace {

using testing_rig::A;
using testing_rig::AttrRect;
using testing_rig::Lines;
using testing_rig::PageRect;
using testing_rig::Rig;

// GoogleTest builds a new fixture for each test, so screen, clock and script carry over between
// the cases of a loop but not between tests.
struct ConsoleTest : ::testing::Test {
  Rig r;
  Console& c() { return r.p->con; }
  plat::Machine& m() { return *r.m; }
  // Takes a length where RowText wants the last column: from 26 with length 30 reads columns 26 to
  // 55.
  std::string PageRow(int row, int from, int len) {
    return plat::RowText(m().Page(), row, from, from + len - 1);
  }
};

TEST_F(ConsoleTest, DrawFrameCornersAndDoubleLines) {
  m().TextColor(15);
  // The frame is given as columns 25 to 58 and rows 8 to 11, but PageRect takes row, column,
  // height and width: 11 - 8 + 1 = 4 and 58 - 25 + 1 = 34.
  DrawFrame(c(), 25, 58, 8, 11);
  EXPECT_EQ(PageRect(m().Page(), 8, 25, 4, 34), Lines(R"(
╒════════════════════════════════╕
│                                │
│                                │
╘════════════════════════════════╛)"));
  // The cursor is left at the start of the row below the frame.
  EXPECT_EQ(m().WhereX(), 1);
  EXPECT_EQ(m().WhereY(), 12);
}

TEST_F(ConsoleTest, ColourSchemeByVideoMode) {
  struct Case {
    int mode;
    ColorScheme want;
  } cases[] = {{3, {1, 3, 7, 12, 14, 0, 7}}, {7, {0, 0, 0, 0, 142, 15, 15}}};
  for (const Case& k : cases) {
    // Writing the field is enough to pick the scheme; the display itself does not change mode.
    c().videoMode = k.mode;
    ChooseColorScheme(c());
    const ColorScheme& s = c().colors;
    EXPECT_EQ(s.boxBackground, k.want.boxBackground);
    EXPECT_EQ(s.listBackground, k.want.listBackground);
    EXPECT_EQ(s.panelBackground, k.want.panelBackground);
    EXPECT_EQ(s.alertBackground, k.want.alertBackground);
    EXPECT_EQ(s.highlightText, k.want.highlightText);
    EXPECT_EQ(s.listText, k.want.listText);
    EXPECT_EQ(s.highlightBackground, k.want.highlightBackground);
  }
}

TEST_F(ConsoleTest, SaveAndRestoreSlotsIgnoreBadSlotNumbers) {
  m().Write("first");
  SaveScreen(c(), 2);
  m().ClrScr();
  m().Write("second");
  // Slots 0, 5 and 7 do not exist. Saving to them must not disturb slot 2, and restoring from 7
  // must leave "second" on the page.
  SaveScreen(c(), 0);
  SaveScreen(c(), 5);
  RestoreScreen(c(), 7);
  EXPECT_EQ(PageRow(1, 1, 6), "second");
  RestoreScreen(c(), 2);
  // Six columns are compared so that the blank shows the last letter of "second" is gone too.
  EXPECT_EQ(PageRow(1, 1, 6), "first ");
}

// A slot is made on its first save; one never saved gives a black screen,
// every cell a zero byte, as an untouched image always has.
TEST_F(ConsoleTest, RestoringASlotNeverSavedBlanksTheScreen) {
  // Text goes up first, otherwise a restore that did nothing could pass on an already empty page.
  m().Write("shown");
  RestoreScreen(c(), 3);
  const uint8_t* page = m().Page();
  EXPECT_TRUE(std::all_of(page, page + plat::kPageBytes, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(std::memcmp(SavedCells(c(), 3), page, plat::kPageBytes), 0);
}

TEST_F(ConsoleTest, CursorShapeByDisplay) {
  struct Case {
    bool realMono, show;
    bool visible;
  } cases[] = {
      {false, true, true}, {false, false, false}, {true, true, true}, {true, false, false}};
  for (const Case& k : cases) {
    c().realMono = k.realMono;
    SetCursorVisible(c(), k.show);
    EXPECT_EQ(m().CursorVisible(), k.visible);
  }
  c().realMono = true;
  c().startAttr = 0x07;
  // Differs from the start attribute, so the check below fails if hiding the cursor leaves the
  // attribute alone.
  m().SetTextAttr(0x4E);
  SetCursorVisible(c(), false);
  EXPECT_EQ(m().TextAttr(), 0x07);  // a real monochrome display gets its start attribute back
}

TEST_F(ConsoleTest, WriteBlinkingSetsTheBlinkBitOnlyForItsText) {
  m().TextBackground(1);
  WriteBlinking(c(), 15, "_");
  m().Write("x");
  // 0x9F is the blink bit 0x80, background 1 as 0x10 and foreground 15. The "x" written next keeps
  // both colours but not the blink bit, which gives 0x1F.
  EXPECT_EQ(m().AttrAt(1, 1), 0x9F);
  EXPECT_EQ(m().AttrAt(2, 1), 0x1F);
}

// Each numbered box: its text at (24, 5), rows 1..9 cleared or kept, and the
// screen given back afterwards.
TEST_F(ConsoleTest, MessageBoxesShowTheirTextAndGiveTheScreenBack) {
  struct Case {
    Message message;
    const char* text;
    bool clears;
  } cases[] = {
      {Message::kSwitchForcedOn, "Switch Forced ON! For FILE Submenu!", true},
      {Message::kNoVirusIdChosen, "You MUST! First Select A VIRUS I.D.", true},
      {Message::kSwitchNotActive, "Switch NOT ACTIVE For FILE Submenu!", true},
      {Message::kNoVcleanList, "  VCLEAN.LST File Was Not Found!!  ", true},
      {Message::kInstallationIncomplete, "INSTALLATION INCOMPLETE! Read DOCS!", true},
      {Message::kExpVirusFileEmpty, "EXP.VIRUS DAT.FILESPEC PARAM EMPTY!", false},
      {Message::kChangeDriveByPath, "CHANGE DRIVES BY SELECTING NEW PATH", true},
      {Message::kPathSelectNotInDriveMenu, "PATH SELECT NOT USED IN DRIVE MENU!", true},
      {Message::kOverlayExtEmptyDefaults, "SCAN/CLEAN OVL EXT PARAMETER EMPTY!", false},
      {Message::kOverlayExtEmpty, "SCAN/CLEAN OVL EXT PARAMETER EMPTY!", true},
      {Message::kExtensionFormat, "INCORRECT FORMAT! USE .OVL .BIN etc", false},
      {Message::kParameterFormat, "INCORRECT FORMAT! MISSING  / [  etc", false},
  };
  c().screenSaveLevel = 2;
  for (const Case& k : cases) {
    SCOPED_TRACE(MessageNumber(k.message));
    m().TextBackground(0);
    m().TextColor(7);
    FullWindow(c());
    m().ClrScr();
    // With an "o" in every cell, a cleared row reads as a blank and a kept one as "o".
    for (int row = 1; row <= 25; ++row) WriteAt(c(), 1, row, std::string(80, 'o'));
    uint8_t before[plat::kPageBytes];
    std::memcpy(before, m().Page(), sizeof before);
    uint64_t t0 = r.be.clock;
    ShowMessageBox(c(), k.message);
    // The frame is 39 wide: two edges, a blank on either side and 35 characters of text. A text of
    // another length would push the right edge out of line.
    EXPECT_EQ(std::string(k.text).size(), 35u);
    std::string box = Lines(R"(
╒═════════════════════════════════════╕
│ TEXT │
╘═════════════════════════════════════╛)");
    // The page already has its old content back when ShowMessageBox returns, as the memcmp below
    // demands, so the rig's Rect, Attrs and Text have to show the screen as it was while the box
    // stood.
    EXPECT_EQ(r.Rect(4, 22, 3, 39), box.replace(box.find("TEXT"), 4, k.text));
    EXPECT_EQ(r.Attrs(4, 22, 3, 39, {{'r', A(15, 4)}}), Lines(R"(
rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr
rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr
rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr)"));
    // Rows 1 and 9 are the ends of the area that may be cleared; row 10 is the first that must
    // survive in either case.
    EXPECT_EQ(r.Text(1, 1, 1), k.clears ? " " : "o");
    EXPECT_EQ(r.Text(9, 70, 1), k.clears ? " " : "o");
    EXPECT_EQ(r.Text(10, 1, 1), "o");
    EXPECT_EQ(std::memcmp(before, m().Page(), sizeof before), 0);
    EXPECT_GE(r.be.clock - t0, 4500u);
  }
  // The numbers the manual explains, each once, none for 6 and 10.
  std::vector<int> numbers;
  for (Message message : kMessages) numbers.push_back(MessageNumber(message));
  // Two more than the table above holds, so a new message must be added to this list even if its
  // box is not tested there.
  EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 4, 5, 7, 8, 9, 11, 12, 13, 14, 15, 16}));
}

TEST_F(ConsoleTest, ErrorSoundSweepsFiveTimesThenDrainsTheKeyboard) {
  r.be.KeysDuringPause("zz");
  ErrorSound(c());
  const auto& t = r.be.tones;
  // Five sweeps of 201 tones, then a closing entry of 0 Hz that silences the speaker. Sweep i,
  // counted from 0, starts at index i * 201.
  ASSERT_EQ(t.size(), 5u * 201 + 1);
  // With n running from 5 down to 1, the checked pitches fit a sweep from 250 * n up to 350 * n
  // Hz: 1250 to 1750 for the first, 250 to 350 for the last.
  EXPECT_EQ(t[0].hz, 1250u);
  EXPECT_EQ(t[200].hz, 1750u);
  EXPECT_EQ(t[201].hz, 1000u);
  EXPECT_EQ(t[4 * 201].hz, 250u);
  EXPECT_EQ(t[5 * 201 - 1].hz, 350u);
  EXPECT_EQ(t.back().hz, 0u);
  // The last tone of each sweep is held n * 10 ms.
  EXPECT_EQ(t[201].atMs - t[200].atMs, 50u);
  EXPECT_EQ(t.back().atMs - t[5 * 201 - 1].atMs, 10u);
  EXPECT_FALSE(m().KeyPressed());
}

// Without a speaker the refusal rings the terminal bell once, in the same time.
TEST_F(ConsoleTest, ErrorSoundRingsTheBellWhenTheSpeakerIsSilent) {
  for (bool speaker : {true, false}) {
    SCOPED_TRACE(speaker);
    r.be.speaker = speaker;
    r.be.bells = 0;
    uint64_t start = r.be.clock;
    ErrorSound(c());
    EXPECT_EQ(r.be.bells, speaker ? 0 : 1);
    // The held tones add up to 50 + 40 + 30 + 20 + 10 = 150 ms, and the bell has to take just as
    // long.
    EXPECT_EQ(r.be.clock - start, 150u);
  }
  // The click of a key prompt stays a tone: no bell for every key.
  r.be.bells = 0;
  ClickSound(c(), 0);
  EXPECT_EQ(r.be.bells, 0);
}

TEST_F(ConsoleTest, ClickSoundPitches) {
  struct Case {
    int pitch;
    unsigned hz;
  } cases[] = {{0, 220}, {1, 880}, {2, 0}, {-1, 0}};
  // Pitches other than 0 and 1 make no sound; 0 Hz in the table stands for an empty tone log.
  for (const Case& k : cases) {
    r.be.tones.clear();
    ClickSound(c(), k.pitch);
    if (k.hz == 0) {
      EXPECT_TRUE(r.be.tones.empty());
    } else {
      ASSERT_EQ(r.be.tones.size(), 2u);
      EXPECT_EQ(r.be.tones[0].hz, k.hz);
      EXPECT_EQ(r.be.tones[1].atMs - r.be.tones[0].atMs, 20u);
    }
  }
}

TEST_F(ConsoleTest, PressAnyKeyLeavesTheKeyWaiting) {
  struct Case {
    int variant;
    int row, col;
    const char* text;
  } cases[] = {{0, 2, 26, "PRESS Any Key To Continue . . ."},
               {1, 4, 22, "FINISHED! -- PRESS Any Key to Continue"}};
  for (const Case& k : cases) {
    m().ClrScr();
    r.be.Keys("q");
    PressAnyKey(c(), k.variant);
    EXPECT_EQ(PageRow(k.row, k.col, static_cast<int>(std::strlen(k.text))), k.text);
    // The mask drops background and blink. The prompt is written in colour 14, and colour 3 is
    // what later output gets.
    EXPECT_EQ(m().AttrAt(k.col, k.row) & 0x0F, 14);
    EXPECT_EQ(m().TextAttr() & 0x0F, 3);
    // The prompt looks for a key without reading it, so a caller that does not want it must take
    // it out itself.
    ASSERT_TRUE(m().KeyPressed());
    EXPECT_EQ(m().ReadKey(), 'q');
  }
  m().ClrScr();
  r.be.Keys("q");
  // A variant without a text of its own still returns and leaves the prompt's row blank.
  PressAnyKey(c(), 2);
  EXPECT_EQ(PageRow(2, 1, 80), std::string(80, ' '));
}

TEST_F(ConsoleTest, PressAnyKeyWithTheMouseWaitsForAButtonAndMovesThePointer) {
  c().mouseEnabled = true;
  c().menuDrawn = true;
  ASSERT_TRUE(m().MouseReset());
  // No release is scripted, so the call has to return while the button is still down.
  r.be.Press(3, 3);
  uint64_t t0 = r.be.clock;
  PressAnyKey(c(), 0);
  EXPECT_GE(r.be.clock - t0, 750u);
  // 312 / 8 + 1 is column 40 and 80 / 8 + 1 is row 11.
  EXPECT_EQ(m().mouse().x, 312);
  EXPECT_EQ(m().mouse().y, 80);
}

TEST_F(ConsoleTest, FlushKeyboardSwallowsWaitingKeysButNotLaterOnes) {
  // "abc" arrives while the flush pauses and must be swallowed; "d" comes after it in the script
  // and must still be readable.
  r.be.KeysDuringPause("abc").Keys("d");
  FlushKeyboard(c());
  EXPECT_EQ(m().ReadKey(), 'd');
}

TEST_F(ConsoleTest, FileDiskErrorBox) {
  r.be.Keys("k");
  ShowFileDiskError(c());
  EXPECT_EQ(PageRect(m().Page(), 8, 25, 4, 34), Lines(R"(
╒════════════════════════════════╕
│       FILE/DISK Error !        │
│ PRESS Any Key to Continue....  │
╘════════════════════════════════╛)"));
  // The message is written in 15 on 4, and the cells to its right keep the 7 on 4 of the cleared
  // box: 8 cells after the first line, 2 after the second.
  EXPECT_EQ(AttrRect(m().Page(), 8, 25, 4, 34, {{'r', A(15, 4)}, {'s', A(7, 4)}}), Lines(R"(
rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr
rrrrrrrrrrrrrrrrrrrrrrrrrssssssssr
rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrssr
rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr)"));
  EXPECT_EQ(m().ReadKey(), 'k');
  // The text window is still the box's on return; a caller that wants the whole screen has to set
  // it again.
  EXPECT_EQ(m().WinX1(), 26);
  EXPECT_EQ(m().WinY2(), 11);
}

TEST_F(ConsoleTest, BreakPauseStatusLine) {
  struct Case {
    bool noBreak, noPause;
    const char* first;
    const char* second;
  } cases[] = {{.noBreak = false, .noPause = false, .first = "OFF ", .second = "OFF "},
               {.noBreak = true, .noPause = false, .first = " ON ", .second = "OFF "},
               {.noBreak = false, .noPause = true, .first = "OFF ", .second = " ON "}};
  for (const Case& k : cases) {
    c().noBreak = k.noBreak;
    c().noPause = k.noPause;
    ShowBreakPauseStatus(c());
    // The label is 18 characters from column 15, so its state starts at 33; the second one runs
    // from 46 to 64 likewise. States are padded to four characters so that a new one fully covers
    // the old when the line is redrawn.
    EXPECT_EQ(PageRow(17, 15, 18), " ALT-B  NOBREAK = ");
    EXPECT_EQ(PageRow(17, 33, 4), k.first);
    EXPECT_EQ(PageRow(17, 46, 18), " ALT-P  NOPAUSE = ");
    EXPECT_EQ(PageRow(17, 64, 4), k.second);
    EXPECT_EQ(m().AttrAt(33, 17), A(0, 3));
  }
}

// --- hot spots

TEST(HotSpotTableTest, TwentySixLittleEndianEntries) {
  HotSpotTable t;
  // 26 entries of four 16-bit fields: 26 * 8 = 208 bytes.
  static_assert(sizeof t.bytes == 208);
  t.Set(26, 536, 184, 7, 227);
  // Entry 26 starts at (26 - 1) * 8 = 200. 536 is 0x218, stored low byte first as 0x18 and 0x02;
  // the key is the fourth field, at offset 6.
  EXPECT_EQ(t.bytes[200], 536 & 0xFF);
  EXPECT_EQ(t.bytes[201], 536 >> 8);
  EXPECT_EQ(t.bytes[206], 227);
  EXPECT_EQ(t.bytes[207], 0);
  // The width must come back signed, and 0x1FF needs both bytes of the key field.
  t.Set(1, 0, 0, -1, 0x1FF);
  EXPECT_EQ(t.Width(1), -1);
  EXPECT_EQ(t.Key(1), 0x1FF);
}

TEST_F(ConsoleTest, InvertCellsSwapsColoursKeepingBlinkAndIntensity) {
  // The three colour bits change places while blink (0x80) and intensity (0x08) stay: 0x1F has
  // background 1 and foreground 7 plus intensity, which becomes background 7 and foreground 1 plus
  // intensity, 0x79.
  struct Case {
    uint8_t before, after;
  } cases[] = {{0x1F, 0x79}, {0x4E, 0x6C}, {0x9F, 0xF9}, {0x07, 0x70}};
  for (const Case& k : cases) {
    // Pixels 32 and 16 are column 5 and row 3. A cell is a character byte followed by its
    // attribute, hence the + 1. Width 0 still covers one cell.
    m().Page()[plat::Machine::Offset(5, 3) + 1] = k.before;
    InvertCells(c(), 32, 16, 0);
    EXPECT_EQ(m().AttrAt(5, 3), k.after) << int(k.before);
    InvertCells(c(), 32, 16, 0);
    EXPECT_EQ(m().AttrAt(5, 3), k.before);
  }
}

// A click in text cells, unlike the pixel positions in the table.
struct ClickCase {
  int col, row, button;
  int key;  // -1: no hot spot there
};

TEST_F(ConsoleTest, ReadKeyOrClickFindsTheFirstMatchingEntry) {
  HotSpotTable t;
  t.Set(1, 232, 72, 20, '1');  // row 10, columns 30..50
  t.Set(2, 232, 72, 20, 'X');  // same place: never reached
  t.Set(3, 48, 184, 11, 200);  // row 24, columns 7..18
  t.Set(4, 0, 0, 0, 'Q');      // empty entry: not a hot spot
  t.Set(5, 80, 80, -2, 'W');   // negative width: never matches
  // Clicks fall on both edges of a spot and one cell beyond. Cell (1, 1) is where the empty entry
  // 4 would lie, and (11, 11) is where entry 5 starts.
  ClickCase cases[] = {{30, 10, 0, '1'}, {50, 10, 0, '1'}, {50, 10, 1, '1'}, {51, 10, 0, -1},
                       {29, 10, 0, -1},  {40, 11, 0, -1},  {7, 24, 0, 200},  {18, 24, 1, 200},
                       {1, 1, 0, -1},    {11, 11, 0, -1}};
  c().mouseEnabled = true;
  ASSERT_TRUE(m().MouseReset());
  for (const ClickCase& k : cases) {
    SCOPED_TRACE(testing::Message() << k.col << "," << k.row);
    // The "!" gives the call something to return when the click hits no spot; without it the wait
    // would not end.
    r.be.Click(k.col, k.row, k.button).Keys("!");
    int key = ReadKeyOrClick(c(), t);
    EXPECT_EQ(key, k.key < 0 ? '!' : k.key);
    // After a hit the "!" is still to come, so the script is run out and the keys are read before
    // the next case.
    WaitMouseRelease(c());
    while (!r.be.ScriptEmpty()) m().Idle();
    while (m().KeyPressed()) m().ReadKey();
  }
}

TEST_F(ConsoleTest, FlashStyleFollowsEntryTwentySixAndArrowsAreNotFlashed) {
  // Here entry 26's key field picks the flash: 0, 206, 213 and 227 give 700 ms, 1 gives 150. Keys
  // 72, 80, 75 and 77 are the scan codes of the up, down, left and right arrows.
  struct Case {
    int key, entry26;
    uint64_t ms;
  } cases[] = {{'1', 0, 700}, {'1', 206, 700}, {'1', 213, 700}, {'1', 227, 700},
               {'1', 1, 150}, {72, 0, 0},      {80, 0, 0},      {75, 0, 0},
               {77, 0, 0},    {1, 0, 0},       {2, 0, 0}};
  c().mouseEnabled = true;
  ASSERT_TRUE(m().MouseReset());
  for (const Case& k : cases) {
    SCOPED_TRACE(k.key);
    HotSpotTable t;
    t.Set(1, 80, 40, 3, k.key);
    // Field 3 is the key, counted from 0. The other fields of entry 26 stay untouched, as this
    // test needs only its key.
    t.SetField(26, 3, static_cast<int16_t>(k.entry26));
    uint8_t before[plat::kPageBytes];
    std::memcpy(before, m().Page(), sizeof before);
    r.be.Press(12, 6);
    uint64_t t0 = r.be.clock;
    EXPECT_EQ(ReadKeyOrClick(c(), t), k.key);
    // One idle tick (10 ms) delivered the press; the rest is the flash.
    EXPECT_EQ(r.be.clock - t0 - 10, k.ms);
    // The flash must put back the attributes it inverted.
    EXPECT_EQ(std::memcmp(before, m().Page(), sizeof before), 0);
    // A button still held would select the spot of the next case before its own press arrives.
    r.be.Release(12, 6);
    WaitMouseRelease(c());
  }
}

TEST_F(ConsoleTest, HoldingAButtonAndMovingOntoAHotSpotSelectsIt) {
  HotSpotTable t;
  t.Set(1, 80, 40, 3, 'Z');
  c().mouseEnabled = true;
  ASSERT_TRUE(m().MouseReset());
  // The spot covers columns 11 to 14 of row 6. The press lands outside it and no second press
  // follows, so the pointer has to be checked for as long as the button is down.
  r.be.Press(1, 1).Move(5, 5).Move(12, 6);
  EXPECT_EQ(ReadKeyOrClick(c(), t), 'Z');
}

TEST_F(ConsoleTest, WaitMouseReleaseWaitsForBothButtonsAndClearsMotion) {
  c().mouseEnabled = true;
  ASSERT_TRUE(m().MouseReset());
  r.be.Press(3, 3, 1);
  // Delivers the press first; otherwise WaitMouseRelease could find no button down and return at
  // once.
  m().Idle();
  r.be.Move(9, 9).Release(9, 9);
  WaitMouseRelease(c());
  EXPECT_FALSE(MouseButtonDown(c(), 1));
  int dx, dy;
  // The move from (3, 3) to (9, 9) would show up here if the wait had not used up the motion
  // counters.
  m().MouseMotion(dx, dy);
  EXPECT_EQ(dx, 0);
  EXPECT_EQ(dy, 0);
}

}  // namespace
}  // namespace con
