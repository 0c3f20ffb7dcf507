#include "publish/json_writer.h"

namespace vesk::publish {

void appendJsonString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0x0f]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

void JsonWriter::newline() {
  out_.push_back('\n');
  out_.append(2 * nonEmpty_.size(), ' ');
}

void JsonWriter::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (nonEmpty_.empty()) return;
  if (nonEmpty_.back()) out_.push_back(',');
  nonEmpty_.back() = true;
  newline();
}

void JsonWriter::key(std::string_view name) {
  beforeValue();
  appendJsonString(out_, name);
  out_ += ": ";
  afterKey_ = true;
}

void JsonWriter::beginObject() {
  beforeValue();
  out_.push_back('{');
  nonEmpty_.push_back(false);
}

void JsonWriter::beginArray() {
  beforeValue();
  out_.push_back('[');
  nonEmpty_.push_back(false);
}

void JsonWriter::close(char bracket) {
  bool hadElements = nonEmpty_.back();
  nonEmpty_.pop_back();
  if (hadElements) newline();
  out_.push_back(bracket);
  if (nonEmpty_.empty()) out_.push_back('\n');
}

void JsonWriter::endObject() {
  close('}');
}
void JsonWriter::endArray() {
  close(']');
}

void JsonWriter::value(std::string_view s) {
  beforeValue();
  appendJsonString(out_, s);
}

void JsonWriter::value(std::int64_t n) {
  beforeValue();
  out_ += std::to_string(n);
}

}  // namespace vesk::publish
