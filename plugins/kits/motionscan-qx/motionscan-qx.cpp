// MotionQXScan: the coarse-to-fine block search of the QX trackers.
#include "motionscan-qx.h"

#include "affine.h"
#include "blockdiff256.h"
#include "blockdiff512.h"
#include "colormodels.h"
#include "motioncache-qx.h"
#include "saturate.h"
#include "vframe.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>

namespace {

// Finds where a block of one frame lies in another, and at what angle, by searching shrunken
// copies first and refining down to quarter pixels. scan_frame sets the state, loads or skips
// where asked, then loops: clamp_scan fits the rectangles, pixel_search finds the best position
// and angle at one scale, and subpixel_search ends the search for some action types. Each pass
// runs as numbered packages: init_packages works out the shared values, and a client fills its
// package from the number and scores it. The flags downsample_dst, subpixel_stage and angle_pass
// decide what a package means, so they must be set before a pass starts.
constexpr ModelSet kScanModels = ModelSet::Rgb8 | ModelSet::Yuv8 | ModelSet::RgbFloat;

// Saturates instead of wrapping: 3000000000 becomes 2147483647. Callers do their sums in 64 bits
// and narrow them here.
int hold_int(int64_t v) { return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : (int)v; }

// -- the comparison family, one kernel per model ------------------------------------------

template <class M>
double range_of(const unsigned char* row, int row_bytes, int w, int h) {
  using T = typename M::type;
  using V = std::conditional_t<M::is_float, float, int>;
  // An empty rectangle has range 0, below either value of flat_threshold, so pixel_search treats
  // it as flat.
  if (w <= 0 || h <= 0) return 0;
  V hi[3] = {0, 0, 0}, lo[3] = {32767, 32767, 32767};
  for (int y = 0; y < h; y++) {
    const T* p = (const T*)(row + (int64_t)y * row_bytes);
    for (int x = 0; x < w; x++, p += M::components)
      for (int c = 0; c < 3; c++) {
        const V v = (V)p[c];
        if (v > hi[c]) hi[c] = v;
        if (v < lo[c]) lo[c] = v;
      }
  }
  V range[3];
  for (int c = 0; c < 3; c++) range[c] = hi[c] - lo[c];
  // A channel with no usable sample leaves a negative range, and infinities can leave one that is
  // not a number. Setting the first to 0 gives max a proper value to start from and keeps the
  // result from going below 0.
  if (!(range[0] > 0)) range[0] = 0;
  return (double)std::max({range[0], range[1], range[2]});
}

// Sums squared differences over the first three channels; a fourth is stepped over but not
// compared. Eight-bit models use the widest vector kernel the machine has, and the loop below
// serves the rest.
template <class M>
int64_t diff_of(const unsigned char* a, int a_bytes, const unsigned char* b, int b_bytes, int w, int h) {
  using T = typename M::type;
  using S = std::conditional_t<M::is_float, double, int64_t>;
#ifdef NRV_HAVE_AVX512_PATHS
  if constexpr (!M::is_float && sizeof(T) == 1)
    if (yuv_vector512_usable()) return blockdiff512::square_sum8(a, a_bytes, b, b_bytes, w, h, M::components);
#endif
#ifdef NRV_HAVE_AVX2_PATHS
  if constexpr (!M::is_float && sizeof(T) == 1)
    if (avx2_usable()) return blockdiff256::square_sum8(a, a_bytes, b, b_bytes, w, h, M::components);
#endif
  S sum = 0;
  for (int y = 0; y < h; y++) {
    const T* p = (const T*)(a + (int64_t)y * a_bytes);
    const T* q = (const T*)(b + (int64_t)y * b_bytes);
    for (int x = 0; x < w; x++, p += M::components, q += M::components)
      for (int c = 0; c < 3; c++) {
        const S d = (S)p[c] - (S)q[c];
        sum += d * d;
      }
  }
  // The float sum is scaled before it is cut to an integer, so that small differences still rank:
  // a single difference of 0.01 gives 0.0001 * 65536, which is kept as 6 and not 0. Float and
  // integer scores are therefore on different scales and compare only within one model.
  if constexpr (M::is_float) return truncate_to_int64(sum * 65536);
  else return sum;
}

// Compares a, sampled sub_x and sub_y quarter pixels right and down, with b at whole pixels. Each
// sample blends four neighbours, so only (w - 1) x (h - 1) pixels are compared and a 1-pixel side
// gives a sum of 0.
template <class M>
int64_t diff_sub_of(const unsigned char* a, int a_bytes, const unsigned char* b, int b_bytes, int w, int h,
                    int sub_x, int sub_y) {
  using T = typename M::type;
  using S = std::conditional_t<M::is_float, double, int64_t>;
  constexpr int N = M::components;
#ifdef NRV_HAVE_AVX512_PATHS
  // The vector kernels are used for offsets of 0 to 4 quarters; any other offset takes the plain
  // loop.
  if constexpr (!M::is_float && sizeof(T) == 1)
    if (sub_x >= 0 && sub_x <= 4 && sub_y >= 0 && sub_y <= 4 && yuv_vector512_usable())
      return blockdiff512::square_sum8_sub(a, a_bytes, b, b_bytes, w, h, N, sub_x, sub_y);
#endif
#ifdef NRV_HAVE_AVX2_PATHS
  if constexpr (!M::is_float && sizeof(T) == 1)
    if (sub_x >= 0 && sub_x <= 4 && sub_y >= 0 && sub_y <= 4 && avx2_usable())
      return blockdiff256::square_sum8_sub(a, a_bytes, b, b_bytes, w, h, N, sub_x, sub_y);
#endif
  // The four weights add up to 65536. For sub_x = 1 and sub_y = 2, bx is 64 and by is 128: the
  // left pair gets 24576 each and the right pair 8192 each.
  const int64_t bx = 64 * sub_x, by = 64 * sub_y;
  const int64_t w_tl = (256 - bx) * (256 - by), w_tr = bx * (256 - by), w_bl = (256 - bx) * by, w_br = bx * by;
  S sum = 0;
  for (int y = 0; y < h - 1; y++) {
    const T* p = (const T*)(a + (int64_t)y * a_bytes);
    const T* p_below = (const T*)(a + (int64_t)(y + 1) * a_bytes);
    const T* q = (const T*)(b + (int64_t)y * b_bytes);
    for (int x = 0; x < w - 1; x++, p += N, p_below += N, q += N)
      for (int c = 0; c < 3; c++) {
        // Integer samples are truncated to whole values before the difference is taken, not after
        // the sum.
        S sample;
        if constexpr (M::is_float)
          sample = ((double)p[c] * w_tl + (double)p[N + c] * w_tr + (double)p_below[c] * w_bl +
                    (double)p_below[N + c] * w_br) /
                   65536;
        else
          sample = ((int64_t)p[c] * w_tl + (int64_t)p[N + c] * w_tr + (int64_t)p_below[c] * w_bl +
                    (int64_t)p_below[N + c] * w_br) /
                   65536;
        const S d = sample - (S)q[c];
        sum += d * d;
      }
  }
  if constexpr (M::is_float) return truncate_to_int64(sum * 65536);
  else return sum;
}

// -- the private directory and its files -----------------------------------------------------

// The private directory, opened: -1 (and a line on standard error once per
// reason) when it cannot be used.
int open_private_directory() {
  // The descriptor returned belongs to the caller, who closes it. A directory that is already
  // there is accepted at this step and judged by the checks that follow.
  const std::string path = MotionQXScan::directory_path();
  if (mkdir(path.c_str(), 0700) && errno != EEXIST) {
    fprintf(stderr, "%s cannot be made (%s); per-frame files are not read or written\n", path.c_str(),
            strerror(errno));
    return -1;
  }
  // The owner and mode are read from the opened descriptor and not from the path, so they describe
  // the same directory that the later openat and renameat calls work in, even if the path is
  // renamed meanwhile. A symbolic link as the last part of the path is refused.
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st)) {
    if (fd >= 0) close(fd);
    fprintf(stderr, "%s is not a usable directory (%s); per-frame files are not read or written\n", path.c_str(),
            strerror(errno));
    return -1;
  }
  const char* why = nullptr;
  if (!S_ISDIR(st.st_mode)) why = "is not a directory";
  else if (st.st_uid != geteuid()) why = "belongs to another user";
  else if (st.st_mode & 077) why = "is open to other users";
  if (why) {
    close(fd);
    fprintf(stderr, "%s %s; per-frame files are not read or written\n", path.c_str(), why);
    return -1;
  }
  return fd;
}

