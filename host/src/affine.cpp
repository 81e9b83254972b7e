// The affine compositing engine (affine.h).
#include "affine.h"

#include "colormodels.h"
#include "loadbalance.h"
#include "vframe.h"

#include <algorithm>
#include <cmath>

namespace {

typedef void (*AffineKernel)(const AffineEngine* e, int row1, int row2);

enum class Filter { nearest, linear, cubic };
// How an output pixel centre becomes an input point: through the matrix m,
// or through the bilinear map of the quadrilateral q (forward: its root in
// the unit square, reverse: its value).
enum class Map { matrix, bilinear_forward, bilinear_reverse };

// Catmull-Rom weights of the taps at -1, 0, 1, 2 for a point t in [0, 1).
inline void cubic_weights(float t, float* w) {
  w[0] = ((-t + 2) * t - 1) * t / 2;
  w[1] = ((3 * t - 5) * t * t + 2) / 2;
  w[2] = ((-3 * t + 4) * t + 1) * t / 2;
  w[3] = (t - 1) * t * t / 2;
}

// The (u, v) in the unit square where the bilinear map of a (origin a,
// edges e and f, twist g) reaches the point (px, py); false when none does.
inline bool bilinear_root(const double* q, double px, double py, double& u, double& v) {
  const double ax = q[0], ay = q[1];
  const double ex = q[2] - ax, ey = q[3] - ay;
  const double fx = q[6] - ax, fy = q[7] - ay;
  const double gx = ax - q[2] + q[4] - q[6], gy = ay - q[3] + q[5] - q[7];
  const double hx = px - ax, hy = py - ay;
  auto cross = [](double a, double b, double c, double d) { return a * d - b * c; };
  const double k2 = cross(gx, gy, fx, fy);
  const double k1 = cross(ex, ey, fx, fy) + cross(hx, hy, gx, gy);
  const double k0 = cross(hx, hy, ex, ey);
  double roots[2];
  int n = 0;
  const double scale = std::fabs(k1) + std::fabs(k0) + 1e-300;
  if (std::fabs(k2) <= 1e-12 * scale) {
    if (k1 == 0) return false;
    roots[n++] = -k0 / k1;
  } else {
    const double disc = k1 * k1 - 4 * k0 * k2;
    if (!(disc >= 0)) return false;
    const double r = std::sqrt(disc);
    // The stable pair of roots of k2 v² + k1 v + k0.
    const double t = -0.5 * (k1 + (k1 >= 0 ? r : -r));
    roots[n++] = t / k2;
    if (t != 0) roots[n++] = k0 / t;
  }
  const double eps = 1e-9;
  for (int i = 0; i < n; i++) {
    const double rv = roots[i];
    if (!(rv >= -eps && rv <= 1 + eps)) continue;
    const double dx = ex + rv * gx, dy = ey + rv * gy;
    double ru;
    if (std::fabs(dx) >= std::fabs(dy)) {
      if (dx == 0) continue;
      ru = (hx - rv * fx) / dx;
    } else {
      ru = (hy - rv * fy) / dy;
    }
    if (!(ru >= -eps && ru <= 1 + eps)) continue;
    u = std::clamp(ru, 0.0, 1.0);
    v = std::clamp(rv, 0.0, 1.0);
    return true;
  }
  return false;
}

// One band of output rows: every pixel of the out viewport takes the input at
// its mapped centre, through the filter, taps held inside the in viewport.
template <class M, Filter F, Map K>
void affine_rows(const AffineEngine* e, int row1, int row2) {
  using T = typename M::type;
  constexpr int N = M::components;
  const double* m = e->m;
  const double* q = e->q;
  const bool projective = m[6] != 0 || m[7] != 0 || m[8] != 1;
  const int ix1 = e->in_x1, ix2 = e->in_x2, iy1 = e->in_y1, iy2 = e->in_y2;
  const double s = e->out_scale, uw_ = e->unit_w, uh_ = e->unit_h;
  const double ux_ = e->unit_x, uy_ = e->unit_y;
  unsigned char* const* in_rows = e->input->get_rows();
  for (int y = row1; y < row2; y++) {
    T* out = (T*)e->output->get_row(y);
    const double py = y + 0.5;
    // The row's first source point, then one step along the row per pixel
    // (each row starts afresh, so bands never change the result).
    const double px0 = e->out_x1 + 0.5;
    double ux = m[0] * px0 + m[1] * py + m[2];
    double uy = m[3] * px0 + m[4] * py + m[5];
    double uw = m[6] * px0 + m[7] * py + m[8];
    for (int x = e->out_x1; x < e->out_x2; x++, ux += m[0], uy += m[3], uw += m[6]) {
      double sx = ux, sy = uy;
      if constexpr (K == Map::matrix) {
        if (projective) {
          if (!(uw > 1e-12)) continue;
          sx /= uw;
          sy /= uw;
        }
      } else if constexpr (K == Map::bilinear_forward) {
        double u, v;
        if (!bilinear_root(q, (x + 0.5) * s, py * s, u, v)) continue;
        sx = ux_ + u * uw_;
        sy = uy_ + v * uh_;
      } else {
        const double u = ((x + 0.5) * s - ux_) / uw_, v = (py * s - uy_) / uh_;
        sx = (1 - u) * (1 - v) * q[0] + u * (1 - v) * q[2] + u * v * q[4] + (1 - u) * v * q[6];
        sy = (1 - u) * (1 - v) * q[1] + u * (1 - v) * q[3] + u * v * q[5] + (1 - u) * v * q[7];
      }
      // Also refuses a source that is no number.
      if (!(sx >= ix1 && sx < ix2 && sy >= iy1 && sy < iy2)) continue;
      T* d = out + x * N;
      if constexpr (F == Filter::nearest) {
        const int x0 = std::min((int)sx, ix2 - 1), y0 = std::min((int)sy, iy2 - 1);
        const T* p = (const T*)in_rows[y0] + x0 * N;
        for (int c = 0; c < N; c++) d[c] = p[c];
        continue;
      }
      sx -= 0.5;
      sy -= 0.5;
      const double fx0 = std::floor(sx), fy0 = std::floor(sy);
      const float fx = (float)(sx - fx0), fy = (float)(sy - fy0);
      const int x0 = (int)fx0, y0 = (int)fy0;
      float v[N];
      if constexpr (F == Filter::linear) {
        const int xa = std::max(x0, ix1), xb = std::min(x0 + 1, ix2 - 1);
        const int ya = std::max(y0, iy1), yb = std::min(y0 + 1, iy2 - 1);
        const T* ra = (const T*)in_rows[ya];
        const T* rb = (const T*)in_rows[yb];
        const T* p00 = ra + xa * N;
        const T* p01 = ra + xb * N;
        const T* p10 = rb + xa * N;
        const T* p11 = rb + xb * N;
        for (int c = 0; c < N; c++) {
          const float top = (float)p00[c] * (1 - fx) + (float)p01[c] * fx;
          const float bottom = (float)p10[c] * (1 - fx) + (float)p11[c] * fx;
          v[c] = top * (1 - fy) + bottom * fy;
        }
      } else {
        float wx[4], wy[4];
        cubic_weights(fx, wx);
        cubic_weights(fy, wy);
        int cols[4];
        for (int i = 0; i < 4; i++) cols[i] = std::clamp(x0 - 1 + i, ix1, ix2 - 1) * N;
        for (int c = 0; c < N; c++) v[c] = 0;
        for (int j = 0; j < 4; j++) {
          const T* r = (const T*)in_rows[std::clamp(y0 - 1 + j, iy1, iy2 - 1)];
          for (int c = 0; c < N; c++) {
            const float h = (float)r[cols[0] + c] * wx[0] + (float)r[cols[1] + c] * wx[1] +
                            (float)r[cols[2] + c] * wx[2] + (float)r[cols[3] + c] * wx[3];
            v[c] += h * wy[j];
          }
        }
      }
      for (int c = 0; c < N; c++) {
        if constexpr (M::is_float) {
          d[c] = v[c];
        } else {
          const float r = v[c] + 0.5f;
          d[c] = (T)(r <= 0 ? 0 : r >= (float)M::max ? M::max : (int)r);
        }
      }
    }
  }
}

template <class M, Map K>
AffineKernel kernel_for(int interpolation) {
  switch (interpolation) {
    case AffineEngine::NEAREST:
      return &affine_rows<M, Filter::nearest, K>;
    case AffineEngine::CUBIC:
      return &affine_rows<M, Filter::cubic, K>;
    default:
      return &affine_rows<M, Filter::linear, K>;
  }
}

class AffinePackage : public LoadPackage {
 public:
  int row1 = 0, row2 = 0;
};

}  // namespace

