// themegen TABLE OUTDIR
//
// Draws every picture of a theme from its table into OUTDIR.  One picture a
// line ('#' starts a comment):
//
//   NAME  WIDTHxHEIGHT  TYPE  FAMILY  COLOURS
//
// TYPE is rgba8 (8 bits with alpha), rgb8 (8 bits, no alpha) or rgba16 (16
// bits with alpha).  COLOURS are comma-separated 0xRRGGBB or 0xRRGGBBAA
// values; FAMILY says how they are used:
//
//   up, hi, dn, on, onhi   a state image: a bevelled box in the first colour
//                          (hi lighter, dn darker and sunken, on and onhi
//                          sunken with a mark in the second colour)
//   face                   a shape on a transparent ground: a disc in the
//                          first colour (with a second colour, a bar across)
//   bg                     a vertical gradient from the first colour to the
//                          second
//   glyph:N                the figure N (0-9, a-f) in seven segments of the
//                          first colour on the second (transparent when
//                          absent); glyph:dash the middle segment alone,
//                          glyph:colon two dots, glyph:period one dot at the
//                          foot, glyph:space the ground alone
//
// The same table always gives the same files, byte for byte.
#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Rgba {
  double r = 0, g = 0, b = 0, a = 1;  // 0..1
};

struct Picture {
  std::string name, type, family;
  int w = 0, h = 0;
  std::vector<Rgba> colours;
  int line = 0;
};

int fail(const std::string& text) {
  fprintf(stderr, "themegen: %s\n", text.c_str());
  return 1;
}

