/*
 * Rebuilds the pixels of a frame from their own components: for each output channel a code picks
 * an input component, zero or the maximum. The four codes sit in the client's configuration, which
 * is filled from keyframe tags, menu choices or named parameters. For a frame, the configuration
 * is loaded first, the picture is read into the frame, and map_rows then turns the codes into a
 * source table and a constant table that the shuffle applies in place. A code outside 0..5 is
 * kept, shown and saved as it stands, and counts as zero only when pixels are mapped.
 */
#include "channelmap.h"

#include "bytetables.h"
#include "colormodels.h"
#include "filexml.h"
#include "keyframe.h"
#include "language.h"
#include "vframe.h"

#include <cstdio>
#include <cstring>

// -- configuration ---------------------------------------------------------------

SwapConfig::SwapConfig() { reset_Config(); }

void SwapConfig::reset_Config() {
  red = SWAP_RED;
  green = SWAP_GREEN;
  blue = SWAP_BLUE;
  alpha = SWAP_ALPHA;
}

void SwapConfig::copy_from(SwapConfig& that) {
  red = that.red;
  green = that.green;
  blue = that.blue;
  alpha = that.alpha;
}

// Compares the raw codes, not their effect: 7 and 4 both map to zero, yet they count as different.
int SwapConfig::equivalent(SwapConfig& that) {
  return red == that.red && green == that.green && blue == that.blue && alpha == that.alpha;
}

// -- client ---------------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new SwapMain(server); }

SwapMain::SwapMain(PluginServer* server) : PluginVClient(server) { reset(); }

// The scratch frame is the host's.
SwapMain::~SwapMain() {}

// Clears only the pointer. The configuration has already set itself to the identity in its own
// constructor.
void SwapMain::reset() { temp = nullptr; }

int SwapMain::is_realtime() { return 1; }

int SwapMain::is_synthesis() { return 1; }

const char* SwapMain::plugin_title() { return "Swap channels"; }

PluginClientWindow* SwapMain::new_window() { return new SwapWindow(this); }

// The mapping of the keyframe at or before the position holds until the next
// keyframe.
int SwapMain::load_configuration() {
  read_data(get_prev_keyframe(get_source_position(), 1));
  return 1;
}

// The configuration is loaded even when no window is open. The lock is taken only around the menu
// writes.
void SwapMain::update_gui() {
  load_configuration();
  if (!thread || !thread->window) return;
  thread->window->lock_window("SwapMain::update_gui");
  refresh_legacy_gui();
  thread->window->unlock_window();
}

void SwapMain::refresh_legacy_gui() {
  // The test is repeated here because set_param calls this method directly, with or without an
  // open window. The lock is left to the caller.
  if (!thread || !thread->window) return;
  SwapWindow* window = static_cast<SwapWindow*>(thread->window);
  window->red_menu->set_text(output_to_text(config.red));
  window->green_menu->set_text(output_to_text(config.green));
  window->blue_menu->set_text(output_to_text(config.blue));
  window->alpha_menu->set_text(output_to_text(config.alpha));
}

// Stores the codes as plain numbers, so keyframes do not depend on the language, but renumbering
// the enum would change the meaning of saved ones. The identity gives <CHANNELMAP RED="0"
// GREEN="1" BLUE="2" ALPHA="3"></CHANNELMAP> and a newline.
void SwapMain::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("CHANNELMAP");
  output.tag.set_property("RED", config.red);
  output.tag.set_property("GREEN", config.green);
  output.tag.set_property("BLUE", config.blue);
  output.tag.set_property("ALPHA", config.alpha);
  output.append_tag();
  output.tag.set_title("/CHANNELMAP");
  output.append_tag();
  output.append_newline();
  output.terminate_string();
}