class AffineServer : public LoadServer {
 public:
  AffineServer(AffineEngine* engine, int clients, int packages)
      : LoadServer(clients, packages), engine(engine) {}
  void init_packages() override {
    const int n = get_total_packages();
    const int h = engine->out_y2 - engine->out_y1;
    for (int i = 0; i < n; i++) {
      auto* p = static_cast<AffinePackage*>(get_package(i));
      const RowBand band = row_band(h, i, n);
      p->row1 = engine->out_y1 + band.row1;
      p->row2 = engine->out_y1 + band.row2;
    }
  }
  LoadClient* new_client() override;
  LoadPackage* new_package() override { return new AffinePackage; }
  AffineEngine* engine;
  AffineKernel kernel = nullptr;
};

namespace {
class AffineUnit : public LoadClient {
 public:
  explicit AffineUnit(AffineServer* server) : LoadClient(server), server(server) {}
  void process_package(LoadPackage* package) override {
    auto* p = static_cast<AffinePackage*>(package);
    server->kernel(server->engine, p->row1, p->row2);
  }
  AffineServer* server;
};
}  // namespace

LoadClient* AffineServer::new_client() { return new AffineUnit(this); }

AffineEngine::AffineEngine(int total_clients, int total_packages)
    : total_clients(std::max(1, total_clients)), total_packages(std::max(1, total_packages)) {}