bool parse_colour(const std::string& text, Rgba& c) {
  if (text.size() != 8 && text.size() != 10) return false;
  if (text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
  char* end = nullptr;
  const unsigned long v = strtoul(text.c_str() + 2, &end, 16);
  if (*end) return false;
  if (text.size() == 8) {
    c = {(v >> 16 & 255) / 255.0, (v >> 8 & 255) / 255.0, (v & 255) / 255.0, 1.0};
  } else {
    c = {(v >> 24 & 255) / 255.0, (v >> 16 & 255) / 255.0, (v >> 8 & 255) / 255.0,
         (v & 255) / 255.0};
  }
  return true;
}

Rgba scale(Rgba c, double k) {
  auto f = [k](double v) { return std::clamp(v * k, 0.0, 1.0); };
  return {f(c.r), f(c.g), f(c.b), c.a};
}
Rgba mix(Rgba a, Rgba b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

// The segments a to g of each figure 0-9, a-f (bit 0 = a, the top;
// clockwise; g the middle).
const int segments_of[16] = {0x3f, 0x06, 0x5b, 0x4f, 0x66, 0x6d, 0x7d, 0x07,
                             0x7f, 0x6f, 0x77, 0x7c, 0x39, 0x5e, 0x79, 0x71};

// What a glyph family names: a figure 0-15, or one of the marks below;
// -1 for none.
enum { GLYPH_DASH = 16, GLYPH_COLON, GLYPH_PERIOD, GLYPH_SPACE };
int glyph_of(const std::string& family) {
  if (family.compare(0, 6, "glyph:") != 0) return -1;
  const std::string g = family.substr(6);
  if (g == "dash") return GLYPH_DASH;
  if (g == "colon") return GLYPH_COLON;
  if (g == "period") return GLYPH_PERIOD;
  if (g == "space") return GLYPH_SPACE;
  if (g.size() != 1) return -1;
  if (g[0] >= '0' && g[0] <= '9') return g[0] - '0';
  if (g[0] >= 'a' && g[0] <= 'f') return g[0] - 'a' + 10;
  return -1;
}

void draw(const Picture& p, std::vector<Rgba>& px) {
  const int w = p.w, h = p.h;
  px.assign((size_t)w * h, Rgba{0, 0, 0, 0});
  auto at = [&](int x, int y) -> Rgba& { return px[(size_t)y * w + x]; };
  const Rgba c0 = p.colours[0];
  const Rgba c1 = p.colours.size() > 1 ? p.colours[1] : Rgba{0, 0, 0, 0};
  const std::string& f = p.family;
  if (f == "up" || f == "hi" || f == "dn" || f == "on" || f == "onhi") {
    const Rgba body = f == "hi" ? scale(c0, 1.25) : f == "dn" ? scale(c0, 0.7)
                    : f == "onhi" ? scale(c0, 1.1) : f == "on" ? scale(c0, 0.85) : c0;
    const bool sunken = f == "dn" || f == "on" || f == "onhi";
    const Rgba light = scale(body, 1.5), dark = scale(body, 0.45);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        const bool top_left = x == 0 || y == 0;
        const bool bottom_right = x == w - 1 || y == h - 1;
        Rgba c = body;
        if (top_left) c = sunken ? dark : light;
        else if (bottom_right) c = sunken ? light : dark;
        at(x, y) = c;
      }
    if (f == "on" || f == "onhi") {
      Rgba mark = p.colours.size() > 1 ? c1 : scale(c0, 1.8);
      mark.a = 1;
      const int mx = w / 3, my = h / 3;
      for (int y = my; y < h - my; y++)
        for (int x = mx; x < w - mx; x++) at(x, y) = mark;
    }
  } else if (f == "face") {
    const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0, r = std::min(w, h) * 0.35;
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        const double d = std::hypot(x - cx, y - cy);
        if (d <= r) at(x, y) = c0;
        if (p.colours.size() > 1 && std::abs(y - cy) < std::max(1.0, h / 10.0) && d <= r)
          at(x, y) = c1;
      }
  } else if (f == "bg") {
    const Rgba to = p.colours.size() > 1 ? c1 : c0;
    for (int y = 0; y < h; y++) {
      const Rgba c = mix(c0, to, h > 1 ? (double)y / (h - 1) : 0.0);
      for (int x = 0; x < w; x++) at(x, y) = c;
    }
  } else {  // glyph:N
    const int glyph = glyph_of(f);
    for (auto& c : px) c = c1;
    const int bits = glyph < 16 ? segments_of[glyph] : glyph == GLYPH_DASH ? 0x40 : 0;
    const int t = std::max(1, std::min(w, h) / 6);  // stroke
    const int l = 1, r = w - 2, top = 1, mid = h / 2, bot = h - 2;
    auto bar = [&](int x1, int y1, int x2, int y2) {
      for (int y = std::max(0, y1); y <= std::min(h - 1, y2); y++)
        for (int x = std::max(0, x1); x <= std::min(w - 1, x2); x++) at(x, y) = c0;
    };
    const int dot_x = (w - t) / 2;
    if (glyph == GLYPH_COLON) {
      bar(dot_x, (top + mid) / 2 - t / 2, dot_x + t - 1, (top + mid) / 2 - t / 2 + t - 1);
      bar(dot_x, (mid + bot) / 2 - t / 2, dot_x + t - 1, (mid + bot) / 2 - t / 2 + t - 1);
    }
    if (glyph == GLYPH_PERIOD) bar(dot_x, bot - t + 1, dot_x + t - 1, bot);
    if (bits & 1) bar(l, top, r, top + t - 1);
    if (bits & 2) bar(r - t + 1, top, r, mid);
    if (bits & 4) bar(r - t + 1, mid, r, bot);
    if (bits & 8) bar(l, bot - t + 1, r, bot);
    if (bits & 16) bar(l, mid, l + t - 1, bot);
    if (bits & 32) bar(l, top, l + t - 1, mid);
    if (bits & 64) bar(l, mid - t / 2, r, mid - t / 2 + t - 1);
  }
}

// Writes the rows as PNG; false when libpng fails.  Only plain values live
// here across the calls that may jump.
bool encode(FILE* file, int w, int h, int depth, bool alpha, const unsigned char* rows,
            size_t row_bytes) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_compression_level(png, 9);
  png_set_IHDR(png, info, w, h, depth, alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < h; y++) png_write_row(png, (png_const_bytep)(rows + y * row_bytes));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

