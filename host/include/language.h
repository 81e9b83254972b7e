// Message translation: every user-visible text of the plug-ins passes through
// one hook, the identity unless a translator is installed.
#pragma once

#include "nrv_api.h"

typedef const char* (*nrv_translator_t)(const char*);

NRV_API const char* nrv_gettext(const char* text);
// Installs a translator (null restores the identity).
NRV_API void nrv_set_translator(nrv_translator_t translator);

#ifndef _
#define _(text) nrv_gettext(text)
#endif
#define N_(text) text
