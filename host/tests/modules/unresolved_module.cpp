// A plug-in file that needs a symbol no process provides: loading it with
// RTLD_NOW must fail.
class PluginClient;
class PluginServer;

extern "C" int nrv_test_missing_symbol(int);

extern "C" __attribute__((visibility("default"))) PluginClient* new_plugin(PluginServer*) {
  return nrv_test_missing_symbol(1) ? nullptr : nullptr;
}
