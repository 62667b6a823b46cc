// The key vocabulary every screen shares: key bytes, the scan codes that
// follow a 0 byte, and the menu commands (200 and up) that screens map their
// extended keys and hot spots to.
#pragma once

namespace con {

// Key bytes as ReadKey gives them.
constexpr int kExtendedKey = 0;  // a scan code follows
constexpr int kCtrlA = 1;
constexpr int kCtrlB = 2;
constexpr int kCtrlC = 3;
constexpr int kCtrlD = 4;
constexpr int kCtrlF = 6;
constexpr int kBackspace = 8;
constexpr int kEnter = 13;
constexpr int kCtrlP = 16;
constexpr int kCtrlS = 19;
constexpr int kEsc = 27;
constexpr int kSpace = 32;
constexpr int kStar = 42;

// The second byte of an extended key. A screen that dispatches on that byte
// alone also takes the typed character of the same value: 'H' is up, 'P'
// down, 'I' PgUp, 'Q' PgDn, ';' F1, '=' F3 and 'D' F10.
constexpr int kScanAltP = 25;
constexpr int kScanAltB = 48;
constexpr int kScanF1 = 59;
constexpr int kScanF3 = 61;
constexpr int kScanF4 = 62;
constexpr int kScanF5 = 63;
constexpr int kScanF6 = 64;
constexpr int kScanF7 = 65;
constexpr int kScanF10 = 68;
constexpr int kScanHome = 71;
constexpr int kScanUp = 72;
constexpr int kScanPgUp = 73;
constexpr int kScanLeft = 75;
constexpr int kScanRight = 77;
constexpr int kScanEnd = 79;
constexpr int kScanDown = 80;
constexpr int kScanPgDn = 81;
constexpr int kScanAlt1 = 120;  // Alt-1 .. Alt-8 are 120 .. 127
constexpr int kScanAlt8 = 127;

// What a menu is asked to do, by an extended key or a hot spot.
constexpr int kCmdDosShell = 200;        // F3
constexpr int kCmdViewReports = 201;     // F4
constexpr int kCmdEditDefaults = 202;    // F5
constexpr int kCmdPickPath = 203;        // Ctrl-P
constexpr int kCmdHelp = 204;            // F1, F10
constexpr int kCmdDelete = 205;          // F6
constexpr int kCmdCopyMove = 206;        // F7
constexpr int kCmdViewProgramDir = 210;  // Ctrl-A
constexpr int kCmdViewFilesPath = 211;   // Ctrl-B
constexpr int kCmdViewDriveRoot = 212;   // Ctrl-C
constexpr int kCmdSelectDrive = 213;     // Ctrl-D
constexpr int kCmdToggleNoBreak = 214;   // Alt-B
constexpr int kCmdToggleNoPause = 215;   // Alt-P
constexpr int kCmdSwitch1 = 220;         // Alt-1 .. Alt-8 are 220 .. 227
constexpr int kCmdSwitch8 = 227;
constexpr int kCmdPageUp = 250;  // the file browser's paging
constexpr int kCmdPageDown = 251;

// Alt-k becomes switch command k.
constexpr int kAltDigitToCommand = kCmdSwitch1 - kScanAlt1;

}  // namespace con
