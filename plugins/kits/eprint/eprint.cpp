/*
 * Two bounded prints fill one stack buffer, the second starting on the first's terminator.
 */
#include "eprint.h"

#include "mainerror.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

void eprint1(const char* function, const char* format, ...) {
  char text[1024];
  int n = snprintf(text, sizeof(text), "%s:\n", function ? function : "");
  // snprintf returns the uncut length: a 2000-character name gives n = 2002, held to used = 1023.
  size_t used = n < 0 ? 0 : ((size_t)n < sizeof(text) ? (size_t)n : sizeof(text) - 1);
  if (format && used < sizeof(text) - 1) {
    va_list ap;
    va_start(ap, format);
    vsnprintf(text + used, sizeof(text) - used, format, ap);
    va_end(ap);
  }
  MainError::show_error(text);
}
