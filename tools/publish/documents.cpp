#include "publish/documents.h"

#include <vector>

#include "publish/json_writer.h"
#include "release/record_members.h"

namespace vesk::publish {
namespace {

template <typename Record>
void writeRecord(JsonWriter& w, const Record& r);

template <typename M>
void writeMember(JsonWriter& w, const typename M::RecordType& r, const M& m) {
  using record::Kind;
  const auto& v = r.*m.field;
  const bool whenSet = m.written == record::Written::kWhenSet;
  if constexpr (M::kind == Kind::kText || M::kind == Kind::kDigest) {
    if (whenSet && v.empty()) return;
    w.key(m.key);
    w.value(v);
  } else if constexpr (M::kind == Kind::kInteger) {
    if (whenSet && v <= 0) return;
    w.key(m.key);
    w.value(v);
  } else if constexpr (M::kind == Kind::kList) {
    if (whenSet && v.empty()) return;
    w.key(m.key);
    w.beginArray();
    for (const auto& element : v) writeRecord(w, element);
    w.endArray();
  } else {
    if (!v) return;
    w.key(m.key);
    writeRecord(w, *v);
  }
}

template <typename Record>
void writeRecord(JsonWriter& w, const Record& r) {
  w.beginObject();
  record::forEachMember<Record>([&](const auto& m) { writeMember(w, r, m); });
  w.endObject();
}

template <typename Record>
std::string documentJson(const Record& r) {
  JsonWriter w;
  writeRecord(w, r);
  return w.text();
}

}  // namespace

std::string manifestJson(const Manifest& m) {
  return documentJson(m);
}

std::string indexJson(const IndexFile& index) {
  return documentJson(index);
}

}  // namespace vesk::publish
