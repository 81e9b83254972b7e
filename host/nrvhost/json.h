// The few pieces of JSON output the command-line host writes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// text as a JSON string with its quotes.  Control characters, quotes and
// backslashes are escaped; bytes that are not valid UTF-8 become U+FFFD.
std::string json_string(std::string_view text);
// A number in the shortest form that reads back exactly; null when it is not
// finite (JSON has no infinities).
std::string json_number(double value);
// ["a", "b"]
std::string json_string_list(const std::vector<std::string>& list);