// Writes text as the file name in the directory: under a temporary name of
// its own, then moved into place.  0 done.
int write_file(int dir, const std::string& name, const char* text) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  std::string temp;
  int fd = -1;
  // O_EXCL makes the open fail when the name is taken, and only then is another random name tried,
  // up to 16 in all. Any other error would come back each time, so it ends the loop.
  for (int attempt = 0; attempt < 16 && fd < 0; attempt++) {
    char suffix[32];
    snprintf(suffix, sizeof suffix, ".%016llx", (unsigned long long)random());
    temp = "." + name + suffix;
    fd = openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return 1;
  const size_t n = strlen(text);
  // A short write counts as a failure; it is not continued.
  const bool written = write(fd, text, n) == (ssize_t)n;
  // The order matters: close comes first so that the descriptor is released on every path, and the
  // rename runs only after a full write and a good close. The rename replaces an old file in one
  // step, so a reader sees the old text or the new, never a part. On failure the temporary name is
  // removed.
  if (close(fd) || !written || renameat(dir, temp.c_str(), dir, name.c_str())) {
    unlinkat(dir, temp.c_str(), 0);
    return 1;
  }
  return 0;
}

// Accepts 1 to 16 ASCII letters or digits. With no slash in a prefix, the last slash of
// frame_file_path is always the one before the file name, which load_file and save_results rely on
// when they cut the name off.
bool plain_prefix(const char* p) {
  if (!p || !*p || strlen(p) > 16) return false;
  for (; *p; p++)
    if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9'))) return false;
  return true;
}

}  // namespace

// -- the pool ----------------------------------------------------------------------------------

MotionQXScanUnit::MotionQXScanUnit(MotionQXScan* server) : LoadClient(server), server(server) {}

// The engine exists only if this client has turned a copy; otherwise the pointer is null and
// delete does nothing.
MotionQXScanUnit::~MotionQXScanUnit() { delete rotator; }

void MotionQXScanUnit::process_package(LoadPackage* package) {
  auto* pkg = (MotionQXScanPackage*)package;
  // A set downsample_dst means the pool is filling a cache image, and the package stands for a
  // band of rows. This test comes first because the package itself has not been filled in such a
  // run.
  if (server->downsample_dst) {
    const RowBand band = row_band(server->downsample_dst->get_h(), get_package_number(), server->get_total_packages());
    MotionQXCache::downsample_rows(server->downsample_dst, server->downsample_src, server->scale, band.row1,
                                   band.row2);
    return;
  }
  const int i = get_package_number();
  server->fill_package(i, pkg);
  if (server->subpixel_stage) {
    subpixel(pkg);
  } else {
    single_pixel(pkg);
    // Each package has its own slot, so clients write side by side without a lock. pixel_search
    // then picks the winner from this compact array instead of visiting every package.
    server->differences[(size_t)i] = pkg->difference;
  }
}

