// The kind of a file system entry as the scanner programs name it in their
// messages ("a FIFO", "a symbolic link"), from its st_mode.
#pragma once
#include <sys/stat.h>

namespace scankit {

inline const char* FileKind(unsigned mode, bool french) {
  switch (mode & S_IFMT) {
    case S_IFREG:
      return french ? "un fichier" : "a file";
    case S_IFDIR:
      return french ? "un dossier" : "a folder";
    case S_IFLNK:
      return french ? "un lien symbolique" : "a symbolic link";
    case S_IFIFO:
      return french ? "un tube nommé (FIFO)" : "a FIFO";
    case S_IFSOCK:
      return french ? "une socket" : "a socket";
    case S_IFCHR:
      return french ? "un périphérique caractère" : "a character device";
    case S_IFBLK:
      return french ? "un périphérique bloc" : "a block device";
    default:
      return french ? "d'un type inconnu" : "of an unknown kind";
  }
}

}  // namespace scankit
