// Two plug-in files whose classes and inline functions have the same names,
// loaded into one process, each run their own code, even when the first was
// loaded with its symbols made global.
#include "pluginclient.h"
#include "pluginfile.h"
#include "pluginserver.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <memory>
#include <string>

namespace {

TEST(SameNameTest, EachFileRunsItsOwnCode) {
  void* global_a = dlopen(NRV_SAME_NAME_A, RTLD_NOW | RTLD_GLOBAL);
  ASSERT_NE(global_a, nullptr) << dlerror();
  auto factory_a = (new_plugin_t)dlsym(global_a, "new_plugin");
  ASSERT_NE(factory_a, nullptr);
  PluginFile file_b;
  std::string error;
  ASSERT_EQ(file_b.open(NRV_SAME_NAME_B, error), 0) << error;

  PluginServer server;
  std::unique_ptr<PluginClient> a1(factory_a(&server));
  std::unique_ptr<PluginClient> a2(factory_a(&server));
  std::unique_ptr<PluginClient> b1(file_b.new_client(&server));
  EXPECT_STREQ(a1->plugin_title(), "Module A");
  EXPECT_STREQ(b1->plugin_title(), "Module B");
  // Each file counts its own clients.
  EXPECT_EQ(a2->is_realtime(), 2);
  EXPECT_EQ(b1->is_realtime(), 1);
  a1.reset();
  a2.reset();
  b1.reset();
  dlclose(global_a);
}

}  // namespace