void MotionQXScanUnit::single_pixel(MotionQXScanPackage* pkg) {
  VFrame* search = server->search_image;
  VFrame* block = server->block_image;
  // Block coordinates at the pass's scale; they are moved below when a turned copy stands in for
  // the block image.
  int bx = pkg->block_left, by = pkg->block_top;
  // An angle's package turns its copy first; the middle one is made before
  // the position pass.
  if (server->angle_pass && pkg->angle_index != server->angle_count / 2) {
    if (!rotator) rotator = new AffineEngine(1, 1);
    server->turn_copy(rotator, pkg->angle_index);
  }
  // In the position pass with rotation on, every package carries the middle index, so all
  // positions are compared with the copy turned by the current centre angle.
  if (server->do_rotation && pkg->angle_index >= 0 && pkg->angle_index < (int)server->rotated.size()) {
    block = server->rotated[pkg->angle_index];
    // The copy starts at (rotated_x, rotated_y) of the block image, so that corner is subtracted:
    // a block at column 40 in a copy that starts at 33 is read from column 7.
    bx -= server->rotated_x[pkg->angle_index];
    by -= server->rotated_y[pkg->angle_index];
  }
  int w = pkg->block_right - pkg->block_left, h = pkg->block_bottom - pkg->block_top;
  // Every read inside both buffers.
  w = std::min({w, search->get_w() - pkg->search_x, block->get_w() - bx});
  h = std::min({h, search->get_h() - pkg->search_y, block->get_h() - by});
  if (w <= 0 || h <= 0 || pkg->search_x < 0 || pkg->search_y < 0 || bx < 0 || by < 0) {
    // The largest score loses to every real one, so a candidate that cannot be compared wins only
    // when none can.
    pkg->difference = INT64_MAX;
    return;
  }
  const int sb = (int)search->get_bytes_per_line(), bb = (int)block->get_bytes_per_line();
  // One pixel size serves both images: scan_frame refuses frames of different models, and the
  // cached and turned copies keep the model of their source.
  const int ps = search->get_pixel_size();
  pkg->difference = MotionQXScan::abs_diff(search->get_row(pkg->search_y) + (int64_t)pkg->search_x * ps, sb,
                                           block->get_row(by) + (int64_t)bx * ps, bb, w, h,
                                           search->get_color_model());
}

void MotionQXScanUnit::subpixel(MotionQXScanPackage* pkg) {
  // This stage reads the full-size frames, and the block as it stands: the turned copies play no
  // part in it.
  VFrame* search = server->search_frame;
  VFrame* block = server->block_frame;
  const int w = pkg->block_right - pkg->block_left, h = pkg->block_bottom - pkg->block_top;
  if (w < 2 || h < 2 || pkg->search_x < 0 || pkg->search_y < 0 || pkg->search_x + w > search->get_w() ||
      pkg->search_y + h > search->get_h() || pkg->block_left < 0 || pkg->block_top < 0 ||
      pkg->block_right > block->get_w() || pkg->block_bottom > block->get_h()) {
    // With fewer than two columns or rows there is nothing to interpolate. All candidates share
    // one size, so all of them report 0 and subpixel_search keeps the first.
    pkg->difference = pkg->difference_reverse = 0;
    return;
  }
  const int ps = search->get_pixel_size();
  const int sb = (int)search->get_bytes_per_line(), bb = (int)block->get_bytes_per_line();
  const unsigned char* p = search->get_row(pkg->search_y) + (int64_t)pkg->search_x * ps;
  const unsigned char* b = block->get_row(pkg->block_top) + (int64_t)pkg->block_left * ps;
  const int model = search->get_color_model();
  // One package scores two candidates. The first shifts the search frame forward by the fraction;
  // the second shifts the block forward instead, which amounts to moving the search position back
  // by the same fraction.
  pkg->difference = MotionQXScan::abs_diff_sub(p, sb, b, bb, w, h, model, pkg->sub_x, pkg->sub_y);
  pkg->difference_reverse = MotionQXScan::abs_diff_sub(b, bb, p, sb, w, h, model, pkg->sub_x, pkg->sub_y);
}

MotionQXScan::MotionQXScan(int total_clients, int total_packages)
    : LoadServer(std::max(1, total_clients), std::max(1, total_packages)) {}

MotionQXScan::~MotionQXScan() {
  // A cache given through set_cache belongs to its owner and is left alone.
  if (!cache_shared) delete cache;
  delete_rotated();
  delete rotator;
}

// Turns the box of angle i out of block_image into its copy. The boxes, corners and pivot must
// have been set by pixel_search. The viewports and pivots are set on the engine itself, so threads
// that run at the same time each bring their own.
void MotionQXScan::turn_copy(AffineEngine* engine, int i) {
  if (i < 0 || i >= (int)rotated.size()) return;
  VFrame* copy = rotated[i];
  const int* box = &rotated_box[4 * (size_t)i];
  const int x1 = box[0], y1 = box[1], x2 = box[2], y2 = box[3];
  const int cx1 = rotated_x[i], cy1 = rotated_y[i];
  // Copies are reused from level to level, and the turned box may not cover all of one. Without
  // the clear, pixels of an earlier turn would stay around it and be compared.
  copy->clear_frame();
  engine->set_in_viewport(x1, y1, x2 - x1, y2 - y1);
  // The output viewport and pivot are the input ones moved by the copy's corner, so the picture
  // turns about the block's centre and stays where the block's coordinates expect it.
  engine->set_out_viewport(x1 - cx1, y1 - cy1, x2 - x1, y2 - y1);
  engine->set_in_pivot(rotated_cx, rotated_cy);
  engine->set_out_pivot(rotated_cx - cx1, rotated_cy - cy1);
  engine->rotate(copy, block_image, (float)step_to_angle(i, rotated_center));
}

LoadClient* MotionQXScan::new_client() { return new MotionQXScanUnit(this); }
LoadPackage* MotionQXScan::new_package() { return new MotionQXScanPackage; }

void MotionQXScan::set_cache(MotionQXCache* c) {
  // From here on the scan neither clears nor deletes the cache; its owner has to clear it when the
  // frames change. A null c hands the matter back: pixel_search makes a cache of its own at the
  // next level above scale 1.
  if (!cache_shared) delete cache;
  cache = c;
  cache_shared = 1;
}

void MotionQXScan::set_file_prefix(const char* translation, const char* rotation) {
  // Each prefix is checked by itself, and one that is refused leaves the earlier prefix in force.
  if (plain_prefix(translation)) prefix_m = translation;
  if (plain_prefix(rotation)) prefix_r = rotation;
}

void MotionQXScan::delete_rotated() {
  // The four vectors share one index per angle, so they are emptied together.
  for (VFrame* f : rotated) delete f;
  rotated.clear();
  rotated_x.clear();
  rotated_y.clear();
  rotated_box.clear();
  rotated_count = 0;
}

