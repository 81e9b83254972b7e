/*
 * Builds a path under the NRV_CONFIG directory, or an empty string without one.
 */
#include "nrvconfig.h"

#include <cstdlib>

std::string nrv_config_path(const char* file_name) {
  const char* dir = getenv("NRV_CONFIG");
  if (!dir || !*dir || !file_name) return std::string();
  std::string path = dir;
  if (path.back() != '/') path += '/';
  return path + file_name;
}
