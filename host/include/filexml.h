// XML as the host keeps plug-in settings: a flat stream of tags with typed
// properties, and the text between them.  Reading never goes past the
// buffer; malformed input ends the read.
#pragma once

#include "nrv_api.h"
#include <string>
#include <vector>

// A growable text buffer: the XML of one keyframe.
class NRV_API XMLBuffer {
 public:
  XMLBuffer() = default;
  explicit XMLBuffer(const char* text) : text(text ? text : "") {}
  const char* cstr() const { return text.c_str(); }
  long length() const { return (long)text.size(); }
  void set(const char* t) { text = t ? t : ""; }
  void clear() { text.clear(); }
  std::string text;
};

class NRV_API XMLTag {
 public:
  XMLTag();
  ~XMLTag();

  // Title without the angle brackets ("BRIGHTNESS", "/BRIGHTNESS").
  void set_title(const char* title);
  const char* get_title() const { return title.c_str(); }
  int title_is(const char* title) const;  // 1 when equal (case-sensitive)

  void set_property(const char* name, const char* value);
  void set_property(const char* name, const std::string& value) { set_property(name, value.c_str()); }
  void set_property(const char* name, int value);
  void set_property(const char* name, int64 value);
  void set_property(const char* name, float value);
  void set_property(const char* name, double value);

  // Typed reads; the default is returned when the attribute is missing.  A
  // number that does not parse gives 0, as strtod/strtol do.
  int get_property(const char* name, int default_value) const;
  int64 get_property(const char* name, int64 default_value) const;
  float get_property(const char* name, float default_value) const;
  double get_property(const char* name, double default_value) const;
  // Copies the text into value (at most 1024 bytes including the end) when
  // present; returns value either way.
  char* get_property(const char* name, char* value) const;
  // The text, or null when missing.
  const char* get_property_text(const char* name) const;
  int has_property(const char* name) const;
  int total_properties() const { return (int)properties.size(); }
  const char* get_property_name(int i) const { return properties[i].first.c_str(); }
  const char* get_property_value(int i) const { return properties[i].second.c_str(); }

  void clear();
  // Writes "<TITLE A=\"v\" ...>" into out.
  void write_to(std::string& out) const;

  std::string title;
  std::vector<std::pair<std::string, std::string>> properties;
};

class NRV_API FileXML {
 public:
  explicit FileXML(int coded = 1);
  ~FileXML();

  // Writes go to the buffer (replacing its content at the first write);
  // reads come from it.
  void set_shared_output(XMLBuffer* buffer);
  void set_shared_input(XMLBuffer* buffer);
  void set_shared_input(const char* text, long length = -1);

  // Appends the current tag and clears it for the next one.
  void append_tag();
  void append_newline();
  // Appends text (escaped) between tags.
  void append_text(const char* text);
  void append_data(const char* data, long length);
  void terminate_string();

  // Reads the next tag into `tag`.  Returns 0 when a tag was read, 1 at the
  // end of the input or when the input is malformed (the read ends there).
  int read_tag();
  // The text after the last tag read, up to the next tag (unescaped).
  const char* read_text();
  // Reads text up to the closing tag named tag_end ("/NAME"), leaving the
  // closing tag as the next one.
  std::string read_text_until(const char* tag_end);

  const char* get_output() const;
  // Whether the last read_tag stopped on malformed input.
  int is_malformed() const { return malformed; }

  XMLTag tag;

 private:
  XMLBuffer* output = nullptr;
  XMLBuffer own_output;
  bool output_started = false;
  std::string input_copy;
  const char* input = nullptr;
  long input_len = 0;
  long pos = 0;
  std::string text_after_tag;
  int malformed = 0;
};

// Escaping used for attribute values and text.
NRV_API std::string xml_escape(const char* text);
NRV_API std::string xml_unescape(const char* text, long length);