void MotionQXScan::init_packages() {
  // The bands of a downsampled image need nothing of the packages.
  if (downsample_dst) return;
  const int n = get_total_packages();
  // What every package shares, worked out once: the block at the scale and,
  // in the position pass, the corner of each column of candidates.  Each
  // package is filled from its number by the client that takes it
  // (fill_package), so that a pass of thousands of small packages does not
  // wait for the caller to walk them all first.
  pass_block[0] = block_left / scale;
  pass_block[1] = block_top / scale;
  pass_block[2] = block_right / scale;
  pass_block[3] = block_bottom / scale;
  const int64_t sx = std::max(1, steps_x);
  if (!subpixel_stage && !angle_pass) {
    // When there are fewer packages than columns, only the first n columns can occur, so no more
    // are worked out.
    column_x.resize((size_t)std::min<int64_t>(sx, n));
    for (size_t c = 0; c < column_x.size(); c++)
      column_x[c] = (int)(area_left / scale + ((int64_t)(area_right - area_left) * (int64_t)c / scale) / sx);
  }
  // Grown before the clients write to it and never shrunk. Since it may be longer than the pass,
  // readers go by package_count and not by its size.
  if ((int)differences.size() < n) differences.resize((size_t)n);
}

// Turns a package number into a candidate from the shared values alone. It is const and writes
// only to the package, so clients can call it at the same time.
void MotionQXScan::fill_package(int i, MotionQXScanPackage* pkg) const {
  pkg->block_left = pass_block[0];
  pkg->block_top = pass_block[1];
  pkg->block_right = pass_block[2];
  pkg->block_bottom = pass_block[3];
  pkg->angle_index = 0;
  pkg->difference = pkg->difference_reverse = 0;
  pkg->sub_x = pkg->sub_y = 0;
  if (subpixel_stage) {
    // The block is cut to the common size from subpixel_search. Scale is 1 in this stage, so the
    // area's corner is used undivided.
    pkg->block_right = pkg->block_left + sub_w;
    pkg->block_bottom = pkg->block_top + sub_h;
    // The eight bits of i hold, from the lowest, the x fraction, the column, the y fraction and
    // the row, two bits each. For i = 182 the x fraction is 2, the column 1, the y fraction 3 and
    // the row 2, so the candidate is area_left + 2, area_top + 3.
    pkg->search_x = area_left + 1 + ((i >> 2) & 3);
    pkg->search_y = area_top + 1 + (i >> 6);
    pkg->sub_x = i & 3;
    pkg->sub_y = (i >> 4) & 3;
  } else if (angle_pass) {
    // All packages of this pass share one position, which pixel_search has put into area_left and
    // area_top; only the angle differs.
    pkg->angle_index = i;
    pkg->search_x = area_left / scale;
    pkg->search_y = area_top / scale;
  } else {
    // Package i is column i mod sx of row i / sx.
    const int64_t sx = std::max(1, steps_x), sy = std::max(1, steps_y);
    // With 12 columns, package 30 is column 6 of row 2.
    const int64_t row = i / sx;
    pkg->search_x = column_x[(size_t)(i % sx)];
    // Rows are spread as the columns in init_packages are. For an area from 32 to 80 at scale 4
    // with 12 steps, row 5 is at 8 + (48 * 5 / 4) / 12 = 13.
    pkg->search_y = (int)(area_top / scale + ((int64_t)(area_bottom - area_top) * row / scale) / sy);
    pkg->angle_index = do_rotation ? angle_count / 2 : 0;
  }
}

void MotionQXScan::run_packages(int count, int64_t pixels) {
  set_package_count(count);
  // The packages of a pass cost alike and are often many and small: a free
  // client takes a run of them at once, of at least some thousands of
  // pixels compared, so that the clients do not queue for the next package
  // one by one; and never more than a client's share, nor, where there is
  // work enough, more than an eighth of it, so that the clients end
  // together.
  const int clients = get_total_clients();
  // For 1000 packages on 4 clients the share is 250 and the eighth 31. If enough is 100, a run is
  // 100; if it is 5, a run is 31; if it is 900, a run is 250. Each bound is at least 1, also when
  // there are fewer packages than clients.
  const int64_t share = std::max(1, count / clients), eighth = std::max(1, count / (8 * clients));
  const int64_t enough = (kPixelsPerRun + std::max<int64_t>(pixels, 1) - 1) / std::max<int64_t>(pixels, 1);
  set_package_run((int)std::max(eighth, std::min(share, enough)));
  process_packages();
}

double MotionQXScan::step_to_angle(int index, double center) const {
  // Angles lie on both sides of the middle index, which gives the centre exactly. With 5 angles, a
  // step of 0.5 and a centre of 10, indices 0 to 4 give 9, 9.5, 10, 10.5 and 11. An even count has
  // one angle more below the centre than above.
  const int m = angle_count / 2;
  if (index < m) return center - (m - index) * angle_step;
  if (index > m) return center + (index - m) * angle_step;
  return center;
}

void MotionQXScan::clamp_scan(int w, int h, int* block_x1, int* block_y1, int* block_x2, int* block_y2, int* scan_x1,
                              int* scan_y1, int* scan_x2, int* scan_y2, int use_absolute) {
  // Holds a value to 0 .. hi; a negative limit counts as 0, since clamp needs its bounds in order.
  auto hold = [](int* v, int hi) { *v = std::clamp(*v, 0, std::max(hi, 0)); };
  if (use_absolute) {
    hold(block_x1, w), hold(block_x2, w), hold(scan_x1, w), hold(scan_x2, w);
    hold(block_y1, h), hold(block_y2, h), hold(scan_y1, h), hold(scan_y2, h);
    return;
  }
  // An area that starts before the frame is moved and not cut, so it keeps its width: -10 .. 38
  // becomes 0 .. 48.
  if (*scan_x1 < 0) {
    *scan_x2 = hold_int((int64_t)*scan_x2 - *scan_x1);
    *scan_x1 = 0;
  }
  if (*scan_y1 < 0) {
    *scan_y2 = hold_int((int64_t)*scan_y2 - *scan_y1);
    *scan_y1 = 0;
  }
  // The area holds positions of the block's top left corner, so its far end must leave room for a
  // whole block: in a frame 720 wide a block of 64 limits it to 656. This comes after the move
  // above, which can push the far end out. The area may end up empty, which scan_frame tests for.
  const int64_t bw = (int64_t)*block_x2 - *block_x1, bh = (int64_t)*block_y2 - *block_y1;
  if (*scan_x2 + bw > w) *scan_x2 = hold_int(w - bw);
  if (*scan_y2 + bh > h) *scan_y2 = hold_int(h - bh);
  // The block is clamped last because the limit above uses its size before any cut.
  hold(block_x1, w), hold(block_x2, w);
  hold(block_y1, h), hold(block_y2, h);
}

