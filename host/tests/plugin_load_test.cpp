// Every built plug-in file is loaded as the editor loads it: dlopen with
// RTLD_NOW | RTLD_LOCAL in a process that holds only the host library and the
// allowed run-time libraries.  Its dynamic symbol table must export the
// factory new_plugin and nothing else, every symbol it needs must resolve,
// and the client it makes must answer its title and kind.
#include "pluginclient.h"
#include "pluginfile.h"
#include "pluginserver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

// Filled by read_dynamic_info in the order of the file's tables. After a failure it may be partly
// filled and must not be used; check_plugin_file returns before looking at it.
struct DynamicInfo {
  std::vector<std::string> exports;  // defined symbols other files can bind to
  std::vector<std::string> needed;   // DT_NEEDED libraries
};

// Reads the dynamic symbol table and the needed libraries of a 64-bit
// little-endian ELF file, checking every offset against the file's size.
bool read_dynamic_info(const std::string& path, DynamicInfo& info, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path;
    return false;
  }
  // The additional parentheses around the first argument are needed: without them this line would
  // declare a function named file instead of reading the stream.
  const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Compares by subtraction because offset + size could wrap around. With a file of 100 bytes,
  // offset 40 and size 2^64 - 8, the sum would wrap to 32 and look fine, while the test size <= 60
  // fails. The first comparison keeps the subtraction from going below zero.
  auto fits = [&](uint64_t offset, uint64_t size) {
    return offset <= file.size() && size <= file.size() - offset;
  };
  Elf64_Ehdr eh;
  if (!fits(0, sizeof(eh))) {
    error = "not an ELF file";
    return false;
  }
  // Structures are copied out and not read through a cast pointer, since an offset taken from the
  // file need not be aligned for the type. The same holds for symbols and dynamic entries below.
  memcpy(&eh, file.data(), sizeof(eh));
  if (memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
      eh.e_ident[EI_DATA] != ELFDATA2LSB) {
    error = "not a 64-bit little-endian ELF file";
    return false;
  }
  // The entry size must equal that of the structure, because the whole table is copied into the
  // vector in one go.
  if (eh.e_shentsize != sizeof(Elf64_Shdr) || !fits(eh.e_shoff, (uint64_t)eh.e_shnum * sizeof(Elf64_Shdr))) {
    error = "bad section headers";
    return false;
  }
  std::vector<Elf64_Shdr> sections(eh.e_shnum);
  // A file without section headers copies nothing, skips the loop and ends at the message about
  // the missing dynamic symbol table.
  if (eh.e_shnum) memcpy(sections.data(), file.data() + eh.e_shoff, eh.e_shnum * sizeof(Elf64_Shdr));
  // Reads a name from a string table. The name must start inside the table, the table must lie
  // inside the file and the closing zero must come before the table ends; otherwise the result is
  // false and out is left alone. Without the last condition a name could run on into the bytes
  // behind the table.
  auto string_at = [&](const Elf64_Shdr& table, uint64_t offset, std::string& out) {
    if (offset >= table.sh_size || !fits(table.sh_offset, table.sh_size)) return false;
    const char* begin = file.data() + table.sh_offset + offset;
    const char* end = (const char*)memchr(begin, 0, table.sh_size - offset);
    if (!end) return false;
    out.assign(begin, end);
    return true;
  };
  bool have_dynsym = false;
  for (const Elf64_Shdr& s : sections) {
    // Looks at the dynamic symbol table, which the loader uses, and not at the full symbol table,
    // which also lists names no other file can bind to and is missing from stripped files.
    if (s.sh_type != SHT_DYNSYM && s.sh_type != SHT_DYNAMIC) continue;
    // For both section types sh_link is the index of the string table that holds their names. It
    // comes from the file, so it is checked before it is used as an index.
    if (s.sh_link >= sections.size() || !fits(s.sh_offset, s.sh_size)) {
      error = "bad dynamic section";
      return false;
    }
    const Elf64_Shdr& strings = sections[s.sh_link];
    if (s.sh_type == SHT_DYNSYM) {
      have_dynsym = true;
      if (s.sh_entsize != sizeof(Elf64_Sym)) {
        error = "bad dynamic symbol table";
        return false;
      }
      // Starts at 1 because entry 0 of a symbol table is reserved and names nothing. An empty
      // table does not enter the loop.
      for (uint64_t i = 1; i < s.sh_size / sizeof(Elf64_Sym); i++) {
        Elf64_Sym sym;
        memcpy(&sym, file.data() + s.sh_offset + i * sizeof(Elf64_Sym), sizeof(sym));
        const int bind = ELF64_ST_BIND(sym.st_info), type = ELF64_ST_TYPE(sym.st_info);
        const int visibility = ELF64_ST_VISIBILITY(sym.st_other);
        // An undefined entry is something the plug-in imports. Whether it can be resolved is
        // decided by dlopen in check_plugin_file, not here.
        if (sym.st_shndx == SHN_UNDEF) continue;
        // Unique symbols count as exports as well: GCC can use that binding for static data of
        // templates and inline functions, which other files can then bind to.
        if (bind != STB_GLOBAL && bind != STB_WEAK && bind != STB_GNU_UNIQUE) continue;
        // Hidden and internal symbols cannot be bound from outside, so a factory built with hidden
        // visibility is not listed and is reported as missing.
        if (visibility != STV_DEFAULT && visibility != STV_PROTECTED) continue;
        if (type == STT_SECTION || type == STT_FILE) continue;
        std::string name;
        if (!string_at(strings, sym.st_name, name)) {
          error = "bad symbol name";
          return false;
        }
        info.exports.push_back(name);
      }
    } else {
      for (uint64_t i = 0; i < s.sh_size / sizeof(Elf64_Dyn); i++) {
        Elf64_Dyn dyn;
        memcpy(&dyn, file.data() + s.sh_offset + i * sizeof(Elf64_Dyn), sizeof(dyn));
        // The null tag ends the dynamic array; entries after it are spare room and carry no
        // meaning.
        if (dyn.d_tag == DT_NULL) break;
        if (dyn.d_tag != DT_NEEDED) continue;
        std::string name;
        // For a needed library the value is an offset into the string table, not a pointer.
        if (!string_at(strings, dyn.d_un.d_val, name)) {
          error = "bad needed-library name";
          return false;
        }
        info.needed.push_back(name);
      }
    }
  }
  if (!have_dynsym) {
    error = "no dynamic symbol table";
    return false;
  }
  return true;
}

