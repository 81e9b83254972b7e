// Two plug-in files whose classes and inline functions have the same names,
// loaded into one process, each run their own code, even when the first was
// loaded with its symbols made global.
#include "pluginclient.h"
#include "pluginfile.h"
#include "pluginserver.h"
#include "keyframe.h"
#include "toolkit.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <memory>
#include <string>
#include <vector>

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

// motion and pointpair each have a MotionConfig and a MotionWindow.  Their
// defaults differ in the tracked object (motion: the previous frame,
// pointpair: a single frame), which the windows' radio groups show.
TEST(SameNameTest, TrackersBuildTheirOwnConfigurationAndWindow) {
  void* motion = dlopen(NRV_MOTION_FILE, RTLD_NOW | RTLD_GLOBAL);
  ASSERT_NE(motion, nullptr) << dlerror();
  auto motion_factory = (new_plugin_t)dlsym(motion, "new_plugin");
  ASSERT_NE(motion_factory, nullptr);
  PluginFile pointpair;
  std::string error;
  ASSERT_EQ(pointpair.open(NRV_POINTPAIR_FILE, error), 0) << error;

  PluginServer motion_server, pair_server;
  std::unique_ptr<PluginClient> m(motion_factory(&motion_server));
  std::unique_ptr<PluginClient> p(pointpair.new_client(&pair_server));
  m->load_configuration();
  p->load_configuration();
  ASSERT_EQ(m->show_gui(), 0);
  ASSERT_EQ(p->show_gui(), 0);
  KT_Window* mw = m->thread->window;
  KT_Window* pw = p->thread->window;
  EXPECT_EQ(mw->get_w(), kt_xs(800));
  EXPECT_EQ(pw->get_w(), kt_xs(680));
  EXPECT_NE(kt_find_widget(mw, "CheckBox", "Track translation"), nullptr);
  EXPECT_NE(kt_find_widget(pw, "CheckBox", "Track Point 1"), nullptr);
  auto object_of = [](KT_Window* w) {
    std::vector<int> values;
    for (KT_WindowBase* r : kt_find_widgets(w, "Radial")) values.push_back(static_cast<KT_Toggle*>(r)->get_value());
    return values;
  };
  EXPECT_EQ(object_of(mw), (std::vector<int>{0, 1, 0}));
  EXPECT_EQ(object_of(pw), (std::vector<int>{1, 0, 0}));
  KeyFrame mk, pk;
  m->save_data(&mk);
  p->save_data(&pk);
  EXPECT_NE(std::string(mk.get_data()).find("<MOTION "), std::string::npos);
  EXPECT_NE(std::string(pk.get_data()).find("<MOTION2 "), std::string::npos);
  m->hide_gui();
  p->hide_gui();
  m.reset();
  p.reset();
  dlclose(motion);
}

}  // namespace
