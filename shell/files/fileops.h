// Delete, copy and move of files tagged in the file browser.
#pragma once
#include <cstdint>
#include <string_view>

#include "shell/core/state.h"

namespace zelk {

// The whole delete dialogue (F6).
void DeleteFiles(Program& p);
// The confirmation box: 'D', 'A' or ESC (27).
int DeletePrompt(Program& p, std::string_view shown);

// The COPY/MOVE box (F7): 'C', 'M', 'A' or ESC (27).
int CopyMovePrompt(Program& p);
// The whole copy ('C') or move ('M') dialogue.
void CopyMoveFiles(Program& p, int choice);

enum CopyKind : int { kCopy = 1, kMove = 2 };
// What stopped a copy or move run.
// kCopyNoRoomBeside: the copy would fit in the room of the file it replaces,
// but that file stays until the copy is whole.
enum CopyError : uint8_t {
  kCopyOk = 0,
  kCopyIoError = 1,
  kCopyOntoItself = 2,
  kCopyNoRoomBeside = 3
};
// Copies one file (and for a move deletes its source); error gets the reason
// when it fails. The copy takes the source's host name, mode, times and, where
// allowed, owner; an existing file of that host name is replaced only by a
// complete copy.
void CopyOrMoveFile(Program& p, std::string_view name, std::string_view source,
                    std::string_view target, uint8_t& error, int index, int kind);
// The room rule: a file fits when the drive's used bytes plus its size stay
// within the drive's size. A drive that cannot be read (-1) fits nothing.
bool RoomForCopy(int64_t size, int64_t freeBytes, int64_t totalBytes);

// The first steps of delete, copy and move: the prompt on rows 24 and 25, a
// directory from the picker into `dir`, then files tagged there. False when
// no directory was chosen or nothing was tagged.
bool PickFiles(Program& p, std::string_view prompt, Text255& dir);
// Reads the answer of a letter box: one of `letters` (capitals; a small
// letter counts as its capital) or ESC.
int ReadAnswerKey(Program& p, const con::HotSpotTable& table, std::string_view letters);

// A picker answer without its blanks; empty when 2 characters or fewer remain.
Text255 PickedDirectory(const Text255& answer);
// A file that could not be deleted: a box with its path, until a key.
void ReportNotDeleted(Program& p, std::string_view path);

}  // namespace zelk