// A model outside kScanModels leaves the result at 0, which pixel_search then reports as a flat
// block.
double MotionQXScan::calculate_range(const unsigned char* row, int row_bytes, int w, int h, int color_model) {
  double r = 0;
  cmodel_dispatch<kScanModels>(color_model, [&](auto m) { r = range_of<decltype(m)>(row, row_bytes, w, h); });
  return r;
}

// Despite the name, the score is a sum of squares; see diff_of. A model outside kScanModels gives
// 0.
int64_t MotionQXScan::abs_diff(const unsigned char* search, int search_bytes, const unsigned char* block,
                               int block_bytes, int w, int h, int color_model) {
  int64_t r = 0;
  cmodel_dispatch<kScanModels>(color_model, [&](auto m) {
    r = diff_of<decltype(m)>(search, search_bytes, block, block_bytes, w, h);
  });
  return r;
}

int64_t MotionQXScan::abs_diff_sub(const unsigned char* a, int a_bytes, const unsigned char* b, int b_bytes, int w,
                                   int h, int color_model, int sub_x, int sub_y) {
  int64_t r = 0;
  cmodel_dispatch<kScanModels>(color_model, [&](auto m) {
    r = diff_sub_of<decltype(m)>(a, a_bytes, b, b_bytes, w, h, sub_x, sub_y);
  });
  return r;
}

// The least range that counts as texture is one 8-bit step, which is 1/255 in the float models.
double MotionQXScan::flat_threshold(int color_model) {
  return ModelSet::RgbFloat.contains(color_model) ? 1.0 / 255 : 1.0;
}

// -- files ---------------------------------------------------------------------------------------

std::string MotionQXScan::directory_path() {
  // TMPDIR is used only when it is an absolute path. The effective user's number ends the name, so
  // users do not share a directory: /var/tmp/ and user 1000 give /var/tmp/nrv-1000.
  const char* tmp = getenv("TMPDIR");
  std::string base = tmp && *tmp == '/' ? tmp : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/nrv-" + std::to_string((unsigned long)geteuid());
}

std::string MotionQXScan::frame_file_path(char kind, int frame_number) const {
  char number[32];
  // Frame 42 gives 000042; a number of more than six digits is written in full.
  snprintf(number, sizeof number, "%06d", frame_number);
  return directory_path() + "/" + (kind == 'r' ? prefix_r : prefix_m) + number;
}

// Returns 1 when the file cannot be opened as a regular file. The file is opened by name inside
// the checked directory and not by its whole path.
int MotionQXScan::load_file(char kind, int frame_number, int want, int* ints, float* f) {
  const std::string path = frame_file_path(kind, frame_number);
  const std::string name = path.substr(path.rfind('/') + 1);
  const int dir = open_private_directory();
  if (dir < 0) return 1;
  // O_NONBLOCK keeps the open from waiting when the name turns out to be a pipe; such a file is
  // then turned away by the S_ISREG test.
  const int fd = openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  close(dir);
  if (fd < 0) return 1;
  struct stat st;
  if (fstat(fd, &st) || !S_ISREG(st.st_mode)) {
    close(fd);
    return 1;
  }
  // Once fdopen succeeds the stream owns the descriptor and fclose closes both; only a failed
  // fdopen leaves it to be closed here.
  FILE* in = fdopen(fd, "r");
  if (!in) {
    close(fd);
    return 1;
  }
  int got;
  if (kind == 'm') got = fscanf(in, "%d %d", &ints[0], &ints[1]);
  else got = fscanf(in, "%f", f);
  fclose(in);
  // Too few numbers are reported but still count as loaded. Values that were not read keep what
  // the caller put there, which is 0 in scan_frame.
  if (got < want) printf("MotionQXScan::scan_frame %d %s\n", kind == 'm' ? 1054 : 1078, path.c_str());
  return 0;
}

void MotionQXScan::save_results(int frame_number) {
  // One opened directory serves both files. When it cannot be used, each result that was asked for
  // still prints its own failure.
  const int dir = open_private_directory();
  auto name_of = [&](char kind) {
    const std::string path = frame_file_path(kind, frame_number);
    return path.substr(path.rfind('/') + 1);
  };
  if (do_translation) {
    char text[64];
    snprintf(text, sizeof text, "%d %d\n", result_dx, result_dy);
    if (dir < 0 || write_file(dir, name_of('m'), text)) printf("MotionQXScan::scan_frame %d: save motion failed\n", 1323);
  }
  if (do_rotation) {
    char text[64];
    snprintf(text, sizeof text, "%f\n", result_angle);
    if (dir < 0 || write_file(dir, name_of('r'), text)) printf("MotionQXScan::scan_frame %d save rotation failed\n", 1341);
  }
  if (dir >= 0) close(dir);
}

// -- the search --------------------------------------------------------------------------------------

