// The whole run-time state of ZELK20 in one place, so that tests can build a
// fresh program.
#pragma once
#include <cstdint>
#include <string_view>

#include "console/console.h"
#include "platform/dos/dosfs.h"
#include "platform/machine.h"
#include "platform/text.h"
#include "shell/core/switches.h"

namespace zelk {

using plat::Array1;
using plat::Text;

using Text80 = Text<80>;
using Text255 = Text<255>;
using Name12 = Text<12>;

// The values are line numbers in zelk.cfg, which LoadDefaults and SaveDefaults walk from 1 to
// kDefaultCount. Inserting or moving an entry would give files already saved a different meaning.
// The switches must stay together, because LoadDefaults checks kExpVirusDataSwitch to kAllSwitch
// as one range.
enum DefaultEntry : int {
  kProgramDir = 1,
  kFilesPath,
  kDriveSpec,
  kShellCommand,
  kOverlayExt,
  kExpVirusDataFile,
  kExpVirusDataSwitch,
  kFrenchSwitch,
  kLzexeSwitch,
  kMemorySwitch,
  kAddExtSwitch,
  kDeleteSwitch,
  kAllSwitch,
  kExtraScanParams,
  kExtraCleanParams,
};
constexpr int kDefaultCount = 15;
using DefaultTable = Array1<Text80, kDefaultCount>;

// Exactly 36 characters with the closing blank, the width LoadPickList pads a line to before
// comparing.
constexpr std::string_view kNewEntryLine = "---------   NEW   ENTRY   --------- ";
struct PickList {
  // Up to 15 paths; the slot after the last one holds kNewEntryLine, which is why there are 16.
  Array1<Text80, 16> slots;
  int size = 0;
};

using LogicalDriveList = Array1<Text<2>, 9>;

struct FileSelection {
  Array1<Name12, 512> names;
  int count = 0;
  bool allFiles = false;
};
// Byte 255 alone: nothing was chosen.
constexpr std::string_view kNoChoice = "\xFF";

using SwitchBar = Array1<Switch, 8>;

constexpr int kVirusIdCapacity = 500;
using VirusIdList = Array1<Name12, kVirusIdCapacity>;
constexpr std::string_view kListEmpty = "LIST--EMPTY!";
constexpr std::string_view kNoneChosen = "NONE-CHOSEN!";

// Marker words handed to the companion programs.
constexpr std::string_view kHelpMarker = "KESTREL";
constexpr std::string_view kListBuilderMarker = "KEST VLST MAKE ";
constexpr std::string_view kPickerMarker = "KESTDIR";

struct Program {
  explicit Program(plat::Machine& machine) : m(machine), con(machine) {}
  plat::Machine& m;
  con::Console con;

  // configuration
  DefaultTable defaults;
  DefaultTable savedDefaults;
  // Holds the working table between kBeginEdit and kEndEdit, which takes the files path and drive
  // back from it.
  DefaultTable defaultsStash;
  PickList pickList;
  LogicalDriveList drives;
  Text255 startDir;
  Text<12> cfgFileName;
  Text<12> pckFileName;
  Text255 firstArgument;
  bool scanFound = false, cleanFound = false, validateFound = false;
  // Shared by the list file routines: OpenListFile closes whatever is still open here, so two
  // files cannot be used at once.
  plat::DosFile listFile;
  Text<73> horizontalRule;
  Text<29> menuBarRule;

  // scanner state
  int reportCounter = 0;
  FileSelection selection;
  SwitchBar switchBar;
  VirusIdList virusIds;
  Text80 chosenVirusId;

  // main menu
  Text<25> credit1;
  Text80 credit2;
  Text<33> credit3;
};

}  // namespace zelk
