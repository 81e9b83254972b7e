// Where the host keeps per-user settings files.
#pragma once

#include "nrv_api.h"
#include <string>

// The path of a settings file in the directory $NRV_CONFIG names, or an
// empty text when NRV_CONFIG is unset or empty (settings then stay in
// memory: the defaults are used and nothing is written).
NRV_API std::string nrv_config_path(const char* file_name);