void MotionQXScan::scan_frame(VFrame* search_frame, VFrame* block_frame, int area_w, int area_h, int block_w,
                              int block_h, int block_x, int block_y, int tracking_object, int tracking_type,
                              int action_type, int horizontal_only, int vertical_only, int frame_number,
                              int total_dx, int total_dy, int origin_x, int origin_y, int do_translation,
                              int do_rotation, double angle_center, double angle_range) {
  this->search_frame = this->search_image = search_frame;
  this->block_frame = this->block_image = block_frame;
  this->area_w = area_w;
  this->area_h = area_h;
  this->action_type = action_type;
  this->horizontal_only = horizontal_only;
  this->vertical_only = vertical_only;
  this->origin_x = origin_x;
  this->origin_y = origin_y;
  this->do_translation = do_translation;
  this->do_rotation = do_rotation;
  // The parameters hide the members of the same name, so both are given the same adjusted value
  // and the rest of the method can use either.
  this->angle_center = number_or_zero(angle_center);
  this->angle_range = number_or_zero(angle_range);
  angle_center = this->angle_center;
  angle_range = this->angle_range;
  result_dx = result_dy = 0;
  result_angle = 0;
  failed = subpixel_stage = skipped = 0;
  angle_step = 0;
  angle_count = 1;
  angle_pass = 0;
  // The coarsest scale to try; pixel_search lowers it when the block or the area is too small for
  // it.
  scale = 16;

  // Each half is truncated, so an odd width loses a pixel: a width of 65 around 100 gives 68 ..
  // 132.
  block_left = hold_int((int64_t)block_x - block_w / 2);
  block_right = hold_int((int64_t)block_x + block_w / 2);
  block_top = hold_int((int64_t)block_y - block_h / 2);
  block_bottom = hold_int((int64_t)block_y + block_h / 2);
  if (tracking_object == 1) {
    // The running totals are in quarter pixels and the block in whole ones: a total of 10 moves it
    // by 2.
    block_left = hold_int((int64_t)block_left + total_dx / 4);
    block_right = hold_int((int64_t)block_right + total_dx / 4);
    block_top = hold_int((int64_t)block_top + total_dy / 4);
    block_bottom = hold_int((int64_t)block_bottom + total_dy / 4);
  }

  bool searched = false;
  if (tracking_type == 2) {
    skipped = 1;
    if (do_translation) {
      // Starts from the zeroed results, so a number missing from the file stays 0.
      int v[2] = {result_dx, result_dy};
      if (load_file('m', frame_number, 2, v, nullptr)) skipped = 0;
      else result_dx = v[0], result_dy = v[1];
    }
    if (do_rotation) {
      float a = result_angle;
      if (load_file('r', frame_number, 1, nullptr, &a)) skipped = 0;
      else result_angle = a;
    }
    // If either file is absent, whatever the other one gave is dropped and the frame is searched
    // from scratch.
    if (!skipped) result_dx = result_dy = 0, result_angle = 0;
  }
  if (tracking_type == 2 && skipped) {
  } else if (tracking_type == 3) {
    skipped = 1;
    result_angle = (float)angle_center;
    result_dx = result_dy = 0;
  } else if (test_match && search_frame->data_matches(block_frame)) {
    printf("MotionQXScan::scan_frame: data matches. skipping.\n");
    result_dx = result_dy = 0;
    result_angle = (float)angle_center;
    skipped = 1;
  } else if (search_frame->get_w() != block_frame->get_w() || search_frame->get_h() != block_frame->get_h() ||
             search_frame->get_color_model() != block_frame->get_color_model()) {
    // The comparisons walk both frames with one pixel type and size, so frames that differ cannot
    // be searched.
    printf("MotionQXScan::scan_frame: the frames differ in size or colour model\n");
    failed = 1;
  } else {
    searched = true;
  }

  if (searched) {
    const int W = block_frame->get_w(), H = block_frame->get_h();
    // x and y are whole pixels at the top of each round: the position of the block's top left
    // corner around which the area is laid. pixel_search returns them in quarter pixels, and they
    // are divided by 4 before the next round.
    int x = hold_int((int64_t)block_left + origin_x), y = hold_int((int64_t)block_top + origin_y);
    double r = angle_center, a = angle_range;
    while (true) {
      area_left = hold_int((int64_t)x - this->area_w / 2);
      area_right = hold_int((int64_t)x + this->area_w / 2);
      area_top = hold_int((int64_t)y - this->area_h / 2);
      area_bottom = hold_int((int64_t)y + this->area_h / 2);
      angle_low = r - a;
      angle_high = r + a;
      clamp_scan(W, H, &block_left, &block_top, &block_right, &block_bottom, &area_left, &area_top, &area_right,
                 &area_bottom, 0);
      // Clamping can leave no position or no block. The move is then 0; only the subpixel stage
      // keeps the angle found by the earlier rounds.
      if (area_right <= area_left || area_bottom <= area_top || block_right <= block_left ||
          block_bottom <= block_top) {
        result_dx = result_dy = 0;
        result_angle = subpixel_stage ? (float)(r - angle_center) : 0.0f;
        break;
      }
      if (subpixel_stage) {
        subpixel_search(x, y);
        // subpixel_search leaves block minus match, and result_angle was stored as centre minus r.
        // Changing the signs gives match minus block, the same sense as the path that stops at
        // whole pixels.
        result_dx = -result_dx;
        result_dy = -result_dy;
        result_angle = -result_angle;
        break;
      }
      pixel_search(x, y, r);
      if (failed) {
        result_dx = result_dy = 0;
        result_angle = 0;
        break;
      }
      if (scale > 1) {
        // The next round looks only near the match: after scale 16 the area is 48 x 48, which
        // gives 6 x 6 positions at scale 8. An area that is already as small in either direction
        // is left alone.
        if (3 * scale < this->area_w && 3 * scale < this->area_h) this->area_w = this->area_h = 3 * scale;
        scale /= 2;
        // The angle range narrows to one and a half steps of this level, and never widens.
        a = std::min(1.5 * angle_step, a);
        x /= 4;
        y /= 4;
        continue;
      }
      if (action_type == 0 || action_type == 1 || action_type == 4) {
        subpixel_stage = 1;
        // The area runs from x - 2 to x + 2, and fill_package takes positions 1 to 4 from its
        // corner, x - 1 .. x + 2. With fractions on both sides this covers x - 1.75 to x + 2.75,
        // unless the frame's edge moves the area.
        this->area_w = this->area_h = 4;
        x /= 4;
        y /= 4;
        result_angle = (float)(angle_center - r);
        continue;
      }
      // Results are in quarter pixels: a block at 100 matched at 103 has x = 412 and gives 12.
      result_dx = hold_int((int64_t)x - 4 * (int64_t)block_left);
      result_dy = hold_int((int64_t)y - 4 * (int64_t)block_top);
      result_angle = (float)(r - angle_center);
      break;
    }
  }

  // Saved before the single-axis options below clear a direction, so the file holds the movement
  // on both axes.
  if (!skipped && !failed && tracking_type == 1) save_results(frame_number);
  if (vertical_only) result_dx = 0;
  if (horizontal_only) result_dy = 0;
}

