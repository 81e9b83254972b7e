// Every built plug-in file, with its own default keyframe text at the first
// and the last position of the timeline's range, runs its keyframe step at
// positions between and at those limits (under the sanitizers an overflow
// in the weights is a failure).
#include "keyframe.h"
#include "pluginfile.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

std::vector<std::string> plugin_files() { return PluginFile::list(PluginFile::plugin_dir()); }

std::string test_name(const testing::TestParamInfo<std::string>& info) {
  std::string name = info.param.substr(info.param.rfind('/') + 1);
  if (name.size() > 3) name.resize(name.size() - 3);
  for (char& c : name)
    if (!isalnum((unsigned char)c)) c = '_';
  return name;
}

class KeyframeLimits : public testing::TestWithParam<std::string> {};

TEST_P(KeyframeLimits, StepRunsAtTheLimitsOfThePositionRange) {
  const int64 positions[] = {0, INT64_MIN, INT64_MIN + 1, -1, 1, INT64_MAX - 1, INT64_MAX};
  for (int64 position : positions) {
    TestHost host;
    std::string error;
    PluginClient* client = host.load(GetParam(), &error);
    ASSERT_NE(client, nullptr) << error;
    KeyFrame defaults;
    client->save_data(&defaults);
    host.add_keyframe(INT64_MIN, defaults.get_data());
    host.add_keyframe(INT64_MAX, defaults.get_data());
    host.get_server()->source_position = position;
    client->load_configuration();
    // The same text at both ends: the configuration is the default one.
    KeyFrame after;
    client->save_data(&after);
    EXPECT_STREQ(after.get_data(), defaults.get_data()) << position;
  }
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(KeyframeLimits);
INSTANTIATE_TEST_SUITE_P(Built, KeyframeLimits, testing::ValuesIn(plugin_files()), test_name);

}  // namespace
