// The project's edit list as clients see it, conversions of rectangles and
// of row pointers, and the unsized render_gui delivery.
#include "colormodels.h"
#include "edl.h"
#include "pluginclient.h"
#include "pluginserver.h"
#include "testhost.h"
#include "testsupport.h"
#include "vframe.h"

#include <gtest/gtest.h>

namespace {

const int interleaved_models[] = {BC_RGB888,     BC_RGBA8888,   BC_RGB161616, BC_RGBA16161616,
                                  BC_YUV888,     BC_YUVA8888,   BC_YUV161616, BC_YUVA16161616,
                                  BC_RGB_FLOAT,  BC_RGBA_FLOAT, BC_A8,        BC_A_FLOAT,
                                  BC_GREY8};

class Listener : public PluginVClient {
 public:
  using PluginVClient::PluginVClient;
  const char* plugin_title() override { return "Listener"; }
  PluginClientWindow* new_window() override {
    return new PluginClientWindow(this, 80, 40, 80, 40, 0);
  }
  void render_gui(void* data) override { received.push_back(data); }
  std::vector<void*> received;
};

PluginClient* new_listener(PluginServer* s) { return new Listener(s); }

}  // namespace

TEST(EDL, SessionFollowsTheProjectSettings) {
  TestHost host;
  PluginClient* client = host.create(new_listener);
  host.set_color_model(BC_YUV888);
  host.set_output_size(1920, 1080);
  EDL* edl = client->get_edl();
  ASSERT_NE(edl, nullptr);
  EXPECT_EQ(edl->session->color_model, BC_YUV888);
  EXPECT_EQ(edl->session->output_w, 1920);
  EXPECT_EQ(edl->session->output_h, 1080);
  // A later change of the project is seen at the next call.
  host.set_output_size(720, 576);
  EXPECT_EQ(client->get_edl()->session->output_h, 576);

  Listener lone(nullptr);
  EXPECT_EQ(lone.get_edl()->session->output_w, 640);
}

// The row-pointer form as plug-ins call it for a whole frame: the input's
// bytes per line and the input's width as the two row spans, rows padded
// beyond the pixels.  It must give what the frame form gives.
TEST(CModelsTransfer, RowPointerFormOverAWholeFrameMatchesTheFrameForm) {
  for (int from : interleaved_models)
    for (int to : interleaved_models) {
      SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to));
      VFrame in(7, 5, from, 7 * KT_CModels::calculate_pixelsize(from) + 40);
      fill_pattern(&in, 11);
      VFrame by_rows(7, 5, to, 0), by_frame(7, 5, to, 0);
      KT_CModels::transfer(by_rows.get_rows(), in.get_rows(), by_rows.get_y(), by_rows.get_u(),
                           by_rows.get_v(), in.get_y(), in.get_u(), in.get_v(), 0, 0, in.get_w(),
                           in.get_h(), 0, 0, by_rows.get_w(), by_rows.get_h(),
                           in.get_color_model(), by_rows.get_color_model(), 0,
                           (int)in.get_bytes_per_line(), in.get_w());
      ASSERT_EQ(KT_CModels::transfer(&by_frame, &in), 0);
      EXPECT_TRUE(by_rows.equals(&by_frame));
    }
}

