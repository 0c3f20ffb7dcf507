#include "platform/registry_store.h"

#include <array>
#include <charconv>
#include <utility>
#include <vector>

#include "common/text.h"

namespace vesk {
namespace {

constexpr std::string_view kHeader = "vesk-updater registry 1";

struct TypeName {
  RegistryType type;
  std::string_view name;
};
constexpr std::array<TypeName, 5> kTypeNames{{
    {RegistryType::kSz, "REG_SZ"},
    {RegistryType::kExpandSz, "REG_EXPAND_SZ"},
    {RegistryType::kBinary, "REG_BINARY"},
    {RegistryType::kDword, "REG_DWORD"},
    {RegistryType::kQword, "REG_QWORD"},
}};

std::string_view typeName(RegistryType t) {
  for (const auto& tn : kTypeNames) {
    if (tn.type == t) return tn.name;
  }
  return "REG_BINARY";
}

bool parseType(std::string_view name, RegistryType& out) {
  for (const auto& tn : kTypeNames) {
    if (tn.name == name) {
      out = tn.type;
      return true;
    }
  }
  return false;
}

// A field as percentUnescape reads it, into out.
bool unescape(std::string_view s, std::string& out) {
  auto text = percentUnescape(s);
  if (!text) return false;
  out = std::move(*text);
  return true;
}

std::vector<std::string_view> splitTabs(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    auto tab = line.find('\t');
    fields.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) return fields;
    line.remove_prefix(tab + 1);
  }
}

bool isNumber(std::string_view s) {
  std::uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && ptr == s.data() + s.size();
}

bool parseLine(std::string_view line, RegistryStore& store) {
  auto f = splitTabs(line);
  std::string key;
  if (f.size() == 2 && f[0] == "key") {
    if (!unescape(f[1], key)) return false;
    store.key(key);
    return true;
  }
  if (f.size() != 5 || f[0] != "value") return false;
  std::string name;
  RegistryValue v;
  if (!unescape(f[1], key) || !unescape(f[2], name) || !parseType(f[3], v.type) ||
      !unescape(f[4], v.data)) {
    return false;
  }
  if ((v.type == RegistryType::kDword || v.type == RegistryType::kQword) && !isNumber(v.data)) {
    return false;
  }
  store.key(key)[name] = std::move(v);
  return true;
}

}  // namespace

const RegistryValues* RegistryStore::findKey(const std::string& path) const {
  auto it = keys_.find(path);
  return it == keys_.end() ? nullptr : &it->second;
}

Result<std::string> RegistryStore::stringOf(const RegistryValue* value) {
  if (value == nullptr) return fail("The system cannot find the file specified.");
  if (value->type != RegistryType::kSz && value->type != RegistryType::kExpandSz) {
    return fail("registry value is not a string");
  }
  return value->data.substr(0, value->data.find('\0'));
}

std::string RegistryStore::serialize() const {
  std::string out(kHeader);
  out += '\n';
  for (const auto& [path, values] : keys_) {
    out += "key\t" + percentEscape(path) + "\n";
    for (const auto& [name, v] : values) {
      out += "value\t" + percentEscape(path) + "\t" + percentEscape(name) + "\t";
      out += typeName(v.type);
      out += "\t" + percentEscape(v.data) + "\n";
    }
  }
  return out;
}

Result<RegistryStore> RegistryStore::parse(std::string_view text) {
  RegistryStore store;
  std::size_t lineNo = 0;
  while (!text.empty()) {
    auto nl = text.find('\n');
    if (nl == std::string_view::npos) return fail("registry file: last line has no end");
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl + 1);
    ++lineNo;
    bool ok = lineNo == 1 ? line == kHeader : parseLine(line, store);
    if (!ok) return fail("registry file: line " + std::to_string(lineNo) + " is damaged");
  }
  return store;
}

}  // namespace vesk
