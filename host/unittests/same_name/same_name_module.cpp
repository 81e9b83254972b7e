// A plug-in file built twice, as two modules whose classes and inline
// functions have the same names but different code (MODULE_TITLE differs).
#include "pluginclient.h"

#ifndef MODULE_TITLE
#error MODULE_TITLE must name the module
#endif

// An inline function with a static of its own: merged across files unless the
// file keeps it private.
inline int& instances_made() {
  static int count = 0;
  return count;
}

class SameName {
 public:
  virtual ~SameName() {}
  virtual const char* who();
};

const char* SameName::who() { return MODULE_TITLE; }

class SameNameClient : public PluginVClient {
 public:
  explicit SameNameClient(PluginServer* server) : PluginVClient(server) { instances_made()++; }
  const char* plugin_title() override { return thing.who(); }
  // Reports how many clients this file has made.
  int is_realtime() override { return instances_made(); }
  SameName thing;
};

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) {
  return new SameNameClient(server);
}
