// eprint1: shows "<function>:\n<message>" in the host's error box
// (MainError::show_error).  The text is built in a buffer of 1024 bytes; a
// longer message is cut to fit.  Callers pass their function's name and a
// fixed format:
//   eprint1("virtual void CriKeyWindow::create_objects()",
//           "drag enabled, but compositor already grabbed\n");
#pragma once

#if defined(__GNUC__)
#define NRV_EPRINT_FORMAT __attribute__((format(printf, 2, 3)))
#else
#define NRV_EPRINT_FORMAT
#endif

void eprint1(const char* function, const char* format, ...) NRV_EPRINT_FORMAT;