void SwapMain::read_data(KeyFrame* keyframe) {
  if (!keyframe) return;
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  // Runs through all the tags, so if CHANNELMAP occurs twice the later one wins.
  while (!input.read_tag()) {
    if (!input.tag.title_is("CHANNELMAP")) continue;
    // The present value is handed in as the default, so a property absent from the tag keeps what
    // the configuration held before. No range is checked here; map_rows deals with strange codes.
    config.red = input.tag.get_property("RED", config.red);
    config.green = input.tag.get_property("GREEN", config.green);
    config.blue = input.tag.get_property("BLUE", config.blue);
    config.alpha = input.tag.get_property("ALPHA", config.alpha);
  }
}

// The names stay those of RGB whatever the project's channel naming, unlike the labels made by
// channelmap_output.
const char* SwapMain::output_to_text(int code) {
  switch (code) {
    case SWAP_RED: return _("Red");
    case SWAP_GREEN: return _("Green");
    case SWAP_BLUE: return _("Blue");
    case SWAP_ALPHA: return _("Alpha");
    case SWAP_NONE: return "0%";
    case SWAP_MAX: return "100%";
  }
  return "";
}

// Compares with the same translated texts the menu items were built from, so a chosen item finds
// its code in any language. Should two translations be alike, the lower code wins.
int SwapMain::text_to_output(const char* text) {
  for (int code = SWAP_RED; code <= SWAP_MAX; code++)
    if (!strcmp(text, output_to_text(code))) return code;
  return SWAP_RED;
}

// -- parameter surface -------------------------------------------------------------------

static const char* const option_keys[] = {"red", "green", "blue", "alpha", "none", "max"};

const char* channelmap_gettext(const char* text) { return nrv_gettext(text); }

// A code without a key is written as its number, so 7 becomes "7" and the caller can still see
// what is set. Sixteen bytes hold any 32-bit int with its sign.
static std::string option_key(int code) {
  if (code >= SWAP_RED && code <= SWAP_MAX) return option_keys[code];
  char text[16];
  snprintf(text, sizeof(text), "%d", code);
  return text;
}

// The options stand in code order and the labels run parallel to them, so a position in either
// list is the code itself. set_param relies on the same order.
PluginParamDesc channelmap_output(const char* name, int channel, int value, int default_value,
                                  int naming, plugin_translator_t translator) {
  if (!translator) translator = plugin_param_no_translation;
  PluginParamDesc desc;
  desc.name = name;
  desc.label = std::string("-> ") + plugin_channel_label(channel, naming, translator);
  desc.type = "enum";
  desc.value = option_key(value);
  desc.default_value = option_key(default_value);
  desc.min = desc.max = 0;
  desc.has_range = false;
  desc.options.assign(option_keys, option_keys + 6);
  for (int c = 0; c < 4; c++) desc.option_labels.push_back(plugin_channel_label(c, naming, translator));
  desc.option_labels.push_back("0%");
  desc.option_labels.push_back("100%");
  return desc;
}

PluginParamSet channelmap_describe(int red, int green, int blue, int alpha, int naming,
                                   plugin_translator_t translator) {
  if (!translator) translator = plugin_param_no_translation;
  PluginParamSet set;
  set.params.push_back(channelmap_output("red", 0, red, SWAP_RED, naming, translator));
  set.params.push_back(channelmap_output("green", 1, green, SWAP_GREEN, naming, translator));
  set.params.push_back(channelmap_output("blue", 2, blue, SWAP_BLUE, naming, translator));
  set.params.push_back(channelmap_output("alpha", 3, alpha, SWAP_ALPHA, naming, translator));
  // The controls are made once the parameters are complete, because each takes over its
  // parameter's name and finished label.
  for (const PluginParamDesc& param : set.params) {
    PluginControlDesc choice("choice", param.label, translator("Swap channels"));
    choice.params.push_back(param.name);
    set.controls.push_back(choice);
  }
  // "reset" is not among the described parameters; it is a name that set_param knows, so there are
  // five controls for four parameters.
  PluginControlDesc reset("action", translator("Reset"), "");
  reset.params.push_back("reset");
  set.controls.push_back(reset);
  return set;
}

