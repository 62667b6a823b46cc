#include "scanners/kit/texts.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace scankit {

namespace {

// In the order of Msg.
const TextPair kTexts[] = {
    {"SCAN - virus scanner", "SCAN - détecteur de virus"},
    {"Loading the virus database...", "Chargement de la base de virus..."},
    {"Database: %s (%lu signatures)", "Base : %s (%lu signatures)"},
    {"No virus database found (see README: KESTRANE_DB, freshclam).",
     "Aucune base de virus trouvée (voir README : KESTRANE_DB, freshclam)."},
    {"The virus database cannot be loaded: %s", "La base de virus ne peut être chargée : %s"},
    {"Target not found: %s", "Cible introuvable : %s"},
    {"Target is not a file: %s is %s", "La cible n'est pas un fichier : %s est %s"},
    {"No target given (a file, a folder\\*.* or a drive such as C:).",
     "Aucune cible (un fichier, un dossier\\*.* ou un lecteur comme C:)."},
    {"Only one target allowed: %s", "Une seule cible permise : %s"},
    {"Unknown switch %s ignored", "Option inconnue %s ignorée"},
    {"Switch %s needs a value", "L'option %s demande une valeur"},
    {"Switch %s does not take %s (a number; sizes may end in K, M or G)",
     "L'option %s n'accepte pas %s (un nombre ; une taille peut finir par K, M ou G)"},
    {"The engine's temporary folder cannot be made: %s",
     "Le dossier temporaire du moteur ne peut être créé : %s"},
    {"Extra database not found: %s", "Base supplémentaire introuvable : %s"},
    {"The report file cannot be written: %s", "Le rapport ne peut être écrit : %s"},
    {"Scanning the programs in memory...", "Analyse des programmes en mémoire..."},
    {"  found %s", "  infecté par %s"},
    {"  deleted", "  supprimé"},
    {"  could NOT be deleted: %s", "  suppression IMPOSSIBLE : %s"},
    {"  in memory, not deleted", "  en mémoire, non supprimé"},
    {"  NOT checked: %s", "  NON analysé : %s"},
    {"  folder cannot be read: %s", "  dossier illisible : %s"},
    {"  not entered: the system's %s file system, no files of anyone's",
     "  non parcouru : système de fichiers %s du système, sans fichiers"},
    {"  not entered: the same folder as one above it",
     "  non parcouru : le même dossier qu'un dossier au-dessus"},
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
    {"SCAN.EXE report", "Rapport de SCAN.EXE"},
    {"Date                : %s", "Date                : %s"},
    {"Engine              : %s", "Moteur              : %s"},
    {"Database            : %s (%lu signatures)", "Base                : %s (%lu signatures)"},
    {"Target              : %s", "Cible               : %s"},
    {"Switches            : %s", "Options             : %s"},
    {"Limits              : %s", "Limites             : %s"},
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

const char* ReasonText(NotChecked why, bool french) {
  return TextOf(kReasons, why, french);
}

std::string Format(const char* fmt, ...) {
  va_list a, b;
  va_start(a, fmt);
  va_copy(b, a);
  int n = std::vsnprintf(nullptr, 0, fmt, a);
  va_end(a);
  std::string out;
  if (n > 0) {
    std::vector<char> buf(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), fmt, b);
    out.assign(buf.data(), static_cast<std::size_t>(n));
  }
  va_end(b);
  return out;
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
