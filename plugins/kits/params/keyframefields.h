// A configuration's plain fields as one table: for each, its keyframe
// attribute, its member and how it goes between two keyframes.  From the
// table a configuration class gets what every one of them writes by hand:
// copy_from, equivalent, interpolate and the reading and writing of its
// keyframe attributes.  The class keeps its own methods and calls the table
// from them; whatever a class does differently (a field rounded rather than
// truncated, a tag left open, only the first tag read) it writes by hand
// beside the call.
//
//   static const KeyframeFields<BrightnessConfig> fields(KeyframeCompare::exact, {
//       {"BRIGHTNESS", &BrightnessConfig::brightness, KeyframeMix::linear},
//       {"CONTRAST", &BrightnessConfig::contrast, KeyframeMix::linear},
//       {"LUMA", &BrightnessConfig::luma, KeyframeMix::truncated},
//   });
//   void BrightnessConfig::copy_from(BrightnessConfig& that) { fields.copy(*this, that); }
//
// Fields are float, double, int or bool members.  Attributes are written in
// table order with the member's own type (a bool as 1 or 0), so the text is
// what the hand-written form gives.
#pragma once

#include "filexml.h"
#include "keyframe.h"
#include "keyframestep.h"

#include <climits>
#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

// How a field goes from the previous keyframe to the next.
enum class KeyframeMix {
  // The weighted sum of the two values (keyframe_weights); integer and bool
  // fields truncate it as `truncated` does.
  linear,
  // The weighted sum truncated toward zero; into an int it is held to the
  // range of int, and a sum that is no number gives 0.  A bool is the
  // truncated sum of 1 and 0 not being 0.
  truncated,
  // The previous keyframe's value.
  earlier,
  // The next keyframe's value.
  later,
};

// How equivalent compares float and double fields: exactly, or equal when
// they differ by less than 0.001.  int and bool fields compare exactly.
enum class KeyframeCompare { exact, near };

template <class C>
class KeyframeField {
 public:
  enum Type { FLOAT, DOUBLE, INT, BOOL };

  KeyframeField(const char* attribute, float C::*member, KeyframeMix mix)
      : attribute(attribute), type(FLOAT), mix(mix) {
    this->member.f = member;
  }
  KeyframeField(const char* attribute, double C::*member, KeyframeMix mix)
      : attribute(attribute), type(DOUBLE), mix(mix) {
    this->member.d = member;
  }
  KeyframeField(const char* attribute, int C::*member, KeyframeMix mix)
      : attribute(attribute), type(INT), mix(mix) {
    this->member.i = member;
  }
  KeyframeField(const char* attribute, bool C::*member, KeyframeMix mix)
      : attribute(attribute), type(BOOL), mix(mix) {
    this->member.b = member;
  }
  // The same, with the value read from a keyframe held to min..max (a value
  // that is no number becomes 0 first).  Values set otherwise are not held.
  template <class M>
  KeyframeField(const char* attribute, M C::*member, KeyframeMix mix, double min, double max)
      : KeyframeField(attribute, member, mix) {
    clamped = true;
    this->min = min;
    this->max = max;
  }

  const char* attribute;
  Type type;
  union {
    float C::*f;
    double C::*d;
    int C::*i;
    bool C::*b;
  } member;
  KeyframeMix mix;
  bool clamped = false;
  double min = 0;
  double max = 0;
};

template <class C>
class KeyframeFields {
 public:
  using Field = KeyframeField<C>;

  KeyframeFields(KeyframeCompare compare, std::initializer_list<Field> fields)
      : compare(compare), fields(fields) {}

  const std::vector<Field>& get_fields() const { return fields; }

  void copy(C& to, const C& from) const {
    for (const Field& f : fields) {
      switch (f.type) {
        case Field::FLOAT:
          to.*f.member.f = from.*f.member.f;
          break;
        case Field::DOUBLE:
          to.*f.member.d = from.*f.member.d;
          break;
        case Field::INT:
          to.*f.member.i = from.*f.member.i;
          break;
        case Field::BOOL:
          to.*f.member.b = from.*f.member.b;
          break;
      }
    }
  }

  // 1 when every field is equal (floating fields as `compare` says), else 0.
  int equivalent(const C& a, const C& b) const {
    const bool near = compare == KeyframeCompare::near;
    for (const Field& f : fields) {
      switch (f.type) {
        case Field::FLOAT: {
          const float x = a.*f.member.f, y = b.*f.member.f;
          if (near ? !((double)std::fabs(x - y) < 0.001) : !(x == y)) return 0;
          break;
        }
        case Field::DOUBLE: {
          const double x = a.*f.member.d, y = b.*f.member.d;
          if (near ? !(std::fabs(x - y) < 0.001) : !(x == y)) return 0;
          break;
        }
        case Field::INT:
          if (a.*f.member.i != b.*f.member.i) return 0;
          break;
        case Field::BOOL:
          if (a.*f.member.b != b.*f.member.b) return 0;
          break;
      }
    }
    return 1;
  }

