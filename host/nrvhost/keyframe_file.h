// Keyframe files of the command-line host: a sequence of
//   <KEYFRAME POSITION="N"> ... </KEYFRAME>
// blocks, each holding one keyframe's text as the host stores it (the
// plug-in's own tags).  XML declarations and comments between the blocks are
// skipped.
#pragma once

#include "nrv_api.h"
#include <string>
#include <vector>

struct KeyframeEntry {
  int64 position = 0;
  std::string text;  // the block's content, surrounding white space removed
  int line = 0;      // line of the opening tag, from 1
};

// Parses the content of a keyframe file.  Returns 0, or 1 with a message in
// error that starts with "line N: ".  A file without any block, a block
// without a whole-number POSITION, an unclosed block, two blocks at one
// position, text outside the blocks and a block whose text is not well-formed
// XML are all errors.
int parse_keyframes(const std::string& content, std::vector<KeyframeEntry>& out, std::string& error);
// Reads and parses a file; messages start with the file's name.
int read_keyframe_file(const std::string& path, std::vector<KeyframeEntry>& out, std::string& error);
