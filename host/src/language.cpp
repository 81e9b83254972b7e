/*
 * Passes text through the installed translator, or hands back the caller's own pointer when there
 * is none.
 */
#include "language.h"

#include <atomic>

static std::atomic<nrv_translator_t> translator{nullptr};

const char* nrv_gettext(const char* text) {
  // One load serves both the test and the call, as another thread may set null between them.
  nrv_translator_t t = translator.load();
  return t ? t(text) : text;
}

void nrv_set_translator(nrv_translator_t t) { translator = t; }
