#include "publish/documents.h"

#include "publish/json_writer.h"

namespace vesk::publish {
namespace {

void writeFile(JsonWriter& w, const FileEntry& f) {
  w.beginObject();
  w.key("path");
  w.value(f.Path);
  w.key("size");
  w.value(f.Size);
  w.key("sha256");
  w.value(f.SHA256);
  if (!f.Mode.empty()) {
    w.key("mode");
    w.value(f.Mode);
  }
  w.key("chunks");
  w.beginArray();
  for (const Chunk& c : f.Chunks) {
    w.beginObject();
    w.key("sha256");
    w.value(c.SHA256);
    w.key("size");
    w.value(c.Size);
    w.endObject();
  }
  w.endArray();
  w.endObject();
}

void writeSelf(JsonWriter& w, const SelfInfo& s) {
  w.beginObject();
  w.key("version");
  w.value(s.Version);
  w.key("path");
  w.value(s.Path);
  w.key("sha256");
  w.value(s.SHA256);
  w.key("size");
  w.value(s.Size);
  w.endObject();
}

}  // namespace

std::string manifestJson(const Manifest& m) {
  JsonWriter w;
  w.beginObject();
  w.key("app_id");
  w.value(m.AppID);
  w.key("version");
  w.value(m.Version);
  w.key("created_at");
  w.value(m.CreatedAt);
  if (m.Chunking) {
    w.key("chunking");
    w.beginObject();
    w.key("algorithm");
    w.value(m.Chunking->Algorithm);
    w.key("min");
    w.value(m.Chunking->Min);
    w.key("avg");
    w.value(m.Chunking->Avg);
    w.key("max");
    w.value(m.Chunking->Max);
    w.endObject();
  }
  w.key("files");
  w.beginArray();
  for (const FileEntry& f : m.Files) writeFile(w, f);
  w.endArray();
  if (m.Self) {
    w.key("self");
    writeSelf(w, *m.Self);
  }
  w.endObject();
  return w.text();
}

std::string indexJson(const IndexFile& index) {
  JsonWriter w;
  w.beginObject();
  w.key("latest");
  w.value(index.Latest);
  w.key("releases");
  w.beginArray();
  for (const ReleaseItem& r : index.Releases) {
    w.beginObject();
    w.key("version");
    w.value(r.Version);
    w.key("manifest");
    w.value(r.Manifest);
    w.key("created_at");
    w.value(r.CreatedAt);
    w.endObject();
  }
  w.endArray();
  w.endObject();
  return w.text();
}

}  // namespace vesk::publish