  // Sets every field of out from prev and next by its mix.
  void interpolate(C& out, const C& prev, const C& next, int64 prev_position, int64 next_position,
                   int64 current_position) const {
    interpolate(out, prev, next, keyframe_weights(prev_position, next_position, current_position));
  }

  void interpolate(C& out, const C& prev, const C& next, const KeyframeWeights& w) const {
    for (const Field& f : fields) {
      switch (f.type) {
        case Field::FLOAT:
          out.*f.member.f = pick(f.mix, prev.*f.member.f, next.*f.member.f, [&](float p, float n) {
            const double sum = (double)p * w.prev + (double)n * w.next;
            return (float)(f.mix == KeyframeMix::truncated ? std::trunc(sum) : sum);
          });
          break;
        case Field::DOUBLE:
          out.*f.member.d =
              pick(f.mix, prev.*f.member.d, next.*f.member.d, [&](double p, double n) {
                const double sum = p * w.prev + n * w.next;
                return f.mix == KeyframeMix::truncated ? std::trunc(sum) : sum;
              });
          break;
        case Field::INT:
          out.*f.member.i = pick(f.mix, prev.*f.member.i, next.*f.member.i, [&](int p, int n) {
            return truncate_to_int((double)p * w.prev + (double)n * w.next);
          });
          break;
        case Field::BOOL:
          out.*f.member.b = pick(f.mix, prev.*f.member.b, next.*f.member.b, [&](bool p, bool n) {
            return truncate_to_int((p ? 1.0 : 0.0) * w.prev + (n ? 1.0 : 0.0) * w.next) != 0;
          });
          break;
      }
    }
  }

  // Sets the attributes on tag, in table order.
  void write(XMLTag& tag, const C& c) const {
    for (const Field& f : fields) {
      switch (f.type) {
        case Field::FLOAT:
          tag.set_property(f.attribute, c.*f.member.f);
          break;
        case Field::DOUBLE:
          tag.set_property(f.attribute, c.*f.member.d);
          break;
        case Field::INT:
          tag.set_property(f.attribute, c.*f.member.i);
          break;
        case Field::BOOL:
          tag.set_property(f.attribute, c.*f.member.b ? 1 : 0);
          break;
      }
    }
  }

  // Reads the attributes of tag; a missing attribute keeps the field's value.
  void read(const XMLTag& tag, C& c) const {
    for (const Field& f : fields) {
      switch (f.type) {
        case Field::FLOAT: {
          float v = tag.get_property(f.attribute, c.*f.member.f);
          if (f.clamped) v = (float)hold(v, f.min, f.max);
          c.*f.member.f = v;
          break;
        }
        case Field::DOUBLE: {
          double v = tag.get_property(f.attribute, c.*f.member.d);
          if (f.clamped) v = hold(v, f.min, f.max);
          c.*f.member.d = v;
          break;
        }
        case Field::INT: {
          int v = tag.get_property(f.attribute, c.*f.member.i);
          if (f.clamped) v = v < f.min ? (int)f.min : (v > f.max ? (int)f.max : v);
          c.*f.member.i = v;
          break;
        }
        case Field::BOOL:
          c.*f.member.b = tag.get_property(f.attribute, c.*f.member.b ? 1 : 0) != 0;
          break;
      }
    }
  }

  // The common keyframe text: "<TITLE attributes></TITLE>" and a newline.
  void save(KeyFrame* keyframe, const char* title, const C& c) const {
    FileXML output(1);
    output.set_shared_output(keyframe->xbuf);
    output.tag.set_title(title);
    write(output.tag, c);
    output.append_tag();
    output.tag.set_title(("/" + std::string(title)).c_str());
    output.append_tag();
    output.append_newline();
    output.terminate_string();
  }

  // Reads every tag titled `title` in the keyframe text, in order.
  void load(KeyFrame* keyframe, const char* title, C& c) const {
    FileXML input(1);
    input.set_shared_input(keyframe->xbuf);
    while (!input.read_tag())
      if (input.tag.title_is(title)) read(input.tag, c);
  }

  // Truncates toward zero, held to the range of int; no number gives 0.
  static int truncate_to_int(double value) {
    if (!(value > (double)INT_MIN)) return value != value ? 0 : INT_MIN;
    if (value >= (double)INT_MAX) return INT_MAX;
    return (int)value;
  }

 private:
  template <class T, class Mix>
  static T pick(KeyframeMix mix, T prev, T next, Mix&& sum) {
    if (mix == KeyframeMix::earlier) return prev;
    if (mix == KeyframeMix::later) return next;
    return sum(prev, next);
  }

  static double hold(double v, double min, double max) {
    if (v != v) v = 0;
    return v < min ? min : (v > max ? max : v);
  }

  KeyframeCompare compare;
  std::vector<Field> fields;
};
