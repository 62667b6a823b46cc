/*
 * Holds the messages of the scanner programs in English and French and picks one by its Msg and
 * the language. The strings sit in one constant table whose shape is checked when the program is
 * built, and Text is the single way into it. FileKind and ReasonText translate a file mode and an
 * engine reason into a Msg and then go through Text, so their wording follows the same language
 * choice. Ascii stands apart from the table: it brings a UTF-8 string down to plain ASCII. Nothing
 * here keeps state between calls.
 */
#include "scanners/kit/texts.h"

#include <sys/stat.h>

namespace scankit {

namespace {

// Each row is a message, its English text and its French text. The fields such as %s and %lu are
// filled by whoever asks for the text, so changing a field or its order in a row means changing
// those calls as well, and both languages must change together. Some rows are pieces for the %s of
// others: "a folder" completes "Target is not a file: %s is %s", which is why the kinds carry
// their article. A new message needs its row at the place it has in Msg.
constexpr TextEntry<Msg> kTexts[] = {
    {Msg::kTitle, {"SCAN - virus scanner", "SCAN - détecteur de virus"}},
    {Msg::kTargetNotFound, {"Target not found: %s", "Cible introuvable : %s"}},
    {Msg::kTargetNotAFile,
     {"Target is not a file: %s is %s", "La cible n'est pas un fichier : %s est %s"}},
    {Msg::kNoTarget,
     {"No target given (a file, a folder\\*.* or a drive such as C:).",
      "Aucune cible (un fichier, un dossier\\*.* ou un lecteur comme C:)."}},
    {Msg::kSecondTarget, {"Only one target allowed: %s", "Une seule cible permise : %s"}},
    {Msg::kUnknownSwitch, {"Unknown switch %s ignored", "Option inconnue %s ignorée"}},
    {Msg::kNeedsValue, {"Switch %s needs a value", "L'option %s demande une valeur"}},
    {Msg::kBadValue,
     {"Switch %s does not take %s (a number; sizes may end in K, M or G)",
      "L'option %s n'accepte pas %s (un nombre ; une taille peut finir par K, M ou G)"}},
    {Msg::kReportFailed,
     {"The report file cannot be written: %s", "Le rapport ne peut être écrit : %s"}},
    {Msg::kMemory, {"Scanning the programs in memory...", "Analyse des programmes en mémoire..."}},
    {Msg::kFound, {"  found %s", "  infecté par %s"}},
    {Msg::kDeleted, {"  deleted", "  supprimé"}},
    {Msg::kNotDeleted, {"  could NOT be deleted: %s", "  suppression IMPOSSIBLE : %s"}},
    {Msg::kNotDeletedMemory, {"  in memory, not deleted", "  en mémoire, non supprimé"}},
    {Msg::kNotChecked, {"  NOT checked: %s", "  NON analysé : %s"}},
    {Msg::kFolderUnreadable, {"  folder cannot be read: %s", "  dossier illisible : %s"}},
    {Msg::kSystemFolderSkipped,
     {"  not entered: the system's %s file system, no files of anyone's",
      "  non parcouru : système de fichiers %s du système, sans fichiers"}},
    {Msg::kLoopSkipped,
     {"  not entered: the same folder as one above it",
      "  non parcouru : le même dossier qu'un dossier au-dessus"}},
    {Msg::kPause,
     {"Virus found - any key to go on, ESC to stop",
      "Virus trouvé - une touche pour continuer, ESC pour arrêter"}},
    {Msg::kPauseNoEsc,
     {"Virus found - any key to go on", "Virus trouvé - une touche pour continuer"}},
    {Msg::kNextDisk,
     {"Insert next disk in %s and press any key, ESC to end",
      "Insérez le disque suivant dans %s, une touche, ESC pour finir"}},
    {Msg::kInterrupted, {"Scan interrupted.", "Analyse interrompue."}},
    {Msg::kEngineFailure, {"Engine failure: %s", "Panne du moteur : %s"}},
    {Msg::kProgress, {"%lu files, %lu infected  %s", "%lu fichiers, %lu infectés  %s"}},
    {Msg::kSumScanned, {"Files scanned       : %lu", "Fichiers analysés   : %lu"}},
    {Msg::kSumInfected, {"Infected files      : %lu", "Fichiers infectés   : %lu"}},
    {Msg::kSumDeleted, {"Files deleted       : %lu", "Fichiers supprimés  : %lu"}},
    {Msg::kSumNotChecked, {"Not checked         : %lu", "Non analysés        : %lu"}},
    {Msg::kSumMemory,
     {"Programs in memory  : %lu (%lu not checked)",
      "Programmes en mémoire : %lu (%lu non analysés)"}},
    {Msg::kSumTime, {"Time                : %.1f s", "Durée               : %.1f s"}},
    {Msg::kSumClean, {"No virus found.", "Aucun virus trouvé."}},
    {Msg::kSumFoundSome, {"One or more viruses found.", "Un ou plusieurs virus trouvés."}},
    {Msg::kSumNotAllChecked,
     {"No virus found in the files checked, but %lu NOT checked.",
      "Aucun virus dans les fichiers analysés, mais %lu NON analysés."}},
    {Msg::kSumNotFinished,
     {"Scan not finished: files not yet scanned are unknown.",
      "Analyse inachevée : les fichiers non analysés sont inconnus."}},
    {Msg::kReportTitle, {"SCAN.EXE report", "Rapport de SCAN.EXE"}},
    {Msg::kReportDate, {"Date                : %s", "Date                : %s"}},
    {Msg::kReportEngine, {"Engine              : %s", "Moteur              : %s"}},
    {Msg::kReportTarget, {"Target              : %s", "Cible               : %s"}},
    {Msg::kReportSwitches, {"Switches            : %s", "Options             : %s"}},
    // A file's name is not deleted
    {Msg::kInQuarantine, {"in the quarantine", "en quarantaine"}},
    {Msg::kLinkStays,
     {"a link; the file it leads to stays", "un lien ; le fichier visé reste en place"}},
    {Msg::kChangedSinceScan,
     {"changed since it was scanned, left alone", "modifié depuis l'analyse, laissé tel quel"}},
    {Msg::kDeletedOneName,
     {"  deleted this name; its contents stay under %lu other name(s)",
      "  ce nom supprimé ; le contenu reste sous %lu autre(s) nom(s)"}},
    // The kinds of file system entries (FileKind)
    {Msg::kKindFile, {"a file", "un fichier"}},
    {Msg::kKindFolder, {"a folder", "un dossier"}},
    {Msg::kKindLink, {"a symbolic link", "un lien symbolique"}},
    {Msg::kKindFifo, {"a FIFO", "un tube nommé (FIFO)"}},
    {Msg::kKindSocket, {"a socket", "une socket"}},
    {Msg::kKindCharDevice, {"a character device", "un périphérique caractère"}},
    {Msg::kKindBlockDevice, {"a block device", "un périphérique bloc"}},
    {Msg::kKindUnknown, {"of an unknown kind", "d'un type inconnu"}},
    // The clean cache
    {Msg::kCacheReportUsed,
     {"Cached verdicts     : %s (clean cache %s)", "Verdicts en cache   : %s (cache %s)"}},
    {Msg::kCacheReportNotUsed,
     {"Cached verdicts     : none, %s", "Verdicts en cache   : aucun, %s"}},
    {Msg::kCacheRebuilt,
     {"Clean cache made again (%s): every file is scanned.",
      "Cache refait (%s) : chaque fichier est analysé."}},
    {Msg::kCacheSumCached, {"Clean, from cache   : %lu", "Sains, du cache     : %lu"}},
    {Msg::kCacheTrouble, {"Clean cache not used further: %s", "Cache abandonné : %s"}},
    {Msg::kCacheNoSwitch, {"switched off (/nocache)", "désactivé (/nocache)"}},
    {Msg::kCacheDaemon, {"the ClamAV daemon keeps its own", "le démon ClamAV a le sien"}},
    {Msg::kCacheNoTerms,
     {"the engine does not say what decides its verdicts",
      "le moteur ne dit pas ce qui fonde ses verdicts"}},
    // The validation store of a /av, /cv or /rv run
    {Msg::kValNoData,
     {"No validation data has been added yet.",
      "Aucune donnée de validation n'a encore été ajoutée."}},
    {Msg::kValUnusable,
     {"Validation data %s cannot be used:", "Données de validation %s inutilisables :"}},
    {Msg::kValLeftAsIs,
     {"It was left as it is; move it away to start new validation data.",
      "Elles ont été laissées telles quelles ; déplacez-les pour repartir à zéro."}},
    {Msg::kValCannotOpen,
     {"Validation data %s cannot be opened: %s",
      "Données de validation %s impossibles à ouvrir : %s"}},
    {Msg::kValHeader, {"Validation data: %s (%s)", "Données de validation : %s (%s)"}},
    {Msg::kValOpAdd, {"add", "ajout"}},
    {Msg::kValOpCheck, {"check", "vérification"}},
    {Msg::kValOpRemove, {"remove", "suppression"}},
    {Msg::kValStoreFailure,
     {"Validation store failure: %s", "Panne des données de validation : %s"}},
    // One file of a validation run
    {Msg::kValAdded, {"added", "ajouté"}},
    {Msg::kValRefreshed, {"refreshed", "mis à jour"}},
    {Msg::kValUnchanged, {"already up to date", "déjà à jour"}},
    {Msg::kValMatches, {"ok", "correct"}},
    {Msg::kValChanged, {"CHANGED:", "MODIFIÉ :"}},
    {Msg::kValSize, {"size", "taille"}},
    {Msg::kValTime, {"date/time", "date/heure"}},
    {Msg::kValCheckValue, {"check value", "valeur de contrôle"}},
    {Msg::kValBehindLink,
     {"a folder on its path is now a symbolic link",
      "un dossier de son chemin est maintenant un lien symbolique"}},
    {Msg::kValNowKind, {"now %s", "maintenant %s"}},
    {Msg::kValMode, {"mode %s -> %s", "droits %s -> %s"}},
    {Msg::kValOwner, {"owner %lu -> %lu", "propriétaire %lu -> %lu"}},
    {Msg::kValGroup, {"group %lu -> %lu", "groupe %lu -> %lu"}},
    {Msg::kValNew, {"NEW: no validation data", "NOUVEAU : pas de données de validation"}},
    {Msg::kValMissing,
     {"MISSING: validation data but no file", "ABSENT : données de validation sans fichier"}},
    {Msg::kValRemoved, {"validation data removed", "données de validation supprimées"}},
    {Msg::kValNotStored, {"no validation data", "pas de données de validation"}},
    {Msg::kValUnreadable, {"cannot be read: %s", "illisible : %s"}},
    {Msg::kValNotAFile, {"not a file: %s", "pas un fichier : %s"}},
    // A validation run's summary
    {Msg::kValSumAdd,
     {"Validation data added: %lu, refreshed: %lu, already up to date: %lu",
      "Données de validation ajoutées : %lu, mises à jour : %lu, déjà à jour : %lu"}},
    {Msg::kValSumCheck,
     {"Files checked: %lu, matching: %lu, changed: %lu, new: %lu",
      "Fichiers vérifiés : %lu, corrects : %lu, modifiés : %lu, nouveaux : %lu"}},
    {Msg::kValSumMissing, {"Files missing: %lu", "Fichiers absents : %lu"}},
    {Msg::kValSumUnrecorded,
     {"Mode and owner not recorded: %lu (run /av again)",
      "Droits et propriétaire non enregistrés : %lu (refaites /av)"}},
    {Msg::kValSumRemove,
     {"Validation data removed: %lu, files without data: %lu",
      "Données de validation supprimées : %lu, fichiers sans données : %lu"}},
    {Msg::kValSumUnreadable, {"Files not readable: %lu", "Fichiers illisibles : %lu"}},
    {Msg::kValSumNotSaved,
     {"Not saved (the validation store failed): %lu",
      "Non enregistrées (panne des données de validation) : %lu"}},
    // Why a file was not checked, one for each engine::NotChecked
    {Msg::kReasonNone, {"", ""}},
    {Msg::kReasonSizeLimit,
     {"over the file size limit", "au-delà de la taille limite d'un fichier"}},
    {Msg::kReasonScanSizeLimit,
     {"over the scan size limit", "au-delà de la quantité limite à lire"}},
    {Msg::kReasonDepthLimit, {"archives nested too deep", "archives imbriquées trop profondément"}},
    {Msg::kReasonFilesLimit, {"too many files in an archive", "trop de fichiers dans une archive"}},
    {Msg::kReasonTimeLimit, {"over the scan time limit", "au-delà du temps limite d'analyse"}},
    {Msg::kReasonOtherLimit, {"over an engine limit", "au-delà d'une limite du moteur"}},
    {Msg::kReasonUnreadable, {"cannot be read", "illisible"}},
    {Msg::kReasonChanged, {"changed while scanned", "modifié pendant l'analyse"}},
    {Msg::kReasonEngineError, {"engine or daemon error", "erreur du moteur ou du démon"}},
};

// Stops the build when a row is left out, stands in the wrong place or has other fields in one
// language than in the other. Without it, such a slip would show only when the message is printed,
// as a wrong text or as a format that reads an argument of the wrong type.
static_assert(WellFormed(kTexts),
              "one text for each message, in the order of Msg, the same fields in both languages");

}  // namespace

// Session::T comes here with request_.french, which ParseTail sets for /fr. The result can be a
// format, not a finished line: a text with %lu needs an unsigned long, and the %.1f of kSumTime
// needs a double.
const char* Text(Msg id, bool french) {
  return TextOf(kTexts, id, french);
}

// Takes the st_mode of a stat call and gives words that fit after "is" or "now", as in "now a
// folder". The choice rests on the type bits alone, so the permissions play no part.
const char* FileKind(unsigned mode, bool french) {
  // S_IFMT masks out the permission bits, without which no case would match an ordinary mode:
  // 0100644 becomes 0100000, which is S_IFREG, and 0040755 becomes 0040000, which is S_IFDIR.
  switch (mode & S_IFMT) {
    case S_IFREG:
      return Text(Msg::kKindFile, french);
    case S_IFDIR:
      return Text(Msg::kKindFolder, french);
    // Reached only with a mode that describes the link itself, as lstat gives it; stat follows the
    // link and reports the kind of what it leads to.
    case S_IFLNK:
      return Text(Msg::kKindLink, french);
    case S_IFIFO:
      return Text(Msg::kKindFifo, french);
    case S_IFSOCK:
      return Text(Msg::kKindSocket, french);
    case S_IFCHR:
      return Text(Msg::kKindCharDevice, french);
    case S_IFBLK:
      return Text(Msg::kKindBlockDevice, french);
    // A mode of 0 ends here, as does a type that only some systems have, so the caller gets words
    // to print in each case.
    default:
      return Text(Msg::kKindUnknown, french);
  }
}

// Gives the reason alone, without a file name or an indent, so that it can fill the %s of a line
// such as kNotChecked: a file over the size limit reads "NOT checked: over the file size limit".
const char* ReasonText(engine::NotChecked why, bool french) {
  using engine::NotChecked;
  // There is no default on purpose of the check it allows: a compiler that warns about unhandled
  // enum values can then point here when engine::NotChecked gets a new reason. Such a reason needs
  // a Msg, a row in kTexts and a case.
  switch (why) {
    // No reason means an empty text, which still needs its own row because the table has one for
    // each message.
    case NotChecked::kNone:
      return Text(Msg::kReasonNone, french);
    case NotChecked::kSizeLimit:
      return Text(Msg::kReasonSizeLimit, french);
    case NotChecked::kScanSizeLimit:
      return Text(Msg::kReasonScanSizeLimit, french);
    case NotChecked::kDepthLimit:
      return Text(Msg::kReasonDepthLimit, french);
    case NotChecked::kFilesLimit:
      return Text(Msg::kReasonFilesLimit, french);
    case NotChecked::kTimeLimit:
      return Text(Msg::kReasonTimeLimit, french);
    case NotChecked::kOtherLimit:
      return Text(Msg::kReasonOtherLimit, french);
    case NotChecked::kUnreadable:
      return Text(Msg::kReasonUnreadable, french);
    case NotChecked::kChanged:
      return Text(Msg::kReasonChanged, french);
    case NotChecked::kEngineError:
      return Text(Msg::kReasonEngineError, french);
    // The end mark of the enum, not a reason. It is listed so that the switch names each value,
    // and it leaves for the return below.
    case NotChecked::kCount:
      break;
  }
  // Serves kCount and a number outside the enum. An empty string can still go into a %s, which a
  // null pointer could not.
  return "";
}

// Walks the bytes once and writes one character for each ASCII byte, for each accented Latin-1
// letter and for each other UTF-8 sequence. The result can therefore be shorter in bytes than the
// input, but a column of well-formed text keeps its width: "Durée" is 6 bytes long and comes out
// as the 5 of "Duree". An empty string stays empty.
std::string Ascii(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    // Made unsigned before the comparisons: where char is signed, 0xC3 would be negative, pass as
    // less than 0x80 and be copied as it is.
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    // Two-byte Latin-1 letters: drop the accent; anything else becomes '?'.
    if (c == 0xC3 && i + 1 < utf8.size()) {
      // Takes the second byte and moves the index onto it, so the loop goes on after the pair. The
      // test above has made sure that there is one; a 0xC3 at the very end of the string falls
      // through to the '?' below.
      unsigned char d = static_cast<unsigned char>(utf8[++i]);
      // Indexed by the second byte less 0xA0, so the 32 places must stay in the order of U+00E0 to
      // U+00FF. For "é", C3 A9, the index is 9 and the letter 'e'. The '/' in the row is the
      // division sign, which has its place among the letters.
      static const char kLower[] = "aaaaaaaceeeeiiiidnooooo/ouuuuyty";
      // The same for U+00C0 to U+00DF, counted from 0x80: "É" is C3 89, again index 9, and gives
      // 'E'. The 'x' stands for the multiplication sign and the final 's' for the German sharp s,
      // a small letter in this range. Both rows need exactly 32 characters, since the range tests
      // let the indexes 0 to 31 through.
      static const char kUpper[] = "AAAAAAACEEEEIIIIDNOOOOOxOUUUUYTs";
      if (d >= 0xA0 && d <= 0xBF)
        out += kLower[d - 0xA0];
      else if (d >= 0x80 && d <= 0x9F)
        out += kUpper[d - 0x80];
      else
        out += '?';
      // The pair is dealt with; going on from here would add a '?' after the letter.
      continue;
    }
    while (i + 1 < utf8.size() && (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80) ++i;
    // One '?' for the whole sequence, because the loop above has passed over its continuation
    // bytes, those of the form 10xxxxxx. The euro sign, E2 82 AC, gives a single '?' and not
    // three. The letter "œ" is C5 93 and ends here too, so a French word with it loses that
    // letter.
    out += '?';
  }
  return out;
}

}  // namespace scankit
