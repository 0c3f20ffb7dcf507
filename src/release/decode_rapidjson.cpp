// decode.h over RapidJSON, the one JSON parser of both builds (header-only, Debian's
// rapidjson-dev).
//
// A document is parsed whole before any record is filled, so a syntax error anywhere wins
// over a type error. The reader builds the document through a guard that holds the text to
// limits RapidJSON leaves open: no value nested deeper than 1024 levels (the top-level value
// is at level 1), integers from the least int64 to the greatest uint64, other numbers within
// the range of double, texts that are still UTF-8 once their escapes are decoded, and nothing
// but white space after the value, not even a NUL byte. Such documents are invalid JSON even
// where the offending value sits in a member that no record lists.
#include "release/decode.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "common/utf8.h"

namespace vesk {
namespace {

using rapidjson::SizeType;
using rapidjson::Value;
using Status = Result<void>;

constexpr int kMaxDepth = 1024;

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isNumberChar(char c) {
  return isDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// The text as the reader takes it. RapidJSON's own streams take a NUL byte for the end of
// the input; this one lets the caller see how far the reader got, and lets a handler look
// at the text of the number it has just been given.
class Bytes {
 public:
  using Ch = char;

  explicit Bytes(std::string_view text)
      : begin_(text.data()), at_(text.data()), end_(text.data() + text.size()) {}

  Ch Peek() const { return at_ != end_ ? *at_ : '\0'; }
  Ch Take() { return at_ != end_ ? *at_++ : '\0'; }
  std::size_t Tell() const { return static_cast<std::size_t>(at_ - begin_); }
  bool atEnd() const { return at_ == end_; }

  // The number that ends where the reader stands. Its characters run back to the start or
  // to a bracket, comma, colon or white space, as nothing else may come before a number.
  std::string_view numberBehind() const {
    const char* from = at_;
    while (from != begin_ && isNumberChar(from[-1])) --from;
    return {from, static_cast<std::size_t>(at_ - from)};
  }

  // The writing half of RapidJSON's stream concept, used only when parsing in place, which
  // this decoder never does.
  Ch* PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  std::size_t PutEnd(Ch*) { return 0; }

 private:
  const char* begin_;
  const char* at_;
  const char* end_;
};

// 2^1024 - 2^970 in full: the least magnitude that rounds to infinity as a double.
constexpr std::string_view kOverflowDigits =
    "17976931348623158079372897140530341507993413271003782693617377898044496829276475094664901797"
    "75872070963302864166928879109465555478519404026306574886715058206819089020007083836762738548"
    "45817711531764475730270069855571366959622842914819860834936475292719074168444365510704342711"
    "559699508093042880177904174497792";

// Whether a number that the reader has accepted lies beyond the range of double: whether it
// rounds to infinity. Decided on the text, exactly, since RapidJSON's own conversion is off
// by a little at the edge of the range.
bool beyondDouble(std::string_view number) {
  std::size_t i = number.starts_with('-') ? 1 : 0;
  std::string digits;  // those of the integer part and the fraction
  for (; i < number.size() && isDigit(number[i]); ++i) digits += number[i];
  // The number's magnitude is 0.<digits> times ten to this power.
  long long scale = static_cast<long long>(digits.size());
  if (i < number.size() && number[i] == '.') {
    for (++i; i < number.size() && isDigit(number[i]); ++i) digits += number[i];
  }
  if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
    ++i;
    bool negative = i < number.size() && number[i] == '-';
    if (i < number.size() && (number[i] == '-' || number[i] == '+')) ++i;
    long long exponent = 0;
    for (; i < number.size() && isDigit(number[i]); ++i) {
      exponent = std::min(exponent * 10 + (number[i] - '0'), 1'000'000'000LL);
    }
    scale += negative ? -exponent : exponent;
  }
  std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return false;
  scale -= static_cast<long long>(first);
  constexpr auto kOverflowScale = static_cast<long long>(kOverflowDigits.size());
  if (scale != kOverflowScale) return scale > kOverflowScale;
  return std::string_view(digits).substr(first) >= kOverflowDigits;
}

// A \uDC00..\uDFFF escape with no high surrogate before it is decoded into the three bytes
// of that surrogate, which are not UTF-8. Raw text of that form does not pass the reader's
// validation, so the bytes ED A0..ED BF in a decoded text come only from such an escape.
bool holdsLoneSurrogate(const char* s, std::size_t n) {
  const char* end = s + n;
  for (const char* p = s; p < end; ++p) {
    p = static_cast<const char*>(std::memchr(p, '\xED', static_cast<std::size_t>(end - p)));
    if (p == nullptr) return false;
    if (p + 1 < end && static_cast<unsigned char>(p[1]) >= 0xA0) return true;
  }
  return false;
}

// Passes the reader's events on to the document and refuses the first that breaks a limit,
// keeping the reason for the message.
class Guard {
 public:
  using Ch = char;

  Guard(rapidjson::Document& doc, const Bytes& in) : doc_(doc), in_(in) {}

  const char* refusal() const { return refusal_; }

  bool Null() { return value() && doc_.Null(); }
  bool Bool(bool b) { return value() && doc_.Bool(b); }
  bool Int(int i) { return value() && doc_.Int(i); }
  bool Uint(unsigned u) { return value() && doc_.Uint(u); }
  bool Int64(std::int64_t i) { return value() && doc_.Int64(i); }
  bool Uint64(std::uint64_t u) { return value() && doc_.Uint64(u); }
  // Besides fractions and exponents, the reader hands over integers beyond 64 bits as
  // doubles. A double's value is never read, so the reader's quick conversion will do.
  bool Double(double d) {
    if (!value()) return false;
    std::string_view number = in_.numberBehind();
    if (number.find_first_of(".eE") == std::string_view::npos) {
      return refuse("integer beyond 64 bits");
    }
    if (beyondDouble(number)) return refuse("number beyond the range of double");
    return doc_.Double(d);
  }
  // Only called when numbers are parsed as strings, which this decoder never asks for.
  bool RawNumber(const Ch*, SizeType, bool) { return refuse("unexpected raw number"); }
  bool String(const Ch* s, SizeType n, bool copy) {
    if (!value()) return false;
    if (holdsLoneSurrogate(s, n)) return refuse("unpaired surrogate escape in a string");
    return doc_.String(s, n, copy);
  }
  bool Key(const Ch* s, SizeType n, bool copy) {
    if (holdsLoneSurrogate(s, n)) return refuse("unpaired surrogate escape in a string");
    return doc_.Key(s, n, copy);
  }
  bool StartObject() {
    if (!value()) return false;
    ++open_;
    return doc_.StartObject();
  }
  bool EndObject(SizeType members) {
    --open_;
    return doc_.EndObject(members);
  }
  bool StartArray() {
    if (!value()) return false;
    ++open_;
    return doc_.StartArray();
  }
  bool EndArray(SizeType elements) {
    --open_;
    return doc_.EndArray(elements);
  }

 private:
  // A value, empty containers included, lies one level below the containers still open.
  bool value() { return open_ < kMaxDepth || refuse("nested deeper than 1024 levels"); }
  bool refuse(const char* why) {
    refusal_ = why;
    return false;
  }

  rapidjson::Document& doc_;
  const Bytes& in_;
  int open_ = 0;
  const char* refusal_ = nullptr;
};

// Parses the whole text into doc, or says why it is not one JSON value within the limits.
Status parse(std::string_view json, rapidjson::Document& doc) {
  // A byte-order mark is not white space in JSON text.
  if (json.starts_with("\xEF\xBB\xBF")) {
    return fail("invalid JSON: byte-order mark before the value");
  }
  // RapidJSON keeps lengths in 32 bits.
  if (json.size() > std::numeric_limits<SizeType>::max()) {
    return fail("invalid JSON: text larger than 4 GiB");
  }
  // Iterative: hostile nesting cannot exhaust the stack while the reader checks its depth.
  constexpr unsigned kFlags =
      rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag;
  Bytes in(json);
  rapidjson::ParseResult parsed;
  const char* refusal = nullptr;
  auto generate = [&](rapidjson::Document& target) {
    Guard guard(target, in);
    rapidjson::Reader reader;
    parsed = reader.Parse<kFlags>(in, guard);
    refusal = guard.refusal();
    return !parsed.IsError();
  };
  doc.Populate(generate);
  if (!parsed.IsError() && in.atEnd()) return {};

  std::string why;
  std::size_t at = 0;
  if (!parsed.IsError()) {
    // The reader stopped at a NUL byte, which it takes for the end of the text.
    why = rapidjson::GetParseError_En(rapidjson::kParseErrorDocumentRootNotSingular);
    at = in.Tell();
  } else {
    why = refusal != nullptr ? refusal : rapidjson::GetParseError_En(parsed.Code());
    at = parsed.Offset();
  }
  if (why.ends_with('.')) why.pop_back();
  return fail("invalid JSON: " + why + " at byte " + std::to_string(at));
}

// The rules that fill records from the parsed document.

const char* typeName(const Value& v) {
  switch (v.GetType()) {
    case rapidjson::kNullType:
      return "null";
    case rapidjson::kFalseType:
    case rapidjson::kTrueType:
      return "bool";
    case rapidjson::kObjectType:
      return "object";
    case rapidjson::kArrayType:
      return "array";
    case rapidjson::kStringType:
      return "string";
    case rapidjson::kNumberType:
      return "number";
  }
  return "value";
}

std::string_view textOf(const Value& v) {
  return {v.GetString(), v.GetStringLength()};
}

// Where a value sits: a chain of steps from the value up to the root, kept on the stack of
// the rules that walk the document and spelt out only when an error names it.
struct Where {
  const Where* parent = nullptr;  // null for a member of the top-level object
  std::string_view key;           // the member's key, or empty for an array element
  std::size_t index = 0;          // the element's index, when key is empty

  std::string text() const {
    std::string out = parent != nullptr ? parent->text() : std::string();
    if (key.empty()) return out + "[" + std::to_string(index) + "]";
    return out.empty() ? std::string(key) : out + "." + std::string(key);
  }
};

Status typeError(const Value& v, const Where& at, const char* want) {
  return fail("json: cannot decode " + std::string(typeName(v)) + " into " + at.text() + " (want " +
              want + ")");
}

// Whether a member name equals an (ASCII, lower-case) key when letter case is ignored under
// Unicode simple case folding: besides the ASCII pairs, the Kelvin sign folds to k and the
// long s to s. The rule is this decoder's own, the same on every system; the path folding of
// common/case_fold.h follows the system's case mapping, which on Windows may fold neither.
// The reader has already checked that the name is UTF-8.
bool equalFoldKey(std::string_view name, std::string_view key) {
  for (char k : key) {
    auto c = decodeUtf8Front(name);
    if (!c) return false;
    name.remove_prefix(c->length);
    bool letter = k >= 'a' && k <= 'z';
    bool same = c->value == static_cast<char32_t>(k) ||
                (letter && c->value == static_cast<char32_t>(k - 'a' + 'A')) ||
                (k == 'k' && c->value == 0x212A) || (k == 's' && c->value == 0x017F);
    if (!same) return false;
  }
  return name.empty();
}

// The listed key that a member name stands for: the one it names exactly, or failing that
// the first equal to it without regard to case; none for a member that is not listed.
template <std::size_t N>
std::optional<std::size_t> keyFor(std::string_view name,
                                  const std::array<std::string_view, N>& keys) {
  for (std::size_t k = 0; k < N; ++k) {
    if (keys[k] == name) return k;
  }
  for (std::size_t k = 0; k < N; ++k) {
    if (equalFoldKey(name, keys[k])) return k;
  }
  return std::nullopt;
}

// Hands each listed member of obj to assign(key index, value, where) in document order, so
// the later of two members for one key wins; other members are passed over.
template <std::size_t N, typename Assign>
Status fillObject(const Value& obj, const Where* at, const std::array<std::string_view, N>& keys,
                  Assign assign) {
  for (const auto& member : obj.GetObject()) {
    auto k = keyFor(textOf(member.name), keys);
    if (!k) continue;
    const Where here{at, keys[*k]};
    if (auto r = assign(*k, member.value, here); !r) return r;
  }
  return {};
}

// Text and integer members: null leaves the field as it is.
Status assignText(const Value& v, const Where& at, std::string& field) {
  if (v.IsNull()) return {};
  if (!v.IsString()) return typeError(v, at, "string");
  field.assign(textOf(v));
  return {};
}

// An integer is a number written without fraction or exponent that fits int64.
Status assignInteger(const Value& v, const Where& at, std::int64_t& field) {
  if (v.IsNull()) return {};
  if (!v.IsInt64()) return typeError(v, at, "integer in int64 range");
  field = v.GetInt64();
  return {};
}

// A list member: null empties it; otherwise an array whose elements are objects (or null,
// which gives an empty record).
template <typename T, typename Fill>
Status assignList(const Value& v, const Where& at, std::vector<T>& field, Fill fill) {
  field.clear();
  if (v.IsNull()) return {};
  if (!v.IsArray()) return typeError(v, at, "array");
  field.reserve(v.Size());
  std::size_t index = 0;
  for (const Value& item : v.GetArray()) {
    const Where here{&at, {}, index++};
    T& record = field.emplace_back();
    if (item.IsNull()) continue;
    if (!item.IsObject()) return typeError(item, here, "object");
    if (auto r = fill(item, here, record); !r) return r;
  }
  return {};
}

Status fillRelease(const Value& obj, const Where& at, ReleaseItem& r) {
  static constexpr std::array<std::string_view, 3> kKeys{"version", "manifest", "created_at"};
  return fillObject(obj, &at, kKeys, [&r](std::size_t k, const Value& v, const Where& here) {
    std::string* fields[] = {&r.version, &r.manifest, &r.createdAt};
    return assignText(v, here, *fields[k]);
  });
}

Status fillChunk(const Value& obj, const Where& at, Chunk& c) {
  static constexpr std::array<std::string_view, 3> kKeys{"sha256", "size", "compressed_size"};
  return fillObject(obj, &at, kKeys, [&c](std::size_t k, const Value& v, const Where& here) {
    switch (k) {
      case 0:
        return assignText(v, here, c.sha256);
      case 1:
        return assignInteger(v, here, c.size);
      default:
        return assignInteger(v, here, c.compressedSize);
    }
  });
}

Status fillFile(const Value& obj, const Where& at, FileEntry& f) {
  static constexpr std::array<std::string_view, 5> kKeys{"path", "size", "sha256", "chunks",
                                                         "mode"};
  return fillObject(obj, &at, kKeys, [&f](std::size_t k, const Value& v, const Where& here) {
    switch (k) {
      case 0:
        return assignText(v, here, f.path);
      case 1:
        return assignInteger(v, here, f.size);
      case 2:
        return assignText(v, here, f.sha256);
      case 3:
        return assignList(v, here, f.chunks, fillChunk);
      default:
        return assignText(v, here, f.mode);
    }
  });
}

// A second self member fills the same record again rather than starting a new one.
Status assignSelf(const Value& v, const Where& at, std::optional<SelfInfo>& field) {
  if (v.IsNull()) {
    field.reset();
    return {};
  }
  if (!v.IsObject()) return typeError(v, at, "object");
  SelfInfo& s = field ? *field : field.emplace();
  static constexpr std::array<std::string_view, 4> kKeys{"version", "path", "sha256", "size"};
  return fillObject(v, &at, kKeys, [&s](std::size_t k, const Value& m, const Where& here) {
    switch (k) {
      case 0:
        return assignText(m, here, s.version);
      case 1:
        return assignText(m, here, s.path);
      case 2:
        return assignText(m, here, s.sha256);
      default:
        return assignInteger(m, here, s.size);
    }
  });
}

// The chunking member only lets an updater find chunks it already holds, and updaters
// that predate it ignore it whole: a value of any other shape is passed over the same way
// (the field is left empty) rather than refusing a manifest they would accept.
Status assignChunking(const Value& v, const Where& at, std::optional<ChunkingInfo>& field) {
  field.reset();
  if (!v.IsObject()) return {};
  ChunkingInfo info;
  static constexpr std::array<std::string_view, 4> kKeys{"algorithm", "min", "avg", "max"};
  auto filled =
      fillObject(v, &at, kKeys, [&info](std::size_t k, const Value& m, const Where& here) {
        switch (k) {
          case 0:
            return assignText(m, here, info.algorithm);
          case 1:
            return assignInteger(m, here, info.min);
          case 2:
            return assignInteger(m, here, info.avg);
          default:
            return assignInteger(m, here, info.max);
        }
      });
  if (filled) field = std::move(info);
  return {};
}

// Like chunking, compression only saves bytes: a value of another shape leaves the field
// empty (the raw chunks are fetched) rather than refusing the manifest.
Status assignCompression(const Value& v, const Where& at, std::optional<CompressionInfo>& field) {
  field.reset();
  if (!v.IsObject()) return {};
  CompressionInfo info;
  static constexpr std::array<std::string_view, 1> kKeys{"encoding"};
  auto filled = fillObject(v, &at, kKeys, [&info](std::size_t, const Value& m, const Where& here) {
    return assignText(m, here, info.encoding);
  });
  if (filled) field = std::move(info);
  return {};
}

Status fillIndex(const Value& root, IndexFile& idx) {
  static constexpr std::array<std::string_view, 2> kKeys{"latest", "releases"};
  return fillObject(root, nullptr, kKeys, [&idx](std::size_t k, const Value& v, const Where& at) {
    return k == 0 ? assignText(v, at, idx.latest) : assignList(v, at, idx.releases, fillRelease);
  });
}

Status fillManifest(const Value& root, Manifest& m) {
  static constexpr std::array<std::string_view, 7> kKeys{
      "app_id", "version", "created_at", "files", "self", "chunking", "compression"};
  return fillObject(root, nullptr, kKeys, [&m](std::size_t k, const Value& v, const Where& at) {
    switch (k) {
      case 0:
        return assignText(v, at, m.appId);
      case 1:
        return assignText(v, at, m.version);
      case 2:
        return assignText(v, at, m.createdAt);
      case 3:
        return assignList(v, at, m.files, fillFile);
      case 4:
        return assignSelf(v, at, m.self);
      case 5:
        return assignChunking(v, at, m.chunking);
      default:
        return assignCompression(v, at, m.compression);
    }
  });
}

// One whole document into its record: null gives an empty record, an object fills one, and
// any other top-level value is an error. Nothing decoded is returned with an error.
template <typename Record, typename Fill>
Result<Record> decodeDocument(std::string_view json, const char* recordName, Fill fill) {
  rapidjson::Document doc;
  if (auto parsed = parse(json, doc); !parsed) return fail(std::move(parsed).error());
  Record record{};
  if (doc.IsNull()) return record;
  if (!doc.IsObject()) {
    return fail("json: cannot decode " + std::string(typeName(doc)) + " into " + recordName);
  }
  if (auto filled = fill(doc, record); !filled) return fail(std::move(filled).error());
  return record;
}

}  // namespace

Result<IndexFile> decodeIndex(std::string_view json) {
  return decodeDocument<IndexFile>(json, "release index", fillIndex);
}

Result<Manifest> decodeManifest(std::string_view json) {
  auto m = decodeDocument<Manifest>(json, "manifest", fillManifest);
  if (!m) return m;
  // A copy in an encoding we cannot read is no copy: its chunk is fetched raw.
  if (!m->compression || m->compression->encoding != kGzipEncoding) {
    for (FileEntry& f : m->files) {
      for (Chunk& c : f.chunks) c.compressedSize = 0;
    }
  } else {
    for (FileEntry& f : m->files) {
      for (Chunk& c : f.chunks) c.compressedSize = std::max<std::int64_t>(c.compressedSize, 0);
    }
  }
  return m;
}

}  // namespace vesk
