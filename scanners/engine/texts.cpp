/*
 * Holds the embedded engine's messages as English and French pairs and returns the one for an id
 * and a language. The text may still contain %s or %lu fields, which the caller has to fill, as
 * Embedded does with Format.
 */
#include "scanners/engine/texts.h"

namespace engine {

namespace {

// In the order of EngineMsg.
constexpr scanbase::TextPair kTexts[] = {
    {"Loading the virus database...", "Chargement de la base de virus..."},
    {"Database: %s (%lu signatures)", "Base : %s (%lu signatures)"},
    {"Database            : %s (%lu signatures)", "Base                : %s (%lu signatures)"},
    {"Limits              : %s", "Limites             : %s"},
    {"No virus database found (see README: KESTRANE_DB, freshclam).",
     "Aucune base de virus trouvée (voir README : KESTRANE_DB, freshclam)."},
    {"The virus database cannot be loaded: %s", "La base de virus ne peut être chargée : %s"},
    {"The engine's temporary folder cannot be made: %s",
     "Le dossier temporaire du moteur ne peut être créé : %s"},
    {"Extra database not found: %s", "Base supplémentaire introuvable : %s"},
};
// Stops the build on a mismatch, because callers pass the same arguments whichever language is
// chosen.
static_assert(scanbase::WellFormed<EngineMsg>(kTexts), "the same fields in both languages");

}  // namespace

const char* EngineText(EngineMsg id, bool french) {
  return scanbase::TextOf(kTexts, id, french);
}

}  // namespace engine
