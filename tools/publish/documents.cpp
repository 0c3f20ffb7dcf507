#include "publish/documents.h"

#include <vector>

#include "publish/json_writer.h"

namespace vesk::publish {
namespace {

void writeChunks(JsonWriter& w, const std::vector<Chunk>& chunks) {
  w.key("chunks");
  w.beginArray();
  for (const Chunk& c : chunks) {
    w.beginObject();
    w.key("sha256");
    w.value(c.sha256);
    w.key("size");
    w.value(c.size);
    if (c.compressedSize > 0) {
      w.key("compressed_size");
      w.value(c.compressedSize);
    }
    w.endObject();
  }
  w.endArray();
}

void writeFile(JsonWriter& w, const FileEntry& f) {
  w.beginObject();
  w.key("path");
  w.value(f.path);
  w.key("size");
  w.value(f.size);
  w.key("sha256");
  w.value(f.sha256);
  if (!f.mode.empty()) {
    w.key("mode");
    w.value(f.mode);
  }
  writeChunks(w, f.chunks);
  w.endObject();
}

void writeSelf(JsonWriter& w, const SelfInfo& s) {
  w.beginObject();
  w.key("version");
  w.value(s.version);
  w.key("path");
  w.value(s.path);
  w.key("sha256");
  w.value(s.sha256);
  w.key("size");
  w.value(s.size);
  // Left out when there are none: such an entry only names the updater's file.
  if (!s.chunks.empty()) writeChunks(w, s.chunks);
  w.endObject();
}

}  // namespace

std::string manifestJson(const Manifest& m) {
  JsonWriter w;
  w.beginObject();
  w.key("app_id");
  w.value(m.appId);
  w.key("version");
  w.value(m.version);
  w.key("created_at");
  w.value(m.createdAt);
  if (m.chunking) {
    w.key("chunking");
    w.beginObject();
    w.key("algorithm");
    w.value(m.chunking->algorithm);
    w.key("min");
    w.value(m.chunking->min);
    w.key("avg");
    w.value(m.chunking->avg);
    w.key("max");
    w.value(m.chunking->max);
    w.endObject();
  }
  if (m.compression) {
    w.key("compression");
    w.beginObject();
    w.key("encoding");
    w.value(m.compression->encoding);
    w.endObject();
  }
  w.key("files");
  w.beginArray();
  for (const FileEntry& f : m.files) writeFile(w, f);
  w.endArray();
  if (m.self) {
    w.key("self");
    writeSelf(w, *m.self);
  }
  w.endObject();
  return w.text();
}

std::string indexJson(const IndexFile& index) {
  JsonWriter w;
  w.beginObject();
  w.key("latest");
  w.value(index.latest);
  w.key("releases");
  w.beginArray();
  for (const ReleaseItem& r : index.releases) {
    w.beginObject();
    w.key("version");
    w.value(r.version);
    w.key("manifest");
    w.value(r.manifest);
    w.key("created_at");
    w.value(r.createdAt);
    w.endObject();
  }
  w.endArray();
  w.endObject();
  return w.text();
}

}  // namespace vesk::publish