AffineEngine::~AffineEngine() {
  delete server;
  delete self_copy;
}

void AffineEngine::set_in_viewport(int x, int y, int w, int h) {
  in_view_set = true;
  in_view[0] = x, in_view[1] = y, in_view[2] = w, in_view[3] = h;
}
void AffineEngine::set_out_viewport(int x, int y, int w, int h) {
  out_view_set = true;
  out_view[0] = x, out_view[1] = y, out_view[2] = w, out_view[3] = h;
}
void AffineEngine::set_viewport(int x, int y, int w, int h) {
  set_in_viewport(x, y, w, h);
  set_out_viewport(x, y, w, h);
}
void AffineEngine::unset_viewport() { in_view_set = out_view_set = false; }
void AffineEngine::set_in_pivot(float x, float y) {
  in_pivot_set = true;
  in_pivot[0] = x, in_pivot[1] = y;
}
void AffineEngine::set_out_pivot(float x, float y) {
  out_pivot_set = true;
  out_pivot[0] = x, out_pivot[1] = y;
}
void AffineEngine::set_pivot(float x, float y) {
  set_in_pivot(x, y);
  set_out_pivot(x, y);
}
void AffineEngine::unset_pivot() { in_pivot_set = out_pivot_set = false; }

namespace {
// A viewport held inside a frame: x1, y1, x2, y2 (x2, y2 exclusive).
void hold_view(bool set, const int* view, const VFrame* frame, int& x1, int& y1, int& x2, int& y2) {
  const long long w = frame->get_w(), h = frame->get_h();
  long long a = 0, b = 0, c = w, d = h;
  if (set) {
    a = view[0], b = view[1];
    c = a + (view[2] > 0 ? view[2] : 0);
    d = b + (view[3] > 0 ? view[3] : 0);
  }
  x1 = (int)std::clamp(a, 0LL, w), x2 = (int)std::clamp(c, 0LL, w);
  y1 = (int)std::clamp(b, 0LL, h), y2 = (int)std::clamp(d, 0LL, h);
  if (x2 < x1) x2 = x1;
  if (y2 < y1) y2 = y1;
}

// Sine and cosine of an angle in degrees, exact at multiples of 90.
void exact_sincos(double degrees, double& s, double& c) {
  double r = std::fmod(degrees, 360.0);
  if (r < 0) r += 360.0;
  if (r == 0) s = 0, c = 1;
  else if (r == 90) s = 1, c = 0;
  else if (r == 180) s = 0, c = -1;
  else if (r == 270) s = -1, c = 0;
  else {
    const double a = degrees * M_PI / 180.0;
    s = std::sin(a), c = std::cos(a);
  }
}

// The inverse of a 3x3 matrix (row major); 1 when it has none.
int invert(const double* a, double* out) {
  const double det = a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
                     a[2] * (a[3] * a[7] - a[4] * a[6]);
  if (!std::isfinite(det) || std::fabs(det) < 1e-300) return 1;
  const double r[9] = {(a[4] * a[8] - a[5] * a[7]) / det, (a[2] * a[7] - a[1] * a[8]) / det,
                       (a[1] * a[5] - a[2] * a[4]) / det, (a[5] * a[6] - a[3] * a[8]) / det,
                       (a[0] * a[8] - a[2] * a[6]) / det, (a[2] * a[3] - a[0] * a[5]) / det,
                       (a[3] * a[7] - a[4] * a[6]) / det, (a[1] * a[6] - a[0] * a[7]) / det,
                       (a[0] * a[4] - a[1] * a[3]) / det};
  for (double v : r)
    if (!std::isfinite(v)) return 1;
  std::copy(r, r + 9, out);
  return 0;
}

// The map of the unit square onto the quadrilateral (x[i], y[i]) with the
// corners (0,0), (1,0), (1,1), (0,1) in that order.  1 when the points make
// no convex quadrilateral.
int square_to_quad(const double* x, const double* y, double* m) {
  for (int i = 0; i < 4; i++)
    if (!std::isfinite(x[i]) || !std::isfinite(y[i])) return 1;
  int sign = 0;
  for (int i = 0; i < 4; i++) {
    const int j = (i + 1) % 4, k = (i + 2) % 4;
    const double cross = (x[j] - x[i]) * (y[k] - y[j]) - (y[j] - y[i]) * (x[k] - x[j]);
    if (cross == 0) return 1;
    const int s = cross > 0 ? 1 : -1;
    if (sign && s != sign) return 1;
    sign = s;
  }
  const double sx = x[0] - x[1] + x[2] - x[3], sy = y[0] - y[1] + y[2] - y[3];
  double g = 0, h = 0;
  if (sx != 0 || sy != 0) {
    const double dx1 = x[1] - x[2], dx2 = x[3] - x[2], dy1 = y[1] - y[2], dy2 = y[3] - y[2];
    const double det = dx1 * dy2 - dx2 * dy1;
    if (det == 0) return 1;
    g = (sx * dy2 - dx2 * sy) / det;
    h = (dx1 * sy - sx * dy1) / det;
  }
  m[0] = x[1] - x[0] + g * x[1];
  m[1] = x[3] - x[0] + h * x[3];
  m[2] = x[0];
  m[3] = y[1] - y[0] + g * y[1];
  m[4] = y[3] - y[0] + h * y[3];
  m[5] = y[0];
  m[6] = g, m[7] = h, m[8] = 1;
  return 0;
}
}  // namespace