void MotionQXScan::pixel_search(int& x_result, int& y_result, double& r_result) {
  // The scale is halved until the block spans at least 16 scaled pixels and the area at least 4,
  // both ways. A 200 x 120 block in a 100 x 100 area goes from 16 past 8, where 120 / 8 is only
  // 15, to 4.
  const int bw = block_right - block_left, bh = block_bottom - block_top;
  const int aw = area_right - area_left, ah = area_bottom - area_top;
  while (scale > 1 && !(bw / scale > 15 && bh / scale > 15 && aw / scale > 3 && ah / scale > 3)) scale /= 2;
  if (scale < 1) scale = 1;
  steps_x = std::max(1, aw / scale);
  steps_y = std::max(1, ah / scale);

  const int ws = block_frame->get_w() / scale, hs = block_frame->get_h() / scale;
  const double hw = ws * 0.5, hh = hs * 0.5;
  // The step is the turn that moves a corner of the scaled frame by about one pixel each way, in
  // degrees, so coarse levels take larger steps. For 720 x 480 at scale 16 the corner is at (22.5,
  // 15) and the step is about 3.
  angle_step = std::fabs(std::atan2(hh - 1, hw) - std::atan2(hh, hw - 1)) * 360 * 0.5 / M_PI;
  angle_count = 1;
  if (do_rotation && angle_step > 0 && angle_range > angle_step) {
    // A range of 6 either way with a step of 3 gives n = 4.5 and so 5 angles. The limit is tested
    // on the double, before the cast, so a huge quotient never reaches int.
    const double n = (angle_high - angle_low) / angle_step + 0.5;
    angle_count = n >= max_angles ? max_angles : std::max(1, (int)n + 1);
  }

  if (scale > 1) {
    if (!cache) {
      // A cache of the scan's own is emptied at every level, because its key does not tell one
      // pair of frames from the next and old images would be found again.
      cache = new MotionQXCache;
      cache_shared = 0;
      cache->clear();
    } else if (!cache_shared) {
      cache->clear();
    }
    // A new image is filled on the pool, a band of its rows a client.
    auto fill_from = [this](VFrame* src) {
      return [this, src](VFrame* image) {
        downsample_src = src;
        // Setting this turns every package of the run into a band of rows; see process_package.
        // The run takes place inside get_image, which holds the cache's lock, and the bands do not
        // need that lock.
        downsample_dst = image;
        set_package_count(std::min(get_total_clients(), std::max(1, image->get_h())));
        set_package_run(1);
        process_packages();
        // Must be cleared before the next pass, or its packages would be taken for bands and fill
        // this image again.
        downsample_src = downsample_dst = nullptr;
      };
    };
    search_image = cache->get_image(scale, 1, search_frame->get_w() / scale, search_frame->get_h() / scale,
                                    search_frame, fill_from(search_frame));
    block_image = cache->get_image(scale, 0, ws, hs, block_frame, fill_from(block_frame));
  } else {
    search_image = search_frame;
    block_image = block_frame;
  }

  const int model = block_image->get_color_model();
  const int ps = block_image->get_pixel_size();
  const double threshold = flat_threshold(model);
  const int bl = block_left / scale, bt = block_top / scale;
  // Cut to the image, so that the range is measured inside it.
  const int bws = std::max(0, std::min(bw / scale, block_image->get_w() - bl));
  const int bhs = std::max(0, std::min(bh / scale, block_image->get_h() - bt));
  const double range1 =
      calculate_range(block_image->get_row(bt) + (int64_t)bl * ps, (int)block_image->get_bytes_per_line(), bws, bhs, model);
  // A flat block would fit anywhere equally well, so the scan fails instead of reporting a chance
  // position. Written as a negation so that a range that is not a number fails too.
  if (!(range1 >= threshold)) {
    printf("MotionQXScan::pixel_search %d range fail range1=%f\n", 535, range1);
    failed = 1;
    return;
  }
  const int sl = area_left / scale, st = area_top / scale;
  // The search side is measured over one block's size at the area's corner, not over the whole
  // area.
  const int sws = std::max(0, std::min(bw / scale, search_image->get_w() - sl));
  const int shs = std::max(0, std::min(bh / scale, search_image->get_h() - st));
  const double range2 = calculate_range(search_image->get_row(st) + (int64_t)sl * ps,
                                        (int)search_image->get_bytes_per_line(), sws, shs, model);
  if (!(range2 >= threshold)) {
    printf("MotionQXScan::pixel_search %d range fail range2=%f\n", 548, range2);
    failed = 1;
    return;
  }

  if (!do_rotation) delete_rotated();
  if (do_rotation) {
    // The copies are kept from level to level and frame to frame, remade
    // only when a size changes.  Their boxes are worked out here; the
    // middle copy, which the position pass compares, is turned here, each
    // other one by its angle's package in the angle pass.
    while ((int)rotated.size() > angle_count) {
      delete rotated.back();
      rotated.pop_back();
    }
    // New slots start out null and get their frame in the loop below.
    rotated.resize(angle_count, nullptr);
    rotated_x.assign(angle_count, 0);
    rotated_y.assign(angle_count, 0);
    rotated_box.assign(4 * (size_t)angle_count, 0);
    const double bws_d = bw / scale, bhs_d = bh / scale;
    // D is the block's diagonal and phi its slope, from which the loop works out the upright box
    // around the turned block.
    const double D = std::hypot(bws_d, bhs_d);
    const double phi = std::atan2((double)bh, (double)bw);
    const int cx = (block_left + block_right) / 2 / scale, cy = (block_top + block_bottom) / 2 / scale;
    const int iw = block_image->get_w(), ih = block_image->get_h();
    for (int i = 0; i < angle_count; i++) {
      const double angle = step_to_angle(i, r_result);
      const double t = angle * M_PI / 180;
      // The box must hold both diagonals, so the larger extent counts. A 30 x 40 block has D = 50;
      // turned by 90 degrees, both cosines have size 0.8 and both sines 0.6, which gives a box of
      // 40 x 30.
      const double mw = std::max(std::fabs(D * std::cos(t + phi)), std::fabs(D * std::cos(t - phi)));
      const double mh = std::max(std::fabs(D * std::sin(t + phi)), std::fabs(D * std::sin(t - phi)));
      int x1 = (int)(cx - 0.5 * mw), y1 = (int)(cy - 0.5 * mh);
      int x2 = (int)(x1 + mw), y2 = (int)(y1 + mh);
      x1 = std::clamp(x1, 0, std::max(0, ws - 1)), x2 = std::clamp(x2, 0, std::max(0, ws - 1));
      y1 = std::clamp(y1, 0, std::max(0, hs - 1)), y2 = std::clamp(y2, 0, std::max(0, hs - 1));
      // The copy covers the turned box and the block it is compared over.
      const int cx1 = std::max(0, std::min(x1, bl)), cy1 = std::max(0, std::min(y1, bt));
      const int cx2 = std::min(iw, std::max(x2, bl + bws)), cy2 = std::min(ih, std::max(y2, bt + bhs));
      VFrame::keep_frame(rotated[i], std::max(1, cx2 - cx1), std::max(1, cy2 - cy1), model);
      rotated_x[i] = cx1;
      rotated_y[i] = cy1;
      int* box = &rotated_box[4 * (size_t)i];
      box[0] = x1, box[1] = y1, box[2] = x2, box[3] = y2;
    }
    rotated_cx = cx;
    rotated_cy = cy;
    // Kept apart from r_result, because the clients turn their copies around this centre until the
    // angle pass is over.
    rotated_center = r_result;
    rotated_count = (int)rotated.size();
    // A turn of a few hundred pixels: on this thread alone.
    if (!rotator) rotator = new AffineEngine(1, 1);
    turn_copy(rotator, angle_count / 2);
  }

  angle_pass = 0;
  package_count = steps_x * steps_y;
  const int64_t block_pixels = (int64_t)std::max(1, bws) * std::max(1, bhs);
  run_packages(package_count, block_pixels);
  // Fetched after the run, since init_packages may have grown the vector and moved its data.
  const int64_t* difference = differences.data();
  // Only a strictly smaller score replaces the best, so a tie goes to the lowest package number:
  // the upper row, then the column further left.
  int best = 0;
  for (int i = 1; i < package_count; i++)
    if (difference[i] < difference[best]) best = i;
  const auto* winner = (MotionQXScanPackage*)get_package(best);
  // Back to full size and into quarter pixels: column 13 at scale 4 is pixel 52 and is returned as
  // 208.
  x_result = hold_int((int64_t)winner->search_x * scale * 4);
  y_result = hold_int((int64_t)winner->search_y * scale * 4);

  if (do_rotation) {
    angle_pass = 1;
    package_count = angle_count;
    // The angle pass compares every angle at the position just found. fill_package takes it from
    // the area's corner and divides by the scale, which gives back the winner's own coordinates.
    area_left = x_result / 4;
    area_top = y_result / 4;
    // Each package turns its copy as well.
    run_packages(package_count, 2 * block_pixels);
    difference = differences.data();
    best = 0;
    for (int i = 1; i < package_count; i++)
      if (difference[i] < difference[best]) best = i;
    // r_result still holds the centre the copies were turned around, so the index maps to the
    // angle that was compared.
    r_result = step_to_angle(best, r_result);
    angle_pass = 0;
  }
}