// Libraries a plug-in file may need besides what the host process provides:
// the compiler's and C library's run time (with the sanitizers' in a
// sanitizer build), and for the plug-ins that analyse images or show native
// panels, OpenCV, ONNX Runtime and Qt 6 with the host's own Qt side
// (libnrvhostqt, kept apart so that plug-ins without a panel never load Qt).
bool allowed_library(const std::string& soname) {
  // Only the beginning of the name is compared, so version suffixes do not matter: libstdc++.so.6
  // matches. The ".so" in "libc.so" keeps out names such as libcrypto.so that merely start with
  // the same letters, while entries without it, such as "libopencv_", admit a whole family of
  // libraries.
  static const char* const prefixes[] = {
      "libstdc++.so", "libm.so",    "libgcc_s.so",    "libc.so",  "libgomp.so", "ld-linux",
      "libasan.so",   "libubsan.so", "libopencv_",    "libonnxruntime", "libQt6",
      "libnrvhostqt.so"};
  for (const char* p : prefixes)
    if (soname.compare(0, strlen(p), p) == 0) return true;
  return false;
}

// Everything wrong with a plug-in file, one line each; empty when it is fit
// to load.
std::vector<std::string> check_plugin_file(const std::string& path) {
  std::vector<std::string> problems;
  DynamicInfo info;
  std::string error;
  // A file whose tables cannot be read yields this single problem. It is not passed to dlopen, and
  // the checks on exports and libraries would have nothing to work on.
  if (!read_dynamic_info(path, info, error)) return {path + ": " + error};
  bool has_factory = false;
  for (const auto& name : info.exports) {
    if (name == "new_plugin") has_factory = true;
    else problems.push_back("exports " + name);
  }
  if (!has_factory) problems.push_back("does not export new_plugin");
  for (const auto& lib : info.needed)
    if (!allowed_library(lib)) problems.push_back("needs " + lib);

  // Drops an error still pending from an earlier call, so that the text read below belongs to this
  // dlopen.
  dlerror();
  // RTLD_NOW makes a missing function fail here and not at its first call. RTLD_NODELETE keeps the
  // code mapped after dlclose. The load is tried even when problems were found above, so one run
  // reports them all.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);  // as PluginFile
  if (!handle) {
    const char* e = dlerror();
    problems.push_back(std::string("cannot load: ") + (e ? e : "unknown error"));
  } else {
    // Asked only when the table lists the factory; otherwise its absence is already in the report.
    if (has_factory && !dlsym(handle, "new_plugin")) problems.push_back("new_plugin does not resolve");
    dlclose(handle);
  }
  return problems;
}

