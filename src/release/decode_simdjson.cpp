#include "release/decode.h"

#include <simdjson.h>

#include <functional>
#include <string>

namespace vesk {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// Decoding stops at the first problem; `where` names the member for the message.
using Status = Result<void>;

const char* typeName(element_type t) {
  switch (t) {
    case element_type::ARRAY: return "array";
    case element_type::OBJECT: return "object";
    case element_type::INT64:
    case element_type::UINT64:
    case element_type::DOUBLE: return "number";
    case element_type::STRING: return "string";
    case element_type::BOOL: return "bool";
    case element_type::NULL_VALUE: return "null";
  }
  return "value";
}

Status typeError(element v, const std::string& where, const char* want) {
  return fail("json: cannot decode " + std::string(typeName(v.type())) + " into " + where +
              " (want " + want + ")");
}

// Next code point of UTF-8 text s at i (the parser has already validated the text).
char32_t nextCodePoint(std::string_view s, std::size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (int k = 1; k < len && i + k < s.size(); ++k) {
    cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  }
  i += static_cast<std::size_t>(len);
  return cp;
}

// Whether a member name equals an (ASCII, lower-case) key when letter case is ignored under
// Unicode simple case folding: besides the ASCII pairs, the Kelvin sign folds to k and the
// long s to s.
bool equalFoldKey(std::string_view name, std::string_view key) {
  std::size_t i = 0;
  for (char k : key) {
    if (i >= name.size()) return false;
    char32_t c = nextCodePoint(name, i);
    bool letter = k >= 'a' && k <= 'z';
    bool same = c == static_cast<char32_t>(k) ||
                (letter && c == static_cast<char32_t>(k - 'a' + 'A')) ||
                (k == 'k' && c == 0x212A) || (k == 's' && c == 0x017F);
    if (!same) return false;
  }
  return i == name.size();
}

// One listed member of a record: its key and how its value is stored.
struct Member {
  std::string_view key;
  std::function<Status(element, const std::string&)> assign;
};

// Fills a record from an object: each member goes to the key it names exactly, or failing
// that to a key equal to it without regard to case; later members win; others are ignored.
Status decodeObject(element obj, const std::string& where, const std::vector<Member>& members) {
  for (auto [name, value] : obj.get_object()) {
    const Member* target = nullptr;
    for (const Member& m : members) {
      if (m.key == name) {
        target = &m;
        break;
      }
    }
    if (target == nullptr) {
      for (const Member& m : members) {
        if (equalFoldKey(name, m.key)) {
          target = &m;
          break;
        }
      }
    }
    if (target == nullptr) continue;
    std::string at = where.empty() ? std::string(target->key) : where + "." + std::string(target->key);
    if (auto r = target->assign(value, at); !r) return r;
  }
  return {};
}

// Text and integer members: null leaves the field as it is.
Member text(std::string_view key, std::string& field) {
  return {key, [&field](element v, const std::string& at) -> Status {
            if (v.is_null()) return {};
            if (!v.is_string()) return typeError(v, at, "string");
            field = std::string(std::string_view(v.get_string().value()));
            return {};
          }};
}

Member integer(std::string_view key, std::int64_t& field) {
  return {key, [&field](element v, const std::string& at) -> Status {
            if (v.is_null()) return {};
            if (v.type() != element_type::INT64) return typeError(v, at, "integer in int64 range");
            field = v.get_int64().value();
            return {};
          }};
}

// A list member: null empties it; otherwise an array whose elements are objects (or null,
// which gives an empty record).
template <typename T, typename Fill>
Member list(std::string_view key, std::vector<T>& field, Fill fill) {
  return {key, [&field, fill](element v, const std::string& at) -> Status {
            field.clear();
            if (v.is_null()) return {};
            if (!v.is_array()) return typeError(v, at, "array");
            std::size_t index = 0;
            for (element item : v.get_array()) {
              std::string item_at = at + "[" + std::to_string(index++) + "]";
              T& rec = field.emplace_back();
              if (item.is_null()) continue;
              if (!item.is_object()) return typeError(item, item_at, "object");
              if (auto r = fill(item, item_at, rec); !r) return r;
            }
            return {};
          }};
}

Status fillRelease(element obj, const std::string& at, ReleaseItem& r) {
  return decodeObject(obj, at,
                      {text("version", r.Version), text("manifest", r.Manifest),
                       text("created_at", r.CreatedAt)});
}

Status fillChunk(element obj, const std::string& at, Chunk& c) {
  return decodeObject(obj, at, {text("sha256", c.SHA256), integer("size", c.Size)});
}

Status fillFile(element obj, const std::string& at, FileEntry& f) {
  return decodeObject(obj, at,
                      {text("path", f.Path), integer("size", f.Size), text("sha256", f.SHA256),
                       list("chunks", f.Chunks, fillChunk), text("mode", f.Mode)});
}

Status fillSelf(element obj, const std::string& at, SelfInfo& s) {
  return decodeObject(obj, at,
                      {text("version", s.Version), text("path", s.Path), text("sha256", s.SHA256),
                       integer("size", s.Size)});
}

Member self(std::string_view key, std::optional<SelfInfo>& field) {
  return {key, [&field](element v, const std::string& at) -> Status {
            if (v.is_null()) {
              field.reset();
              return {};
            }
            if (!v.is_object()) return typeError(v, at, "object");
            if (!field) field.emplace();
            return fillSelf(v, at, *field);
          }};
}

// Parses one whole document and hands its top-level object to fill; null leaves the
// record empty.
template <typename T, typename Fill>
Result<T> decodeDocument(std::string_view json, const char* recordName, Fill fill) {
  if (json.starts_with("\xEF\xBB\xBF")) return fail("invalid JSON: byte-order mark before the value");
  simdjson::dom::parser parser;
  simdjson::padded_string padded(json);
  element root;
  if (auto err = parser.parse(padded).get(root); err) {
    return fail(std::string("invalid JSON: ") + simdjson::error_message(err));
  }
  T record{};
  if (root.is_null()) return record;
  if (!root.is_object()) {
    return fail("json: cannot decode " + std::string(typeName(root.type())) + " into " + recordName);
  }
  if (auto r = fill(root, record); !r) return fail(r.error());
  return record;
}

}  // namespace

Result<IndexFile> decodeIndex(std::string_view json) {
  return decodeDocument<IndexFile>(json, "release index", [](element root, IndexFile& idx) {
    return decodeObject(root, "", {text("latest", idx.Latest),
                                   list("releases", idx.Releases, fillRelease)});
  });
}

Result<Manifest> decodeManifest(std::string_view json) {
  return decodeDocument<Manifest>(json, "manifest", [](element root, Manifest& m) {
    return decodeObject(root, "",
                        {text("app_id", m.AppID), text("version", m.Version),
                         text("created_at", m.CreatedAt), list("files", m.Files, fillFile),
                         self("self", m.Self)});
  });
}

}  // namespace vesk