int write_picture(const Picture& p, const std::string& path) {
  std::vector<Rgba> px;
  draw(p, px);
  const bool alpha = p.type != "rgb8";
  const int depth = p.type == "rgba16" ? 16 : 8;
  const int channels = alpha ? 4 : 3;
  const size_t row_bytes = (size_t)p.w * channels * depth / 8;
  std::vector<unsigned char> rows((size_t)p.h * row_bytes);
  for (int y = 0; y < p.h; y++)
    for (int x = 0; x < p.w; x++) {
      const Rgba& c = px[(size_t)y * p.w + x];
      const double v[4] = {c.r, c.g, c.b, c.a};
      unsigned char* out = rows.data() + y * row_bytes + (size_t)x * channels * depth / 8;
      for (int i = 0; i < channels; i++) {
        if (depth == 8) {
          out[i] = (unsigned char)std::lround(std::clamp(v[i], 0.0, 1.0) * 255);
        } else {
          const unsigned s = (unsigned)std::lround(std::clamp(v[i], 0.0, 1.0) * 65535);
          out[2 * i] = (unsigned char)(s >> 8), out[2 * i + 1] = (unsigned char)(s & 255);
        }
      }
    }
  FILE* file = fopen(path.c_str(), "wb");
  if (!file) return fail("cannot write " + path + ": " + strerror(errno));
  const bool encoded = encode(file, p.w, p.h, depth, alpha, rows.data(), row_bytes);
  if (!encoded) {
    fclose(file);
    return fail("cannot encode " + path);
  }
  if (fclose(file) != 0) return fail("cannot write " + path);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: themegen TABLE OUTDIR");
  std::ifstream in(argv[1]);
  if (!in) return fail(std::string("cannot read ") + argv[1]);
  const std::string outdir = argv[2];
  std::vector<Picture> pictures;
  std::string text;
  int line = 0;
  while (std::getline(in, text)) {
    line++;
    const size_t hash = text.find('#');
    if (hash != std::string::npos) text.resize(hash);
    std::istringstream fields(text);
    Picture p;
    std::string size, colours;
    if (!(fields >> p.name)) continue;
    p.line = line;
    const std::string where = std::string(argv[1]) + ":" + std::to_string(line) + ": ";
    if (!(fields >> size >> p.type >> p.family >> colours))
      return fail(where + "expected NAME WIDTHxHEIGHT TYPE FAMILY COLOURS");
    std::string extra;
    if (fields >> extra) return fail(where + "unexpected \"" + extra + "\"");
    if (p.name.find('/') != std::string::npos || p.name.size() < 5 ||
        p.name.compare(p.name.size() - 4, 4, ".png") != 0)
      return fail(where + "\"" + p.name + "\" is no plain .png file name");
    if (sscanf(size.c_str(), "%dx%d", &p.w, &p.h) != 2 || p.w < 1 || p.h < 1 || p.w > 4096 ||
        p.h > 4096)
      return fail(where + "bad size \"" + size + "\"");
    if (p.type != "rgba8" && p.type != "rgb8" && p.type != "rgba16")
      return fail(where + "bad type \"" + p.type + "\"");
    const std::string& f = p.family;
    const bool glyph = glyph_of(f) >= 0;
    if (!glyph && f != "up" && f != "hi" && f != "dn" && f != "on" && f != "onhi" && f != "face" &&
        f != "bg")
      return fail(where + "bad family \"" + f + "\"");
    std::istringstream list(colours);
    for (std::string c; std::getline(list, c, ',');) {
      Rgba v;
      if (!parse_colour(c, v)) return fail(where + "bad colour \"" + c + "\"");
      p.colours.push_back(v);
    }
    if (p.colours.empty()) return fail(where + "no colour");
    for (const auto& q : pictures)
      if (q.name == p.name) return fail(where + "\"" + p.name + "\" twice");
    pictures.push_back(std::move(p));
  }
  for (const auto& p : pictures)
    if (write_picture(p, outdir + "/" + p.name)) return 1;
  return 0;
}
