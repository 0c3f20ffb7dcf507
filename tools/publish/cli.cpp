#include "publish/cli.h"

#include <CLI/CLI.hpp>

#include <memory>

#include "publish/gzip_copy.h"
#include "publish/keygen.h"
#include "publish/progress.h"
#include "publish/release.h"
#include "publish/verify.h"

namespace vesk::publish {
namespace {

int failed(CliEnv& env, const Error& e) {
  env.err << "vesk-publish: " << e.message() << "\n";
  return 1;
}

int runKeygen(CliEnv& env, const std::string& out) {
  auto pub = keygen(out);
  if (!pub) return failed(env, pub.error());
  env.out << *pub << "\n";
  return 0;
}

int runRelease(CliEnv& env, const ReleaseOptions& opts) {
  auto s = publishRelease(env.fs, env.clock, opts, env.errIsTerminal ? &env.err : nullptr);
  if (!s) return failed(env, s.error());
  for (const auto& path : s->skipped) env.err << "skipped (not a regular file): " << path << "\n";
  env.out << "published " << s->manifestName << ": " << s->files << " files, "
          << formatBytes(s->bytes) << "; " << s->chunks << " chunks, " << s->newChunks << " new ("
          << formatBytes(s->newBytes) << ")";
  if (s->copies > 0)
    env.out << "; " << s->copies << " gzip copies (" << formatBytes(s->copyBytes) << ")";
  env.out << "\n";
  return 0;
}

int runVerify(CliEnv& env, const VerifyOptions& opts) {
  std::ostream* progress = env.errIsTerminal ? &env.err : nullptr;
  Result<VerifyReport> report = [&] {
    if (!isSiteURL(opts.root)) return verifyRoot(env.fs, env.clock, opts, progress);
    const std::unique_ptr<HttpClient> http = makeOsHttpClient(HttpClientOptions{});
    return verifySite(*http, env.clock, opts, progress);
  }();
  if (!report) return failed(env, report.error());
  for (const auto& line : report->checked) env.out << line << "\n";
  for (const auto& p : report->problems) env.out << "problem: " << p << "\n";
  if (report->problems.empty()) {
    env.out << "ok\n";
    return 0;
  }
  env.out << report->problems.size()
          << (report->problems.size() == 1 ? " problem\n" : " problems\n");
  return 1;
}

}  // namespace

int runCli(const std::vector<std::string>& args, CliEnv env) {
  CLI::App app{"Publishes signed, chunked releases of a game folder for the VESK Updater."};
  app.require_subcommand(1);

  std::string keyOut;
  auto* keygenCmd = app.add_subcommand(
      "keygen", "Make an Ed25519 signing key; prints the public key for VESK_PUBKEY");
  keygenCmd->add_option("--out", keyOut, "Where to write the private key (PEM, mode 0600)")
      ->required();

  ReleaseOptions rel;
  std::string selfPath, createdAt;
  auto* releaseCmd =
      app.add_subcommand("release", "Chunk, sign and publish SRC_DIR as a new release under ROOT");
  releaseCmd->add_option("SRC_DIR", rel.sourceDir, "The game folder to publish")->required();
  releaseCmd->add_option("--version", rel.version, "Version text of the release")->required();
  releaseCmd->add_option("--key", rel.keyPath, "Private key made by keygen")->required();
  releaseCmd->add_option("--out", rel.root, "The release root the server publishes")->required();
  releaseCmd->add_option("--app-id", rel.appId, "Application identifier")->capture_default_str();
  releaseCmd->add_option("--self", selfPath, "Path (in SRC_DIR, with /) of the updater itself");
  releaseCmd->add_option("--self-version", rel.selfVersion, "The updater's version text");
  std::string updaterExe, updaterPath;
  releaseCmd->add_option("--updater", updaterExe,
                         "The new updater's executable, carried by the release: updaters whose "
                         "own file differs replace themselves with it");
  releaseCmd->add_option("--updater-version", rel.updaterVersion,
                         "Version text of --updater (it must print this when checked)");
  releaseCmd->add_option("--updater-path", updaterPath,
                         "Path (with /) of the updater in the game folder (default: the file "
                         "name of --updater)");
  releaseCmd->add_flag("--fallback", rel.fallback, "Also write manifest.json and manifest.sig");
  releaseCmd->add_option("--created-at", createdAt, "RFC 3339 time of the release (default: now)");
  releaseCmd->add_option("--min-chunk", rel.chunkSizes.min, "Smallest chunk, bytes")
      ->capture_default_str();
  releaseCmd->add_option("--avg-chunk", rel.chunkSizes.avg, "Average chunk, bytes (power of 2)")
      ->capture_default_str();
  releaseCmd->add_option("--max-chunk", rel.chunkSizes.max, "Largest chunk, bytes")
      ->capture_default_str();
  bool noCompress = false;
  int compressLevel = kDefaultCompressLevel;
  auto* noCompressFlag = releaseCmd->add_flag(
      "--no-compress", noCompress,
      "Write no gzip copies of chunks (the manifest then has no \"compression\")");
  releaseCmd
      ->add_option("--compress-level", compressLevel,
                   "Level of the gzip copies, 1 (fastest) to 12 (smallest)")
      ->check(CLI::Range(kMinCompressLevel, kMaxCompressLevel))
      ->capture_default_str()
      ->excludes(noCompressFlag);
  releaseCmd->footer(
      "The manifest records the chunker and these sizes as \"chunking\": {\"algorithm\": \"" +
      std::string(kChunkerName) +
      "\", \"min\", \"avg\", \"max\"}, so that updaters can cut installed files alike and reuse "
      "the chunks they hold; older updaters ignore it.\n\nBeside each chunk that deflate shrinks "
      "to at "
      "most " +
      std::to_string(kCopyMarginPercent) +
      " % of its size, a gzip copy <hash>.gz is written and the manifest lists its length "
      "(\"compressed_size\") under \"compression\": {\"encoding\": \"gzip\"}; updaters that "
      "know it fetch the copy, older ones the chunk, which is always there.");

  VerifyOptions ver;
  std::string verVersion;
  auto* verifyCmd = app.add_subcommand(
      "verify",
      "Check a release root or a deployed site: signatures, chunks and file digests; exit 1 on "
      "problems");
  verifyCmd->add_option("ROOT", ver.root, "The release root: a folder, or an https:// origin")
      ->required();
  verifyCmd->add_option("--pubkey", ver.pubKey, "The signer's public key (44 characters base64)")
      ->required();
  verifyCmd->add_option("--version", verVersion,
                        "Release to check (default: the index's latest and manifest.json)");

  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError& e) {
    int code = app.exit(e, env.out, env.err);
    return code == 0 ? 0 : 2;
  }

  if (keygenCmd->parsed()) return runKeygen(env, keyOut);
  if (verifyCmd->parsed()) {
    if (!verVersion.empty()) ver.version = verVersion;
    return runVerify(env, ver);
  }
  if (!selfPath.empty()) rel.selfPath = selfPath;
  if (!updaterExe.empty()) rel.updaterExe = updaterExe;
  if (!updaterPath.empty()) rel.updaterPath = updaterPath;
  if (!createdAt.empty()) rel.createdAt = createdAt;
  rel.compressLevel = noCompress ? std::nullopt : std::optional<int>(compressLevel);
  return runRelease(env, rel);
}

}  // namespace vesk::publish