int SwapMain::describe_params(PluginParamSet& set) {
  set = channelmap_describe(config.red, config.green, config.blue, config.alpha, channel_naming(),
                            channelmap_gettext);
  return 1;
}

int SwapMain::set_param(const std::string& name, const std::string& value, std::string& error) {
  // Stays null only on the two branches that return, so it points at a code by the time it is
  // written through.
  int* field = nullptr;
  if (name == "red") field = &config.red;
  else if (name == "green") field = &config.green;
  else if (name == "blue") field = &config.blue;
  else if (name == "alpha") field = &config.alpha;
  else if (name == "reset") {
    config.reset_Config();
    refresh_legacy_gui();
    return 0;
  } else {
    error = plugin_param_no_such(name);
    return -1;
  }
  const std::vector<std::string> options(option_keys, option_keys + 6);
  int code = plugin_param_enum_value(name, value, options, error);
  // The position in the option list is the code. A refused value leaves here before the field is
  // written, so the old code stays.
  if (code < 0) return -1;
  *field = code;
  refresh_legacy_gui();
  return 0;
}

// -- frame step ---------------------------------------------------------------------------

namespace {

template <class M>
void map_rows(VFrame* input, VFrame* output, const SwapConfig& config) {
  using T = typename M::type;
  constexpr int N = M::components;
  // The codes made ready once: unknown codes are zero, and alpha of a model
  // without alpha is the maximum.
  const int codes[4] = {config.red, config.green, config.blue, config.alpha};
  // The component to copy for each channel, or -1 where the constant is to be used.
  int source[4];
  T constant[4];
  // Stops at the model's component count, so a three-component model does not look at the fourth
  // code.
  for (int c = 0; c < N; c++) {
    int s = codes[c];
    // Must come first: a negative code would otherwise pass the test against N below and be taken
    // for a component.
    if (s < SWAP_RED || s > SWAP_MAX) s = SWAP_NONE;
    // Must come before the source is chosen. In RGB888 the codes 3, 1, 2 give the sources -1, 1, 2
    // and the constant 255 for red; without this line red would become 0.
    if (!M::has_alpha && s == SWAP_ALPHA) s = SWAP_MAX;
    source[c] = s < N ? s : -1;
    // Zero for the two chroma channels of a YUV model is the offset that means no colour, so 4, 4,
    // 4 in YUV888 gives 0, 128, 128, which is black. The maximum has no such exception.
    if (s == SWAP_MAX) constant[c] = (T)M::max;
    else constant[c] = (T)(M::is_yuv && (c == 1 || c == 2) ? M::chroma_offset : 0);
  }
  const int w = input->get_w(), h = input->get_h();
  // Rows that follow each other without a gap (as 1920 pixels of every
  // model do) go as one run of pixels: the shuffle makes its permutes ready
  // once for the frame instead of once for every row.
  if (input->rows_unbroken() && output->rows_unbroken()) {
    // The width is cast before the multiplication, so the product is formed as a long and not as
    // an int.
    shuffle_pixel_components(input->get_row(0), output->get_row(0), (long)w * h, N, sizeof(T), source, constant);
    return;
  }
  for (int y = 0; y < h; y++)
    shuffle_pixel_components(input->get_row(y), output->get_row(y), w, N, sizeof(T), source, constant);
}

}  // namespace

// A different model or a smaller output is refused before a pixel is touched.
int channelmap_process(VFrame* input, VFrame* output, const SwapConfig& config) {
  if (output->get_color_model() != input->get_color_model() || output->get_w() < input->get_w() ||
      output->get_h() < input->get_h())
    return 1;
  // The lambda receives an object whose type describes the model, so map_rows is built once per
  // model with its component count and type fixed. A false result means the model is not in the
  // set.
  bool mapped = cmodel_dispatch<ModelSet::Rgb8Yuv8Float>(
      input->get_color_model(),
      [&](auto pixel_model) { map_rows<decltype(pixel_model)>(input, output, config); });
  return mapped ? 0 : 1;
}

