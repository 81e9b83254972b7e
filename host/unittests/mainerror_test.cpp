// The error box: recorded for tests, one line on standard error in nrvhost.
#include "mainerror.h"
#include "pluginclient.h"
#include "testhost.h"

#include <gtest/gtest.h>

TEST(MainError, RecordsAndPrintsOneLine) {
  MainError::clear();
  // Switches off only the printing; the message is still recorded, which is why two are counted
  // below.
  MainError::print = false;
  testing::internal::CaptureStderr();
  MainError::show_error("where:\nwhat went wrong\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  MainError::print = true;
  testing::internal::CaptureStderr();
  MainError::show_error("where:\nwhat went wrong\n");
  // The inner line break becomes a space and the final one stays, giving a single line.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "where: what went wrong\n");
  // This setting and the message list are static and outlast the test, so both are put back for
  // whatever runs next.
  MainError::print = false;
  const auto messages = MainError::messages();
  ASSERT_EQ(messages.size(), 2u);
  // The record keeps the text as given, line breaks included.
  EXPECT_EQ(messages[1], "where:\nwhat went wrong\n");
  MainError::clear();
  EXPECT_TRUE(MainError::messages().empty());
}

namespace {
// Adds only the inherited constructors, so the getters tested are those of PluginVClient.
class Probe : public PluginVClient {
 public:
  using PluginVClient::PluginVClient;
};
PluginClient* make_probe(PluginServer* server) { return new Probe(server); }
}  // namespace

TEST(PluginVClient, DirectionAndSourcePathFromTheHost) {
  TestHost host;
  auto* client = static_cast<Probe*>(host.create(make_probe));
  EXPECT_EQ(client->get_direction(), 0);
  EXPECT_EQ(client->get_source_path(), nullptr);
  // Set after the client was created, so the getters must follow the host's later changes.
  host.set_direction(1);
  host.set_source_path("/media/clip.mov");
  host.set_source_start(5);
  host.set_total_len(20);
  EXPECT_EQ(client->get_direction(), 1);
  EXPECT_STREQ(client->get_source_path(), "/media/clip.mov");
  EXPECT_EQ(client->get_source_start(), 5);
  EXPECT_EQ(client->get_total_len(), 20);
}
