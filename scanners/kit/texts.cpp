#include "scanners/kit/texts.h"

namespace scankit {

namespace {

// In the order of Msg.
const TextPair kTexts[] = {
    {"SCAN - virus scanner", "SCAN - détecteur de virus"},
    {"Target not found: %s", "Cible introuvable : %s"},
    {"Target is not a file: %s is %s", "La cible n'est pas un fichier : %s est %s"},
    {"No target given (a file, a folder\\*.* or a drive such as C:).",
     "Aucune cible (un fichier, un dossier\\*.* ou un lecteur comme C:)."},
    {"Only one target allowed: %s", "Une seule cible permise : %s"},
    {"Unknown switch %s ignored", "Option inconnue %s ignorée"},
    {"Switch %s needs a value", "L'option %s demande une valeur"},
    {"Switch %s does not take %s (a number; sizes may end in K, M or G)",
     "L'option %s n'accepte pas %s (un nombre ; une taille peut finir par K, M ou G)"},
    {"The report file cannot be written: %s", "Le rapport ne peut être écrit : %s"},
    {"Scanning the programs in memory...", "Analyse des programmes en mémoire..."},
    {"%s  found %s", "%s  infecté par %s"},
    {"%s  deleted", "%s  supprimé"},
    {"%s  could NOT be deleted: %s", "%s  suppression IMPOSSIBLE : %s"},
    {"%s  in memory, not deleted", "%s  en mémoire, non supprimé"},
    {"%s  NOT checked: %s", "%s  NON analysé : %s"},
    {"%s  folder cannot be read: %s", "%s  dossier illisible : %s"},
    {"%s  not entered: the system's %s file system, no files of anyone's",
     "%s  non parcouru : système de fichiers %s du système, sans fichiers"},
    {"%s  not entered: the same folder as one above it",
     "%s  non parcouru : le même dossier qu'un dossier au-dessus"},
    {"Virus found - any key to go on, ESC to stop",
     "Virus trouvé - une touche pour continuer, ESC pour arrêter"},
    {"Virus found - any key to go on", "Virus trouvé - une touche pour continuer"},
    {"Insert next disk in %s and press any key, ESC to end",
     "Insérez le disque suivant dans %s, une touche, ESC pour finir"},
    {"Scan interrupted.", "Analyse interrompue."},
    {"Engine failure: %s", "Panne du moteur : %s"},
    {"%lu files, %lu infected  %s", "%lu fichiers, %lu infectés  %s"},
    {"Files scanned       : %lu", "Fichiers analysés   : %lu"},
    {"Infected files      : %lu", "Fichiers infectés   : %lu"},
    {"Files deleted       : %lu", "Fichiers supprimés  : %lu"},
    {"Not checked         : %lu", "Non analysés        : %lu"},
    {"Programs in memory  : %lu (%lu not checked)",
     "Programmes en mémoire : %lu (%lu non analysés)"},
    {"Time                : %.1f s", "Durée               : %.1f s"},
    {"No virus found.", "Aucun virus trouvé."},
    {"One or more viruses found.", "Un ou plusieurs virus trouvés."},
    {"No virus found in the files checked, but %lu NOT checked.",
     "Aucun virus dans les fichiers analysés, mais %lu NON analysés."},
    {"Scan not finished: files not yet scanned are unknown.",
     "Analyse inachevée : les fichiers non analysés sont inconnus."},
    {"SCAN.EXE report", "Rapport de SCAN.EXE"},
    {"Date                : %s", "Date                : %s"},
    {"Engine              : %s", "Moteur              : %s"},
    {"Target              : %s", "Cible               : %s"},
    {"Switches            : %s", "Options             : %s"},
};

// In the order of NotChecked.
const TextPair kReasons[] = {
    {"", ""},
    {"over the file size limit", "au-delà de la taille limite d'un fichier"},
    {"over the scan size limit", "au-delà de la quantité limite à lire"},
    {"archives nested too deep", "archives imbriquées trop profondément"},
    {"too many files in an archive", "trop de fichiers dans une archive"},
    {"over the scan time limit", "au-delà du temps limite d'analyse"},
    {"over an engine limit", "au-delà d'une limite du moteur"},
    {"cannot be read", "illisible"},
    {"changed while scanned", "modifié pendant l'analyse"},
    {"engine or daemon error", "erreur du moteur ou du démon"},
};

}  // namespace

const char* Text(Msg id, bool french) {
  return TextOf(kTexts, id, french);
}

const char* ReasonText(engine::NotChecked why, bool french) {
  return TextOf(kReasons, why, french);
}

std::string Ascii(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    // Two-byte Latin-1 letters: drop the accent; anything else becomes '?'.
    if (c == 0xC3 && i + 1 < utf8.size()) {
      unsigned char d = static_cast<unsigned char>(utf8[++i]);
      static const char kLower[] = "aaaaaaaceeeeiiiidnooooo/ouuuuyty";
      static const char kUpper[] = "AAAAAAACEEEEIIIIDNOOOOOxOUUUUYTs";
      if (d >= 0xA0 && d <= 0xBF)
        out += kLower[d - 0xA0];
      else if (d >= 0x80 && d <= 0x9F)
        out += kUpper[d - 0x80];
      else
        out += '?';
      continue;
    }
    while (i + 1 < utf8.size() && (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80) ++i;
    out += '?';
  }
  return out;
}

}  // namespace scankit
