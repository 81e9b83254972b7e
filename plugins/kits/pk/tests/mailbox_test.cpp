// The analysis mailbox between a render side and its panel, with a plain
// receiver on the off-screen platform: one queued delivery per mailbox
// carrying the newest record, at once on the GUI thread, nothing for a
// receiver that went; and the panel memory per identifier.
#include "mailbox.h"

#include "qtapplication.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

struct Record {
  int value = 0;
};

class Receiver : public QWidget {
 public:
  void take_analysis(std::unique_ptr<Record> record) { taken.push_back(record->value); }
  std::vector<int> taken;
};

using Box = pk::Mailbox<Record>;

class MailboxTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { QtApplication::start(); }
  std::shared_ptr<Box> box = std::make_shared<Box>();
};

TEST_F(MailboxTest, PostsFromAnotherThreadGiveOneDeliveryWithTheNewest) {
  Receiver receiver;
  QPointer<Receiver> guard(&receiver);
  std::thread([&] {
    for (int v : {1, 2, 3}) Box::post(box, guard, [v](Record& r) { r.value = v; });
  }).join();
  EXPECT_TRUE(receiver.taken.empty());
  QtApplication::process_events();
  EXPECT_EQ(receiver.taken, std::vector<int>{3});
  EXPECT_FALSE(box->posted);
  EXPECT_FALSE(box->pending);
}

TEST_F(MailboxTest, APostOnTheGuiThreadDeliversBeforeItReturns) {
  Receiver receiver;
  QPointer<Receiver> guard(&receiver);
  Box::post(box, guard, [](Record& r) { r.value = 7; });
  EXPECT_EQ(receiver.taken, std::vector<int>{7});
  Box::post(box, guard, [](Record& r) { r.value = 8; });
  EXPECT_EQ(receiver.taken, (std::vector<int>{7, 8}));
}

TEST_F(MailboxTest, AReceiverGoneBeforeTheDeliveryTakesNothingAndTheBoxStaysUsable) {
  auto receiver = std::make_unique<Receiver>();
  QPointer<Receiver> guard(receiver.get());
  std::thread([&] { Box::post(box, guard, [](Record& r) { r.value = 1; }); }).join();
  receiver.reset();
  QtApplication::process_events();  // the record is freed unread
  EXPECT_FALSE(box->pending);
  EXPECT_FALSE(box->posted);
  bool filled = false;
  Box::post(box, guard, [&](Record&) { filled = true; });  // no receiver: not even filled
  EXPECT_FALSE(filled);
  Receiver next;
  Box::post(box, QPointer<Receiver>(&next), [](Record& r) { r.value = 5; });
  EXPECT_EQ(next.taken, std::vector<int>{5});
}

TEST(PanelMemory, OneRecordPerIdentifierMadeOnce) {
  struct Seen {
    int made_with = 0;
  };
  int makes = 0;
  auto make = [&] {
    makes++;
    return Seen{makes};
  };
  pk::panel_memory<Seen>(4, make).made_with = 40;
  EXPECT_EQ(pk::panel_memory<Seen>(4, make).made_with, 40);
  EXPECT_EQ(pk::panel_memory<Seen>(5, make).made_with, 2);
  EXPECT_EQ(makes, 2);
}

}  // namespace