std::string join(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

// Cuts the directory and the last three characters, so "/plugins/gain.so" gives "gain". The ending
// is not checked: callers must pass names that end in ".so". Without a slash, rfind gives npos,
// and adding 1 wraps to 0, which keeps the whole string.
std::string base_name(const std::string& path) {
  std::string name = path.substr(path.rfind('/') + 1);
  return name.size() > 3 ? name.substr(0, name.size() - 3) : name;
}

std::vector<std::string> plugin_files() { return PluginFile::list(PluginFile::plugin_dir()); }

// What the editor must read from each plug-in that has been built so far.
struct Expected {
  // The plug-in's file name without directory and ending, as base_name returns it. It is the key
  // for the search and need not resemble the title.
  const char* name;
  const char* title;
  // video selects the kind: 1 for video, 0 for audio and -1 for a theme, so there is no separate
  // column for audio. The other columns are flags, and for a theme they are not compared one by
  // one.
  int video, realtime, multichannel, synthesis, transition;
};
// Searched by name from top to bottom, so the order has no meaning. A plug-in file without an
// entry fails its test, but an entry without a file goes unnoticed, because the tests run over the
// files that were found.
const Expected expected_kinds[] = {
    {"alpha", "Alpha", 1, 1, 0, 1, 0},
    {"brightness", "Brightness/Contrast", 1, 1, 0, 0, 0},
    {"channelmap", "Swap channels", 1, 1, 0, 1, 0},
    {"colorspace", "ColorSpace", 1, 1, 0, 0, 0},
    {"colorsieve", "Color Sieve", 1, 1, 0, 0, 0},
    {"huetone", "Hue saturation", 1, 1, 0, 0, 0},
    {"studiorange", "RGB - 601", 1, 1, 0, 0, 0},
    {"yuv", "YUV", 1, 1, 0, 0, 0},
    {"gamma", "Gamma", 1, 1, 0, 0, 0},
    {"threshold", "Threshold", 1, 1, 0, 0, 0},
    {"histogram", "Histogram", 1, 1, 0, 0, 0},
    {"tonespread", "Tonespread", 1, 1, 0, 0, 0},
    {"tonecurve", "Histogram Bezier", 1, 1, 0, 0, 0},
    {"gradewheels", "Color 3 Way", 1, 1, 0, 0, 0},
    // Themes: neither video nor audio (video -1).
    {"theme_proof", "Proof", -1, 0, 0, 0, 0},
    {"theme_ember", "Dazurida", -1, 0, 0, 0, 0},
    {"theme_harbor", "R.A.Z.", -1, 0, 0, 0, 0},
    {"channelbalance", "Color Balance", 1, 1, 0, 0, 0},
    {"gradient", "Gradient", 1, 1, 0, 1, 0},
    {"swatch", "Color Swatch", 1, 1, 0, 1, 0},
    {"rgbnudge", "RGBNudge", 1, 1, 0, 0, 0},
    {"yuvnudge", "YUVNudge", 1, 1, 0, 0, 0},
    {"chromarepair", "CHROMAREPAIR", 1, 1, 0, 0, 0},
    {"filmnegative", "Film Negative", 1, 1, 0, 1, 0},
    {"spillkey", "Chroma key (Avid)", 1, 1, 0, 0, 0},
    {"huekey", "Chroma key (HSV)", 1, 1, 0, 0, 0},
    {"colorkey", "Chroma key", 1, 1, 0, 0, 0},
    {"crikey", "CriKey", 1, 1, 0, 0, 0},
    {"tracer", "Tracer", 1, 1, 0, 0, 0},
    {"gain", "Gain", 0, 1, 0, 0, 0},
    {"compressor", "Compressor", 0, 1, 1, 0, 0},
    {"bandcompressor", "Compressor Multi", 0, 1, 1, 0, 0},
    {"parametric", "EQ Parametric", 0, 1, 0, 0, 0},
    {"reverb", "Reverb", 0, 1, 1, 1, 0},
    {"combreverb", "CombReverb", 0, 1, 1, 0, 0},
    {"echo", "Echo", 0, 1, 1, 0, 0},
    {"trackmix", "Overlay", 0, 1, 1, 0, 0},
    {"crossfade", "Crossfade", 0, 0, 0, 0, 1},
    {"rampfill", "Interpolate", 0, 1, 0, 0, 0},
    {"silencecut", "Remove Gaps", 0, 1, 0, 0, 0},
    {"soundlag", "Delay audio", 0, 1, 0, 0, 0},
    {"soundrepeat", "Loop audio", 0, 1, 0, 1, 0},
    {"soundbackward", "Reverse audio", 0, 1, 0, 0, 0},
    {"soundcapture", "Live Audio", 0, 1, 1, 1, 0},
    {"discgrab", "CD Ripper", 0, 0, 1, 0, 0},
    {"phaseflip", "Invert Audio", 0, 1, 0, 0, 0},
    {"biasremover", "DC Offset", 0, 1, 0, 0, 0},
    {"spikeremover", "SpikeRemover", 0, 1, 0, 0, 0},
    {"level", "SoundLevel", 0, 1, 0, 0, 0},
    {"normalize", "Normalize", 0, 0, 1, 0, 0},
    {"lengthchange", "Time stretch", 0, 0, 0, 0, 0},
    {"stretchratio", "Time Stretch RT", 0, 1, 0, 1, 0},
    {"pitch", "Pitch shift", 0, 1, 0, 0, 0},
    {"sampleratio", "SampleRatio", 0, 1, 0, 1, 0},
    {"resample", "Resample", 0, 0, 0, 0, 0},
    {"spectrogram", "Spectrogram", 0, 1, 0, 0, 0},
    {"wavescope", "WaveScope", 0, 1, 1, 0, 0},
    {"graphic", "EQ Graphic", 0, 1, 0, 0, 0},
    {"echoremover", "EchoRemover", 0, 1, 0, 0, 0},
    {"whirl", "Whirl", 1, 1, 0, 0, 0},
    {"flip", "Flip", 1, 1, 0, 0, 0},
    {"mirror", "Mirror", 1, 1, 0, 0, 0},
    {"rotate", "Rotate", 1, 1, 0, 0, 0},
    {"crop", "Crop & Position", 1, 1, 0, 0, 0},
    {"translate", "Translate", 1, 1, 0, 0, 0},
    {"scale", "Scale", 1, 1, 0, 0, 0},
    {"aspectscale", "Scale Ratio", 1, 1, 0, 0, 0},
    {"contentfit", "Auto Scale", 1, 1, 0, 0, 0},
    {"downsample", "Downsample", 1, 1, 0, 0, 0},
    {"polar", "Polar", 1, 1, 0, 0, 0},
    {"lens", "Lens", 1, 1, 0, 0, 0},
    {"perspective", "Perspective", 1, 1, 0, 0, 0},
    {"regionblur", "RegionBlur", 1, 1, 0, 0, 0},
    {"fisheyepano", "Zozaro Riz", 1, 1, 0, 0, 0},
    {"randomshake", "RandomShake", 1, 1, 0, 0, 0},
    {"interpolate", "Interpolate Bayer", 1, 1, 0, 0, 0},
    {"fieldpack", "720 to 480", 1, 0, 0, 0, 0},
    {"fieldhalf", "1080 to 540", 1, 1, 0, 0, 0},
    {"fieldshrink", "1080 to 480", 1, 1, 0, 0, 0},
    {"wave", "Wave", 1, 1, 0, 0, 0},
    {"blur", "Blur", 1, 1, 0, 0, 0},
    {"sharpen", "Sharpen", 1, 1, 0, 0, 0},
    {"unsharp", "Unsharp", 1, 1, 0, 0, 0},
    {"edge", "Edge", 1, 1, 0, 0, 0},
    {"vocoder", "Vocoder", 0, 1, 1, 0, 0},
    {"chorus", "Chorus", 0, 1, 1, 1, 0},
    {"flanger", "Flanger", 0, 1, 0, 0, 0},
    {"tremolo", "Tremolo", 0, 1, 0, 0, 0},
    {"denoise", "Denoise", 0, 1, 0, 0, 0},
    {"spectralclean", "SpectralClean", 0, 1, 0, 0, 0},
    {"burn", "ViredezAR", 1, 1, 0, 0, 0},
    {"aging", "RavorEZ", 1, 1, 0, 0, 0},
    {"ghostscan", "DizidavidizIZ", 1, 1, 0, 0, 0},
    {"dot", "DedEV", 1, 1, 0, 0, 0},
    {"oilbrush", "Oil painting", 1, 1, 0, 0, 0},
    {"motion", "Motion", 1, 1, 1, 0, 0},
    {"motion-qx", "MotionQX", 1, 1, 1, 0, 0},
    {"motion-zt", "MotionZT", 1, 1, 1, 0, 0},
    {"pointpair", "Motion 2 Point", 1, 1, 1, 0, 0},
    {"unshake", "Unshake", 1, 1, 1, 0, 0},
    {"inbetween", "Interpolate Video", 1, 1, 0, 0, 0},
    {"platekey", "Difference key", 1, 1, 1, 0, 0},
    {"foreground", "Foreground", 1, 1, 0, 1, 0},
    {"synthesizer", "Synthesizer", 0, 1, 0, 1, 0},
    {"streakblur", "Linear Blur", 1, 1, 0, 0, 0},
    {"burstblur", "Zoom Blur", 1, 1, 0, 0, 0},
    {"spinblur", "Radial Blur", 1, 1, 0, 0, 0},
    {"camerablur", "Motion Blur", 1, 1, 0, 0, 0},
};

class PluginFileTest : public testing::TestWithParam<std::string> {};

TEST_P(PluginFileTest, ExportsOnlyTheFactoryAndResolves) {
  const auto problems = check_plugin_file(GetParam());
  EXPECT_TRUE(problems.empty()) << GetParam() << ":\n" << join(problems);
}

TEST_P(PluginFileTest, MakesAClientWithTitleAndKind) {
  // Declared before the server, so it is destroyed after it. The code of the client lives in this
  // file.
  PluginFile file;
  std::string error;
  ASSERT_EQ(file.open(GetParam(), error), 0) << error;
  PluginServer server;
  PluginClient* client = file.new_client(&server);
  ASSERT_NE(client, nullptr);
  // The client was given the server when it was made; this sets the link in the other direction
  // before the client is asked anything.
  server.client = client;
  // A null title becomes an empty string, which the next check reports, since building a
  // std::string from a null pointer is undefined.
  const std::string title = client->plugin_title() ? client->plugin_title() : "";
  EXPECT_FALSE(title.empty());
  EXPECT_NE(title, "Untitled");
  // Themes give the editor images, not processing.
  const bool theme = plugin_is_theme(client);
  if (!theme) {
    // Comparing the two flags for inequality demands exactly one of them: both set and both clear
    // fail alike.
    EXPECT_NE(client->is_video() != 0, client->is_audio() != 0)
        << title << " is neither or both of video and audio";
  }
  const std::string name = base_name(GetParam());
  bool listed = false;
  for (const auto& e : expected_kinds) {
    if (name != e.name) continue;
    listed = true;
    EXPECT_EQ(title, e.title);
    EXPECT_EQ(theme, e.video < 0);
    if (theme) {
      // A theme must leave all three kinds clear. The remaining flags describe processing and are
      // skipped.
      EXPECT_FALSE(client->is_video() || client->is_audio() || client->is_transition());
      continue;
    }
    EXPECT_EQ(client->is_video() != 0, e.video != 0);
    EXPECT_EQ(client->is_audio() != 0, e.video == 0);
    EXPECT_EQ(client->is_realtime() != 0, e.realtime != 0);
    EXPECT_EQ(client->is_multichannel() != 0, e.multichannel != 0);
    EXPECT_EQ(client->is_synthesis() != 0, e.synthesis != 0);
    EXPECT_EQ(client->is_transition() != 0, e.transition != 0);
  }
  // Makes the table part of adding a plug-in: a new file fails here until its title and kind are
  // entered.
  EXPECT_TRUE(listed) << name << " is not in expected_kinds: add its title and kind there";
  // The order matters. The server lets go of the client first, so it keeps no dangling pointer for
  // its own destruction; the client is deleted next, while its file is still open, because its
  // destructor is code from that file; the file is closed last.
  server.client = nullptr;
  delete client;
  file.close();
}

// googletest accepts only letters, digits and underscores in a name, so "motion-qx" becomes
// "motion_qx". Names must stay distinct after this step: two files that differ only in such a
// character would clash.
std::string test_name(const testing::TestParamInfo<std::string>& info) {
  std::string name = base_name(info.param);
  // isalnum is undefined for negative values other than EOF, which a plain char above 127 can be,
  // hence the cast.
  for (char& c : name)
    if (!isalnum((unsigned char)c)) c = '_';
  return name;
}

// With no plug-in in the directory the suite gets no tests, which googletest would report as a
// failure of its own. This allows it, and the test below that compares the build's list with the
// directory catches the case.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(PluginFileTest);
INSTANTIATE_TEST_SUITE_P(Built, PluginFileTest, testing::ValuesIn(plugin_files()), test_name);

// The build's plug-in list and the plug-in directory agree, so the checks
// above cannot pass on an empty directory.
TEST(PluginLoad, EveryBuiltPluginIsInThePluginDirectory) {
  std::ifstream list(NRV_EXPECTED_PLUGINS_FILE);
  ASSERT_TRUE(list) << NRV_EXPECTED_PLUGINS_FILE;
  std::set<std::string> found;
  for (const auto& path : plugin_files()) found.insert(base_name(path));
  int expected = 0;
  // The list holds one name on a line, without directory or ending, to match what base_name
  // produces. Only names missing from the directory are reported here; additional files are not.
  for (std::string name; std::getline(list, name);) {
    if (name.empty()) continue;
    expected++;
    EXPECT_TRUE(found.count(name)) << name << ".so is missing from " << PluginFile::plugin_dir();
  }
  // An empty list would pass the loop without checking anything.
  EXPECT_GT(expected, 0);
}

// The check refuses what the editor could not load or would load wrongly.
struct BadModule {
  // Words with spaces are fine here: the lambda of the instantiation turns "extra export" into
  // extra_export for the test's name.
  const char* what;
  const char* path;
  const char* problem;  // part of the report
};

class BadModuleTest : public testing::TestWithParam<BadModule> {};

TEST_P(BadModuleTest, IsRefused) {
  const auto problems = check_plugin_file(GetParam().path);
  const std::string report = join(problems);
  // Only part of the report has to match, since a module may have further problems as well.
  EXPECT_NE(report.find(GetParam().problem), std::string::npos) << GetParam().what << ":\n" << report;
}

// The cases fail at different stages: the unresolved symbol in the text dlopen reports, the
// additional export and the hidden factory in the symbol table, and the last file before any table
// is read. "ELF file" fits both messages read_dynamic_info can give there, for a file shorter than
// an ELF header and for one with the wrong signature.
INSTANTIATE_TEST_SUITE_P(
    Modules, BadModuleTest,
    testing::Values(BadModule{"unresolved symbol", NRV_UNRESOLVED_MODULE, "nrv_test_missing_symbol"},
                    BadModule{"extra export", NRV_EXTRA_EXPORT_MODULE, "exports nrv_test_extra_export"},
                    BadModule{"hidden factory", NRV_NO_FACTORY_MODULE, "does not export new_plugin"},
                    BadModule{"not a shared object", NRV_NOT_ELF_FILE, "ELF file"}),
    [](const testing::TestParamInfo<BadModule>& info) {
      std::string name = info.param.what;
      for (char& c : name)
        if (!isalnum((unsigned char)c)) c = '_';
      return name;
    });

// The host's own loader refuses the module with the unresolved symbol too.
TEST(PluginLoad, HostLoaderReportsTheUnresolvedSymbol) {
  PluginFile file;
  std::string error;
  EXPECT_NE(file.open(NRV_UNRESOLVED_MODULE, error), 0);
  EXPECT_NE(error.find("nrv_test_missing_symbol"), std::string::npos) << error;
  // A failed open must leave the object closed, so a caller has nothing to undo.
  EXPECT_FALSE(file.is_open());
}

}  // namespace
