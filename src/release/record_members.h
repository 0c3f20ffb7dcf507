// The members of each record of the release documents, described once: the JSON key, the
// kind of value it holds and the field it fills. The decoder (decode.h) reads documents by
// these tables and the publisher writes them by the same tables, in the order listed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "release/records.h"

namespace vesk::record {

enum class Kind : std::uint8_t {
  kText,      // a string
  kDigest,    // a string, held as a DigestText
  kInteger,   // an integer in int64 range
  kList,      // an array of records of the element's type
  kObject,    // an object filling a nested record, which a value of another type refuses
  kAdvisory,  // an object filling a nested record, left empty when of the wrong shape
};

// Whether the writer leaves a member out when it holds nothing: an empty text or list, an
// integer not above 0. Nested records are left out when absent, whatever this says.
enum class Written : std::uint8_t { kAlways, kWhenSet };

template <Kind K, typename Record, typename Field>
struct Member {
  static constexpr Kind kind = K;
  using RecordType = Record;
  using FieldType = Field;

  std::string_view key;  // ASCII, lower case
  Field Record::*field;
  Written written = Written::kAlways;
};

template <typename R>
constexpr auto text(std::string_view key, std::string R::*field,
                    Written written = Written::kAlways) {
  return Member<Kind::kText, R, std::string>{key, field, written};
}
template <typename R>
constexpr auto digest(std::string_view key, DigestText R::*field) {
  return Member<Kind::kDigest, R, DigestText>{key, field};
}
template <typename R>
constexpr auto integer(std::string_view key, std::int64_t R::*field,
                       Written written = Written::kAlways) {
  return Member<Kind::kInteger, R, std::int64_t>{key, field, written};
}
template <typename R, typename E>
constexpr auto list(std::string_view key, std::vector<E> R::*field,
                    Written written = Written::kAlways) {
  return Member<Kind::kList, R, std::vector<E>>{key, field, written};
}
template <typename R, typename E>
constexpr auto object(std::string_view key, std::optional<E> R::*field) {
  return Member<Kind::kObject, R, std::optional<E>>{key, field, Written::kWhenSet};
}
template <typename R, typename E>
constexpr auto advisory(std::string_view key, std::optional<E> R::*field) {
  return Member<Kind::kAdvisory, R, std::optional<E>>{key, field, Written::kWhenSet};
}

// Members<R>::all: the members of record R, in the order the publisher writes them.
template <typename Record>
struct Members;

template <>
struct Members<ReleaseItem> {
  static constexpr std::tuple all{
      text("version", &ReleaseItem::version),
      text("manifest", &ReleaseItem::manifest),
      text("created_at", &ReleaseItem::createdAt),
  };
};

template <>
struct Members<IndexFile> {
  static constexpr std::tuple all{
      text("latest", &IndexFile::latest),
      list("releases", &IndexFile::releases),
  };
};

template <>
struct Members<Chunk> {
  static constexpr std::tuple all{
      digest("sha256", &Chunk::sha256),
      integer("size", &Chunk::size),
      integer("compressed_size", &Chunk::compressedSize, Written::kWhenSet),
  };
};

template <>
struct Members<FileEntry> {
  static constexpr std::tuple all{
      text("path", &FileEntry::path),
      integer("size", &FileEntry::size),
      digest("sha256", &FileEntry::sha256),
      text("mode", &FileEntry::mode, Written::kWhenSet),
      list("chunks", &FileEntry::chunks),
  };
};

template <>
struct Members<SelfInfo> {
  static constexpr std::tuple all{
      text("version", &SelfInfo::version),
      text("path", &SelfInfo::path),
      text("sha256", &SelfInfo::sha256),
      integer("size", &SelfInfo::size),
      // Left out when there are none: such an entry only names the updater's file.
      list("chunks", &SelfInfo::chunks, Written::kWhenSet),
  };
};

template <>
struct Members<ChunkingInfo> {
  static constexpr std::tuple all{
      text("algorithm", &ChunkingInfo::algorithm),
      integer("min", &ChunkingInfo::min),
      integer("avg", &ChunkingInfo::avg),
      integer("max", &ChunkingInfo::max),
  };
};

template <>
struct Members<CompressionInfo> {
  static constexpr std::tuple all{
      text("encoding", &CompressionInfo::encoding),
  };
};

template <>
struct Members<Manifest> {
  static constexpr std::tuple all{
      text("app_id", &Manifest::appId),
      text("version", &Manifest::version),
      text("created_at", &Manifest::createdAt),
      advisory("chunking", &Manifest::chunking),
      advisory("compression", &Manifest::compression),
      list("files", &Manifest::files),
      object("self", &Manifest::self),
  };
};

template <typename Record>
inline constexpr std::size_t kMemberCount = std::tuple_size_v<decltype(Members<Record>::all)>;

// The keys of record R, in table order.
template <typename Record>
inline constexpr auto kKeys = std::apply(
    [](const auto&... m) { return std::array<std::string_view, sizeof...(m)>{m.key...}; },
    Members<Record>::all);

// Calls fn(member) with member k of record R's table; k below kMemberCount<R>.
template <typename Record, typename Fn>
constexpr void withMember(std::size_t k, Fn&& fn) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)((k == I && (fn(std::get<I>(Members<Record>::all)), true)) || ...);
  }(std::make_index_sequence<kMemberCount<Record>>{});
}

// Calls fn(member) with every member of record R's table, in order.
template <typename Record, typename Fn>
constexpr void forEachMember(Fn&& fn) {
  std::apply([&](const auto&... m) { (fn(m), ...); }, Members<Record>::all);
}

}  // namespace vesk::record
