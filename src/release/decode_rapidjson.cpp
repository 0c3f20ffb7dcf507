// decode.h over RapidJSON's SAX reader, the one JSON parser of both builds (header-only,
// Debian's rapidjson-dev).
//
// No document tree is built. The text is read twice, both times through a guard that holds
// it to limits RapidJSON leaves open: no value nested deeper than 1024 levels (the top-level
// value is at level 1), integers from the least int64 to the greatest uint64, other numbers
// within the range of double, texts that are still UTF-8 once their escapes are decoded, and
// nothing but white space after the value, not even a NUL byte. Such documents are invalid
// JSON even where the offending value sits in a member that no record lists. The first
// reading checks the whole text and the types of the listed members and counts the elements
// of every listed list; only a document that passes both is read again, to fill its records,
// each list reserved at its exact length. A syntax error anywhere thus wins over a type
// error, and decoding holds little beyond the text and the records it makes.
#include "release/decode.h"

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/utf8.h"
#include "release/record_members.h"

namespace vesk {
namespace {

using rapidjson::SizeType;
using Status = Result<void>;

constexpr int kMaxDepth = 1024;

constexpr bool isDigit(char c) {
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

// Passes the reader's events on to the next handler and refuses the first that breaks a
// limit, keeping the reason for the message.
template <typename Next>
class Guard {
 public:
  using Ch = char;

  Guard(Next& next, const Bytes& in) : next_(next), in_(in) {}

  const char* refusal() const { return refusal_; }

  bool Null() { return value() && next_.Null(); }
  bool Bool(bool b) { return value() && next_.Bool(b); }
  bool Int(int i) { return value() && next_.Int(i); }
  bool Uint(unsigned u) { return value() && next_.Uint(u); }
  bool Int64(std::int64_t i) { return value() && next_.Int64(i); }
  bool Uint64(std::uint64_t u) { return value() && next_.Uint64(u); }
  // Besides fractions and exponents, the reader hands over integers beyond 64 bits as
  // doubles. A double's value is never read, so the reader's quick conversion will do.
  bool Double(double d) {
    if (!value()) return false;
    std::string_view number = in_.numberBehind();
    if (number.find_first_of(".eE") == std::string_view::npos) {
      return refuse("integer beyond 64 bits");
    }
    if (beyondDouble(number)) return refuse("number beyond the range of double");
    return next_.Double(d);
  }
  // Only called when numbers are parsed as strings, which this decoder never asks for.
  bool RawNumber(const Ch*, SizeType, bool) { return refuse("unexpected raw number"); }
  bool String(const Ch* s, SizeType n, bool copy) {
    if (!value()) return false;
    if (holdsLoneSurrogate(s, n)) return refuse("unpaired surrogate escape in a string");
    return next_.String(s, n, copy);
  }
  bool Key(const Ch* s, SizeType n, bool copy) {
    if (holdsLoneSurrogate(s, n)) return refuse("unpaired surrogate escape in a string");
    return next_.Key(s, n, copy);
  }
  bool StartObject() {
    if (!value()) return false;
    ++open_;
    return next_.StartObject();
  }
  bool EndObject(SizeType members) {
    --open_;
    return next_.EndObject(members);
  }
  bool StartArray() {
    if (!value()) return false;
    ++open_;
    return next_.StartArray();
  }
  bool EndArray(SizeType elements) {
    --open_;
    return next_.EndArray(elements);
  }

 private:
  // A value, empty containers included, lies one level below the containers still open.
  bool value() { return open_ < kMaxDepth || refuse("nested deeper than 1024 levels"); }
  bool refuse(const char* why) {
    refusal_ = why;
    return false;
  }

  Next& next_;
  const Bytes& in_;
  int open_ = 0;
  const char* refusal_ = nullptr;
};

// Reads the whole text into handler, or says why it is not one JSON value within the limits.
// The handler must take every event (return true): the verdict is the text's alone.
template <typename Handler>
Status readAll(std::string_view json, Handler& handler) {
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
  Guard<Handler> guard(handler, in);
  rapidjson::Reader reader;
  const rapidjson::ParseResult parsed = reader.Parse<kFlags>(in, guard);
  if (!parsed.IsError() && in.atEnd()) return {};

  std::string why;
  std::size_t at = 0;
  if (!parsed.IsError()) {
    // The reader stopped at a NUL byte, which it takes for the end of the text.
    why = rapidjson::GetParseError_En(rapidjson::kParseErrorDocumentRootNotSingular);
    at = in.Tell();
  } else {
    why = guard.refusal() != nullptr ? guard.refusal() : rapidjson::GetParseError_En(parsed.Code());
    at = parsed.Offset();
  }
  if (why.ends_with('.')) why.pop_back();
  return fail("invalid JSON: " + why + " at byte " + std::to_string(at));
}

// The rules that fill records from the reader's events.

// The JSON type of a value, as type errors name it.
enum class Type : std::uint8_t { kNull, kBool, kNumber, kString, kObject, kArray };

const char* typeName(Type t) {
  switch (t) {
    case Type::kNull:
      return "null";
    case Type::kBool:
      return "bool";
    case Type::kNumber:
      return "number";
    case Type::kString:
      return "string";
    case Type::kObject:
      return "object";
    case Type::kArray:
      return "array";
  }
  return "value";
}

// One value as the rules see it. Containers are told by their start alone.
struct Value {
  Type type = Type::kNull;
  std::string_view text;    // a string's
  bool integer = false;     // a number written without fraction or exponent that fits int64
  std::int64_t number = 0;  // its value, when integer
};

Value ofType(Type type) {
  Value v;
  v.type = type;
  return v;
}
Value integer(std::int64_t n) {
  Value v = ofType(Type::kNumber);
  v.integer = true;
  v.number = n;
  return v;
}
Value text(std::string_view s) {
  Value v = ofType(Type::kString);
  v.text = s;
  return v;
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

// The listed key of a record that a member name stands for: the one it names exactly, or
// failing that the first equal to it without regard to case; none for a member that is not
// listed. The exact comparisons are made against each key as a constant.
template <typename Record>
std::optional<std::size_t> keyFor(std::string_view name) {
  static constexpr const auto& kKeys = record::kKeys<Record>;
  std::optional<std::size_t> found;
  [&]<std::size_t... K>(std::index_sequence<K...>) {
    (void)(((name == kKeys[K]) && (found = K, true)) || ...);
  }(std::make_index_sequence<kKeys.size()>{});
  if (found) return found;
  for (std::size_t k = 0; k < kKeys.size(); ++k) {
    if (equalFoldKey(name, kKeys[k])) return k;
  }
  return std::nullopt;
}

// The records, lists and advisory records that a container of the document fills, told by
// the type of the pointer; each is null while checking.
using Target =
    std::variant<IndexFile*, ReleaseItem*, Manifest*, FileEntry*, Chunk*, SelfInfo*,
                 std::optional<ChunkingInfo>*, std::optional<CompressionInfo>*,
                 std::vector<ReleaseItem>*, std::vector<FileEntry>*, std::vector<Chunk>*>;

// What a target of type T* is: a record, a list of records, or an advisory record, which is
// emptied again when one of its members is of the wrong type.
template <typename T>
struct Follows {
  static constexpr bool kList = false;
  static constexpr bool kAdvisory = false;
  using Record = T;
};
template <typename E>
struct Follows<std::vector<E>> {
  static constexpr bool kList = true;
  static constexpr bool kAdvisory = false;
  using Element = E;
};
template <typename R>
struct Follows<std::optional<R>> {
  static constexpr bool kList = false;
  static constexpr bool kAdvisory = true;
  using Record = R;
};

// keyFor and equalFoldKey rely on every record's keys being plain lower-case ASCII words,
// none listed twice: then the first key that a member name matches is the only one.
template <typename T>
consteval bool plainKeys() {
  if constexpr (Follows<T>::kList) {
    return true;
  } else {
    const auto& keys = record::kKeys<typename Follows<T>::Record>;
    for (std::size_t k = 0; k < keys.size(); ++k) {
      if (keys[k].empty()) return false;
      for (char c : keys[k]) {
        if (!((c >= 'a' && c <= 'z') || isDigit(c) || c == '_')) return false;
      }
      for (std::size_t j = 0; j < k; ++j) {
        if (keys[j] == keys[k]) return false;
      }
    }
    return true;
  }
}
template <typename... T>
consteval bool allKeysPlain(const std::variant<T*...>*) {
  return (plainKeys<T>() && ...);
}
static_assert(allKeysPlain(static_cast<const Target*>(nullptr)));

// A list emptied, with room for exactly n elements. A list already filled by an earlier
// member for the same key gives its room back.
template <typename E>
void resetList(std::vector<E>& list, std::size_t n) {
  std::vector<E>().swap(list);
  list.reserve(n);
}

// A reader handler that applies the rules to one document. Checking (no record given), it
// finds the first type error in document order and counts the elements of each listed
// list; filling, it writes the record, taking the counts of a check of the same text. It
// takes every event: after a type error it only lets the reader finish checking the text.
class Rules {
 public:
  using Ch = char;

  // Checks a document whose top level fills a record of root's type; root is null.
  Rules(Target root, const char* recordName) : root_(root), recordName_(recordName) {}
  // Fills *root from a document that a check passed, with that check's counts.
  Rules(Target root, const char* recordName, std::vector<std::uint32_t> counts)
      : root_(root), recordName_(recordName), filling_(true), counts_(std::move(counts)) {}

  const std::optional<std::string>& typeError() const { return error_; }
  std::vector<std::uint32_t> takeCounts() && { return std::move(counts_); }

  bool Null() { return scalar(ofType(Type::kNull)); }
  bool Bool(bool) { return scalar(ofType(Type::kBool)); }
  bool Int(int i) { return scalar(integer(i)); }
  bool Uint(unsigned u) { return scalar(integer(u)); }
  bool Int64(std::int64_t i) { return scalar(integer(i)); }
  bool Uint64(std::uint64_t u) {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return scalar(u <= kMax ? integer(static_cast<std::int64_t>(u)) : ofType(Type::kNumber));
  }
  bool Double(double) { return scalar(ofType(Type::kNumber)); }
  bool RawNumber(const Ch*, SizeType, bool) { return scalar(ofType(Type::kNumber)); }
  bool String(const Ch* s, SizeType n, bool) { return scalar(text({s, n})); }
  bool Key(const Ch* s, SizeType n, bool) {
    if (quiet()) return true;
    Frame& f = frames_.back();
    f.member = kUnlisted;
    if (f.failed || f.list) return true;
    std::visit(
        [&]<typename T>(T*) {
          if constexpr (!Follows<T>::kList) {
            if (auto k = keyFor<typename Follows<T>::Record>({s, n})) {
              f.member = static_cast<int>(*k);
            }
          }
        },
        f.target);
    return true;
  }
  bool StartObject() { return open(Type::kObject); }
  bool StartArray() { return open(Type::kArray); }
  bool EndObject(SizeType) { return close(); }
  bool EndArray(SizeType) { return close(); }

 private:
  static constexpr int kUnlisted = -1;

  // An open container that the rules follow.
  struct Frame {
    Target target;
    std::string_view key;      // the step from the container around it: a member's key,
    std::size_t index = 0;     // or, for an empty key, an element's index
    int member = kUnlisted;    // objects: the listed member whose value comes next
    std::size_t elements = 0;  // lists: elements so far
    std::size_t counted = 0;   // lists: the slot in counts_ of their length
    bool list = false;         // the target's type, told once: a list,
    bool advisory = false;     // or an advisory record
    bool failed = false;       // advisory records: a member was of the wrong type
  };

  // Where the next value goes.
  enum class Place : std::uint8_t { kRoot, kElement, kMember, kPassOver };

  bool quiet() const { return error_.has_value() || skip_ > 0; }

  Place place() const {
    if (frames_.empty()) return Place::kRoot;
    const Frame& f = frames_.back();
    if (f.list) return Place::kElement;
    if (f.member == kUnlisted) return Place::kPassOver;
    return Place::kMember;
  }

  // "files[3].chunks[0].size": the way from the top level to the next value, an element of
  // a list or a listed member.
  std::string path() const {
    std::string out;
    auto step = [&out](std::string_view key, std::size_t index) {
      if (key.empty()) {
        out += "[" + std::to_string(index) + "]";
      } else {
        if (!out.empty()) out += ".";
        out += key;
      }
    };
    for (std::size_t i = 1; i < frames_.size(); ++i) step(frames_[i].key, frames_[i].index);
    const Frame& f = frames_.back();
    if (f.list) {
      step({}, f.elements);
    } else {
      std::visit(
          [&]<typename T>(T*) {
            if constexpr (!Follows<T>::kList) {
              const auto& keys = record::kKeys<typename Follows<T>::Record>;
              step(keys[static_cast<std::size_t>(f.member)], 0);
            }
          },
          f.target);
    }
    return out;
  }

  // A value of the wrong type: the document's error, or inside an advisory record the end
  // of what that record takes.
  void wrongType(Type got, const char* want) {
    if (frames_.back().advisory) {
      frames_.back().failed = true;
      return;
    }
    error_ = "json: cannot decode " + std::string(typeName(got)) + " into " + path() + " (want " +
             want + ")";
  }

  // The value that comes next is a container the rules do not follow.
  void passOver(Type type) {
    if (type == Type::kObject || type == Type::kArray) skip_ = 1;
  }

  template <typename T>
  static Frame frame(T* target, std::string_view key = {}, std::size_t index = 0) {
    Frame f{};
    f.target = target;
    f.list = Follows<T>::kList;
    f.advisory = Follows<T>::kAdvisory;
    f.key = key;
    f.index = index;
    return f;
  }
  void push(const Frame& f) { frames_.push_back(f); }

  // Calls fn(member, owner) with the listed member whose value comes next and the record
  // that owns it, or a null record of its type while checking.
  template <typename Fn>
  void onMember(Fn&& fn) {
    const Target target = frames_.back().target;  // fn may push frames
    const auto k = static_cast<std::size_t>(frames_.back().member);
    std::visit(
        [&]<typename T>(T* t) {
          if constexpr (!Follows<T>::kList) {
            using R = typename Follows<T>::Record;
            R* owner = nullptr;
            if constexpr (Follows<T>::kAdvisory) {
              if (t != nullptr) owner = &**t;
            } else {
              owner = t;
            }
            record::withMember<R>(k, [&](const auto& m) { fn(m, owner); });
          }
        },
        target);
  }

  // Adds an element to the list whose frame is the last, and with open, a frame for it.
  void addElement(bool open) {
    Frame& list = frames_.back();
    const std::size_t index = list.elements++;
    if (!filling_) ++counts_[list.counted];
    const Target target = list.target;  // list is gone once a frame is pushed
    std::visit(
        [&]<typename T>(T* t) {
          if constexpr (Follows<T>::kList) {
            using E = typename Follows<T>::Element;
            E* element = t != nullptr ? &t->emplace_back() : nullptr;
            if (open) push(frame(element, {}, index));
          }
        },
        target);
  }

  bool scalar(const Value& v) {
    if (quiet()) return true;
    switch (place()) {
      case Place::kRoot:
        if (v.type != Type::kNull) rootError(v.type);
        return true;
      case Place::kPassOver:
        return true;
      case Place::kElement:
        if (v.type != Type::kNull) {
          wrongType(v.type, "object");
        } else {
          addElement(false);
        }
        return true;
      case Place::kMember:
        break;
    }
    onMember([&](const auto& m, auto* owner) { memberScalar(m, owner, v); });
    return true;
  }

  template <typename M>
  void memberScalar(const M& m, typename M::RecordType* owner, const Value& v) {
    using record::Kind;
    typename M::FieldType* field = owner != nullptr ? &(owner->*m.field) : nullptr;
    if constexpr (M::kind == Kind::kText || M::kind == Kind::kDigest) {
      // null leaves the field as it is
      if (v.type == Type::kNull) return;
      if (v.type != Type::kString) return wrongType(v.type, "string");
      if (field != nullptr) field->assign(v.text);
    } else if constexpr (M::kind == Kind::kInteger) {
      if (v.type == Type::kNull) return;
      if (!v.integer) return wrongType(v.type, "integer in int64 range");
      if (field != nullptr) *field = v.number;
    } else if constexpr (M::kind == Kind::kList) {
      // null empties the list
      if (v.type != Type::kNull) return wrongType(v.type, "array");
      if (field != nullptr) resetList(*field, 0);
    } else if constexpr (M::kind == Kind::kObject) {
      if (v.type != Type::kNull) return wrongType(v.type, "object");
      if (field != nullptr) field->reset();
    } else {
      // an advisory record of any other value is left empty
      if (field != nullptr) field->reset();
    }
  }

  bool open(Type type) {
    if (error_) return true;
    if (skip_ > 0) {
      ++skip_;
      return true;
    }
    switch (place()) {
      case Place::kRoot:
        if (type != Type::kObject) {
          rootError(type);
        } else {
          std::visit([this](auto* root) { push(frame(root)); }, root_);
        }
        return true;
      case Place::kPassOver:
        passOver(type);
        return true;
      case Place::kElement: {
        if (type != Type::kObject) {
          wrongType(type, "object");
          passOver(type);
          return true;
        }
        addElement(true);
        return true;
      }
      case Place::kMember:
        break;
    }
    onMember([&](const auto& m, auto* owner) { memberOpen(m, owner, type); });
    return true;
  }

  template <typename M>
  void memberOpen(const M& m, typename M::RecordType* owner, Type type) {
    using record::Kind;
    typename M::FieldType* field = owner != nullptr ? &(owner->*m.field) : nullptr;
    if constexpr (M::kind == Kind::kText || M::kind == Kind::kDigest) {
      wrongType(type, "string");
    } else if constexpr (M::kind == Kind::kInteger) {
      wrongType(type, "integer in int64 range");
    } else if constexpr (M::kind == Kind::kList) {
      if (type == Type::kArray) return openList(field, m.key);
      wrongType(type, "array");
    } else if constexpr (M::kind == Kind::kObject) {
      if (type == Type::kObject) {
        // A second member for the key fills the same record again.
        typename M::FieldType::value_type* nested = nullptr;
        if (field != nullptr) nested = *field ? &**field : &field->emplace();
        return push(frame(nested, m.key));
      }
      wrongType(type, "object");
    } else {
      if (field != nullptr) field->reset();
      if (type == Type::kObject) {
        if (field != nullptr) field->emplace();
        return push(frame(field, m.key));
      }
    }
    passOver(type);
  }

  bool close() {
    if (error_) return true;
    if (skip_ > 0) {
      --skip_;
      return true;
    }
    if (frames_.back().failed) {
      std::visit(
          []<typename T>(T* t) {
            if constexpr (Follows<T>::kAdvisory) {
              if (t != nullptr) t->reset();
            }
          },
          frames_.back().target);
    }
    frames_.pop_back();
    return true;
  }

  template <typename E>
  void openList(std::vector<E>* list, std::string_view key) {
    Frame f = frame(list, key);
    if (!filling_) {
      f.counted = counts_.size();
      counts_.push_back(0);
    } else {
      const std::size_t n = next_ < counts_.size() ? counts_[next_] : 0;
      ++next_;
      if (list != nullptr) resetList(*list, n);
    }
    push(f);
  }

  void rootError(Type type) {
    error_ = "json: cannot decode " + std::string(typeName(type)) + " into " + recordName_;
  }

  Target root_;
  const char* recordName_;
  bool filling_ = false;
  std::vector<std::uint32_t> counts_;  // the length of each listed list, in document order
  std::size_t next_ = 0;               // filling: the next list's slot in counts_
  std::vector<Frame> frames_;
  std::size_t skip_ = 0;  // containers open inside a value passed over
  std::optional<std::string> error_;
};

// One whole document into its record: null gives an empty record, an object fills one, and
// any other top-level value is an error. Nothing decoded is returned with an error.
template <typename Record>
Result<Record> decodeDocument(std::string_view json, const char* recordName) {
  Rules check(static_cast<Record*>(nullptr), recordName);
  if (auto read = readAll(json, check); !read) return fail(std::move(read).error());
  if (check.typeError()) return fail(*check.typeError());
  Record record{};
  Rules filler(&record, recordName, std::move(check).takeCounts());
  if (auto read = readAll(json, filler); !read) return fail(std::move(read).error());
  if (filler.typeError()) return fail(*filler.typeError());
  return record;
}

}  // namespace

Result<IndexFile> decodeIndex(std::string_view json) {
  return decodeDocument<IndexFile>(json, "release index");
}

Result<Manifest> decodeManifest(std::string_view json) {
  auto m = decodeDocument<Manifest>(json, "manifest");
  if (!m) return fail(std::move(m.error()));
  // A copy in an encoding we cannot read is no copy: its chunk is fetched raw.
  const bool gzip = m->compression && m->compression->encoding == kGzipEncoding;
  auto settle = [gzip](std::vector<Chunk>& chunks) {
    for (Chunk& c : chunks) c.compressedSize = gzip ? std::max<std::int64_t>(c.compressedSize, 0) : 0;
  };
  for (FileEntry& f : m->files) settle(f.chunks);
  if (m->self) settle(m->self->chunks);
  return m;
}

}  // namespace vesk