int SwapMain::process_buffer(VFrame* frame, int64 start_position, double frame_rate) {
  load_configuration();
  read_frame(frame, 0, start_position, frame_rate, get_use_opengl());
  if (get_use_opengl()) {
    run_opengl();
    return 0;
  }
  // The host's scratch frame stays at hand as before, but the map needs
  // none: the shuffle rearranges each pixel where it lies, so the frame is
  // read and written once instead of mapped into the scratch and copied
  // back, with the same pixels and the frame's parameters untouched.
  temp = new_temp(frame->get_w(), frame->get_h(), frame->get_color_model());
  // The frame is both input and output, so the model and size tests hold. A model without a
  // mapping, such as 16-bit RGB, stays as it was read.
  channelmap_process(frame, frame, config);
  return 0;
}

// The picture is left as it was read.
int SwapMain::handle_opengl() { return 0; }

// -- window -------------------------------------------------------------------------------------

SwapWindow::SwapWindow(SwapMain* client)
    : PluginClientWindow(client, kt_xs(250), kt_ys(200), kt_xs(250), kt_ys(200), 0),
      client(client) {}

int SwapWindow::create_objects() {
  const int x = kt_xs(10);
  int y = kt_ys(10);
  add_subwindow(new KT_Title(x, y, _("Swap channels"), MEDIUMFONT, -1));
  SwapConfig& config = client->config;
  // The menus keep these addresses and write through them, so the client's configuration has to
  // stay where it is while the window lives.
  int* fields[] = {&config.red, &config.green, &config.blue, &config.alpha};
  SwapMenu** menus[] = {&red_menu, &green_menu, &blue_menu, &alpha_menu};
  const char* titles[] = {_("-> Red"), _("-> Green"), _("-> Blue"), _("-> Alpha")};
  for (int i = 0; i < 4; i++) {
    // At a scale of one the menus stand at 40, 70, 100 and 130, and the reset button at 170 in a
    // window 200 high.
    y += kt_ys(30);
    SwapMenu* menu = add_subwindow(new SwapMenu(client, fields[i], x, y));
    menu->create_objects();
    *menus[i] = menu;
    add_subwindow(new KT_Title(x + kt_xs(160), y + kt_ys(5), titles[i], MEDIUMFONT, -1));
  }
  reset = add_subwindow(new SwapReset(client, this, x, y + kt_ys(40)));
  show_window(1);
  flush();
  return 0;
}

SwapMenu::SwapMenu(SwapMain* client, int* output, int x, int y)
    : KT_PopupMenu(x, y, kt_xs(150), client->output_to_text(*output), 1, nullptr, -1),
      client(client),
      output(output) {}

int SwapMenu::create_objects() {
  for (int code = SWAP_RED; code <= SWAP_MAX; code++)
    add_item(new SwapItem(this, client->output_to_text(code)));
  return 0;
}

int SwapMenu::handle_event() {
  client->send_configure_change();
  return 1;
}

SwapItem::SwapItem(SwapMenu* menu, const char* text) : KT_MenuItem(text, "", 0), menu(menu) {}

// The code is stored before the menu sends the change; the other way round, the old code would be
// sent.
int SwapItem::handle_event() {
  menu->set_text(get_text());
  *menu->output = menu->client->text_to_output(get_text());
  menu->handle_event();
  return 1;
}

SwapReset::SwapReset(SwapMain* client, SwapWindow* window, int x, int y)
    : KT_GenericButton(x, y, _("Reset"), nullptr, -1), client(client), window(window) {}

// The change is sent before update_gui, which loads the configuration from the keyframe again and
// would otherwise bring back the codes from before the reset.
int SwapReset::handle_event() {
  client->config.reset_Config();
  client->send_configure_change();
  client->update_gui();
  return 1;
}
