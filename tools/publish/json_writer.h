// A small JSON writer for the release documents: objects, arrays, strings and integers,
// two spaces of indentation per level. Strings must be valid UTF-8 (callers check outside
// text with isValidUtf8, common/utf8.h's, named here too); quotes, back-slashes and control
// characters are escaped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/utf8.h"

namespace vesk::publish {

using vesk::isValidUtf8;

// Appends s as a JSON string literal, quotes included.
void appendJsonString(std::string& out, std::string_view s);

class JsonWriter {
 public:
  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  // The name of the next member of the current object.
  void key(std::string_view name);
  void value(std::string_view s);
  void value(std::int64_t n);

  // The text so far, with a final line feed once the top-level value is closed.
  const std::string& text() const { return out_; }

 private:
  void beforeValue();
  void newline();
  void close(char bracket);

  std::string out_;
  // One entry per open object or array: whether it already holds an element.
  std::vector<bool> nonEmpty_;
  bool afterKey_ = false;
};

}  // namespace vesk::publish