void AffineEngine::resolve_viewports(VFrame* out, VFrame* in) {
  hold_view(in_view_set, in_view, in, in_x1, in_y1, in_x2, in_y2);
  hold_view(out_view_set, out_view, out, out_x1, out_y1, out_x2, out_y2);
}

int AffineEngine::run(VFrame* out, VFrame* in, VFrame* temp) {
  AffineKernel kernel = nullptr;
  const bool known = cmodel_dispatch<ModelSet::All>(out->get_color_model(), [&](auto model) {
    using M = decltype(model);
    switch (map_kind) {
      case 1:
        kernel = kernel_for<M, Map::bilinear_forward>(interpolation);
        break;
      case 2:
        kernel = kernel_for<M, Map::bilinear_reverse>(interpolation);
        break;
      default:
        kernel = kernel_for<M, Map::matrix>(interpolation);
    }
  });
  if (!known) return 1;
  if (out_x2 <= out_x1 || out_y2 <= out_y1 || in_x2 <= in_x1 || in_y2 <= in_y1) return 0;
  if (in == out) {
    VFrame* copy = temp;
    if (!copy || copy == in || copy->get_w() != in->get_w() || copy->get_h() != in->get_h() ||
        copy->get_color_model() != in->get_color_model()) {
      VFrame::keep_frame(self_copy, in->get_w(), in->get_h(), in->get_color_model());
      copy = self_copy;
    }
    copy->copy_from(in);
    in = copy;
  }
  output = out;
  input = in;
  if (!server) server = new AffineServer(this, total_clients, total_packages);
  server->kernel = kernel;
  server->process_packages();
  output = input = nullptr;
  return 0;
}

int AffineEngine::rotate(VFrame* out, VFrame* in, float angle) {
  if (!out || !in || out->get_color_model() != in->get_color_model()) return 1;
  resolve_viewports(out, in);
  const double ipx = in_pivot_set ? in_pivot[0] : (in_x1 + in_x2) / 2.0;
  const double ipy = in_pivot_set ? in_pivot[1] : (in_y1 + in_y2) / 2.0;
  const double opx = out_pivot_set ? out_pivot[0] : (out_x1 + out_x2) / 2.0;
  const double opy = out_pivot_set ? out_pivot[1] : (out_y1 + out_y2) / 2.0;
  double s, c;
  exact_sincos(std::isfinite(angle) ? angle : 0.0, s, c);
  // The in point at in_pivot + R(a)⁻¹ (p − out_pivot).
  m[0] = c, m[1] = s, m[2] = ipx - c * opx - s * opy;
  m[3] = -s, m[4] = c, m[5] = ipy + s * opx - c * opy;
  m[6] = 0, m[7] = 0, m[8] = 1;
  map_kind = 0;
  out_scale = 1;
  return run(out, in, nullptr);
}