void MotionQXScan::subpixel_search(int& x_result, int& y_result) {
  search_image = search_frame;
  block_image = block_frame;
  angle_pass = 0;
  // One compared size for every candidate, small enough that the farthest
  // candidate (4 right and down of the area's corner) and its interpolation
  // stay inside the search frame.
  const int W = search_frame->get_w(), H = search_frame->get_h();
  // A block 64 wide with area_left at 660 in a frame 720 wide is cut to 56. All candidates get the
  // same cut, so their sums cover equally many pixels and can be ranked.
  sub_w = std::min(block_right - block_left, W - (area_left + 4));
  sub_h = std::min(block_bottom - block_top, H - (area_top + 4));
  sub_w = std::max(sub_w, 0);
  sub_h = std::max(sub_h, 0);
  // Four by four positions, each with four by four fractions.
  package_count = 256;
  // Two comparisons of four taps a pixel.
  run_packages(package_count, 8 * (int64_t)std::max(1, sub_w) * std::max(1, sub_h));
  int64_t best = 0;
  for (int i = 0; i < package_count; i++) {
    const auto* pkg = (MotionQXScanPackage*)get_package(i);
    // The first package sets the starting score, whatever it is; after that only a smaller score
    // wins.
    if (i == 0 || pkg->difference < best) {
      best = pkg->difference;
      x_result = 4 * pkg->search_x + pkg->sub_x;
      y_result = 4 * pkg->search_y + pkg->sub_y;
      // With the block at 100, position 103 and a fraction of 1, x_result is 413 and result_dx is
      // -13; scan_frame turns it into 13, or 3.25 pixels.
      result_dx = hold_int(4 * (int64_t)block_left - x_result);
      result_dy = hold_int(4 * (int64_t)block_top - y_result);
    }
    if (pkg->difference_reverse < best) {
      best = pkg->difference_reverse;
      // Here the block was the shifted side, so the fraction is subtracted: the same package
      // stands for 411, or 2.75 pixels.
      x_result = 4 * pkg->search_x - pkg->sub_x;
      y_result = 4 * pkg->search_y - pkg->sub_y;
      result_dx = hold_int(4 * (int64_t)block_left - x_result);
      result_dy = hold_int(4 * (int64_t)block_top - y_result);
    }
  }
}
