// A plug-in file that loads but exports more than its factory.
class PluginClient;
class PluginServer;

extern "C" __attribute__((visibility("default"))) int nrv_test_extra_export(int x) { return x + 1; }

extern "C" __attribute__((visibility("default"))) PluginClient* new_plugin(PluginServer*) {
  return nullptr;
}
