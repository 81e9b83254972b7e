// Visibility of the host's interface.
//
// The host library is built with default visibility for everything it exports.
// Plug-ins are built with hidden visibility, so a plug-in's own classes never
// leave its file; the host classes they use are declared here with default
// visibility so that the references resolve against the host process.
#pragma once

#define NRV_API __attribute__((visibility("default")))

#include <cstdint>
typedef int64_t int64;
