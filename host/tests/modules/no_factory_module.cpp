// A plug-in file whose factory was left hidden: it exports nothing.
class PluginClient;
class PluginServer;

extern "C" PluginClient* new_plugin(PluginServer*) { return nullptr; }