TEST(VFrame, TransferOfARectangle) {
  VFrame src(6, 4, BC_RGB888);
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 6; x++) {
      unsigned char* p = src.get_row(y) + 3 * x;
      p[0] = (unsigned char)(10 * x), p[1] = (unsigned char)(10 * y), p[2] = 7;
    }
  src.get_params()->update("KEY", 3);

  // Same size: the rectangle's pixels, converted.
  VFrame crop(2, 2, BC_RGBA8888);
  ASSERT_EQ(crop.transfer_from(&src, 0, 3, 1, 2, 2), 0);
  EXPECT_EQ(crop.get_row(0)[0], 30);
  EXPECT_EQ(crop.get_row(0)[1], 10);
  EXPECT_EQ(crop.get_row(1)[4], 40);
  EXPECT_EQ(crop.get_row(1)[5], 20);
  EXPECT_EQ(crop.get_row(1)[7], 255);
  EXPECT_EQ(crop.get_params()->get("KEY", 0), 3);

  // The whole frame through the rectangle form equals the plain form.
  VFrame a(6, 4, BC_RGB_FLOAT), b(6, 4, BC_RGB_FLOAT);
  ASSERT_EQ(a.transfer_from(&src, 0, 0, 0, 6, 4), 0);
  ASSERT_EQ(b.transfer_from(&src), 0);
  EXPECT_TRUE(a.equals(&b));

  // A rectangle reaching past the frame is clipped to it.
  VFrame clipped(1, 1, BC_RGB888);
  ASSERT_EQ(clipped.transfer_from(&src, 0, 5, 3, 100, 100), 0);
  EXPECT_EQ(clipped.get_row(0)[0], 50);
  EXPECT_EQ(clipped.get_row(0)[1], 30);

  // Nothing inside: failure, the frame untouched.
  VFrame untouched(2, 2, BC_RGB888);
  EXPECT_EQ(untouched.transfer_from(&src, 0, 6, 0, 2, 2), 1);
  EXPECT_EQ(untouched.transfer_from(&src, 0, -5, 0, 5, 2), 1);
  EXPECT_EQ(untouched.transfer_from(nullptr, 0, 0, 0, 2, 2), 1);
  EXPECT_EQ(untouched.get_row(0)[0], 0);

  // A frame may take a rectangle of itself (scaled up to its whole size).
  VFrame self(6, 4, BC_RGB888);
  self.copy_from(&src);
  ASSERT_EQ(self.transfer_from(&self, 0, 4, 2, 2, 2), 0);
  EXPECT_EQ(self.get_row(0)[0], 40);
  EXPECT_EQ(self.get_row(3)[3 * 5], 50);
  EXPECT_EQ(self.get_row(3)[3 * 5 + 1], 30);

  // Planar on either side.
  VFrame planar(6, 4, BC_RGB_FLOATP), from_planar(2, 2, BC_RGB888);
  ASSERT_EQ(planar.transfer_from(&src), 0);
  ASSERT_EQ(from_planar.transfer_from(&planar, 0, 3, 1, 2, 2), 0);
  EXPECT_EQ(from_planar.get_row(1)[3], 40);
  VFrame to_planar(2, 2, BC_RGB_FLOATP);
  ASSERT_EQ(to_planar.transfer_from(&src, 0, 3, 1, 2, 2), 0);
  EXPECT_FLOAT_EQ(((float*)to_planar.get_r())[3], 40 / 255.f);
}

TEST(PluginClient, UnsizedRenderGuiPassesThePointerToAnOpenWindow) {
  TestHost host;
  auto* client = static_cast<Listener*>(host.create(new_listener));
  int data = 5;
  client->send_render_gui(&data);
  EXPECT_TRUE(client->received.empty());
  ASSERT_NE(host.open_window(), nullptr);
  client->send_render_gui(&data);
  ASSERT_EQ(client->received.size(), 1u);
  EXPECT_EQ(client->received[0], &data);
  PluginServer* server = host.get_server();
  EXPECT_EQ(server->render_gui_calls, 2);
  ASSERT_EQ(server->render_gui_pointers.size(), 2u);
  EXPECT_EQ(server->render_gui_pointers[1], &data);
  EXPECT_TRUE(server->render_gui_records.empty());
}

TEST(KT_Window, SetDoneKeepsTheResult) {
  KT_Window window("w", 0, 0, 10, 10);
  EXPECT_EQ(window.get_done_result(), -1);
  window.set_done(1);
  EXPECT_EQ(window.get_done_result(), 1);
}