namespace {
// True when three of the four points lie on one line (or one is no number).
bool three_in_a_line(const double* x, const double* y) {
  for (int i = 0; i < 4; i++) {
    if (!std::isfinite(x[i]) || !std::isfinite(y[i])) return true;
    const int j = (i + 1) % 4, k = (i + 2) % 4;
    const double cross = (x[j] - x[i]) * (y[k] - y[j]) - (y[j] - y[i]) * (x[k] - x[j]);
    if (cross == 0) return true;
  }
  return false;
}
}  // namespace

void AffineEngine::set_interpolation(int type) {
  interpolation = type == NEAREST || type == CUBIC ? type : LINEAR;
}

int AffineEngine::process(VFrame* out, VFrame* in, VFrame* temp, int mode, float x1, float y1,
                          float x2, float y2, float x3, float y3, float x4, float y4, int forward) {
  if (!out || !in || out->get_color_model() != in->get_color_model()) return 1;
  if (!cmodel_in<ModelSet::All>(out->get_color_model())) return 1;
  if (mode != PERSPECTIVE && mode != SHEER && mode != STRETCH) return 1;
  resolve_viewports(out, in);
  // The points in pixels of the frame they are given in.
  VFrame* frame = forward ? out : in;
  const double fw = frame->get_w(), fh = frame->get_h();
  double qx[4] = {x1 * fw / 100, x2 * fw / 100, x3 * fw / 100, x4 * fw / 100};
  double qy[4] = {y1 * fh / 100, y2 * fh / 100, y3 * fh / 100, y4 * fh / 100};
  if (mode == SHEER) {
    // The top edge moved by x1, the bottom edge by x4, sizes kept.
    qx[0] = x1 * fw / 100, qx[1] = qx[0] + fw, qx[3] = x4 * fw / 100, qx[2] = qx[3] + fw;
    qy[0] = qy[1] = 0, qy[2] = qy[3] = fh;
  }
  if (mode == STRETCH) {
    if (three_in_a_line(qx, qy)) return 1;
    // The result goes into temp, twice the output's size, of one model.
    if (!temp || temp == in || temp == out || temp->get_color_model() != out->get_color_model() ||
        (long long)temp->get_w() != 2LL * out->get_w() ||
        (long long)temp->get_h() != 2LL * out->get_h())
      return 1;
    const int rx = forward ? in_x1 : out_x1, ry = forward ? in_y1 : out_y1;
    const int rw = forward ? in_x2 - in_x1 : out_x2 - out_x1;
    const int rh = forward ? in_y2 - in_y1 : out_y2 - out_y1;
    if (rw <= 0 || rh <= 0) return 0;
    for (int i = 0; i < 4; i++) q[2 * i] = qx[i], q[2 * i + 1] = qy[i];
    unit_x = rx, unit_y = ry, unit_w = rw, unit_h = rh;
    map_kind = forward ? 1 : 2;
    out_scale = 0.5;
    for (double& v : m) v = 0;
    m[0] = m[4] = m[8] = 1;
    // The out viewport in temp's pixels.
    out_x1 *= 2, out_y1 *= 2, out_x2 *= 2, out_y2 *= 2;
    return run(temp, in, nullptr);
  }
  map_kind = 0;
  out_scale = 1;
  double s[9];
  if (square_to_quad(qx, qy, s)) return 1;
  // The rectangle that maps onto the unit square: the in viewport forward,
  // the out viewport backward.
  const int rx = forward ? in_x1 : out_x1, ry = forward ? in_y1 : out_y1;
  const int rw = forward ? in_x2 - in_x1 : out_x2 - out_x1;
  const int rh = forward ? in_y2 - in_y1 : out_y2 - out_y1;
  if (rw <= 0 || rh <= 0) return 0;
  // h = s × (the rectangle to the unit square), written out so that a
  // rectangle onto itself gives exact ones.
  double h[9];
  for (int i = 0; i < 3; i++) {
    h[i * 3] = s[i * 3] / rw;
    h[i * 3 + 1] = s[i * 3 + 1] / rh;
    h[i * 3 + 2] = s[i * 3 + 2] - s[i * 3] * rx / rw - s[i * 3 + 1] * ry / rh;
  }
  // Inside a convex quadrilateral the map's w is positive, and so is that
  // of its exact inverse.
  if (forward) {
    if (invert(h, m)) return 1;
  } else {
    std::copy(h, h + 9, m);
  }
  if (m[6] == 0 && m[7] == 0 && m[8] > 0 && m[8] != 1) {
    const double w = m[8];
    for (double& v : m) v /= w;
    m[8] = 1;
  }
  return run(out, in, temp);
}
