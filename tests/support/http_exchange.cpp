/*
 * Makes HTTP requests through a given client and records each result as an Outcome, which can be
 * turned into one line of text and back. exchangeAll calls exchange once per URL, in turn or on
 * one thread each; exchange times request, which picks the client call by mode. Failures come back
 * as outcomes of kind error. Status texts, validators and error messages pass through oneLine
 * first, so outcomeLine can rely on their having no line breaks.
 */
#include "support/http_exchange.h"

#include <algorithm>
#include <sstream>
#include <thread>

#include "common/sha256.h"

namespace vesk::test {
namespace {

std::string oneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

Outcome failed(const Error& e) {
  Outcome o;
  o.kind = "error";
  o.timeout = e.timeout();
  o.message = oneLine(e.message());
  return o;
}

// Length and hash are taken whether or not the body is kept, so a large download can be compared
// without storing it in the outcome.
Outcome withBody(std::string kind, const std::string& body, bool keep) {
  Outcome o;
  o.kind = std::move(kind);
  o.length = body.size();
  o.sha256 = sha256Hex(body);
  if (keep) o.body = body;
  return o;
}

Outcome request(HttpClient& client, const ExchangeOptions& o, const std::string& url) {
  using Mode = ExchangeOptions::Mode;
  if (o.mode == Mode::kBytes) {
    auto body = httpGetBytes(client, url, o.maxBytes);
    return body ? withBody("ok", *body, o.keepBody) : failed(body.error());
  }
  if (o.mode == Mode::kIfChanged) {
    auto got = httpGetIfChanged(client, url, o.maxBytes, o.held);
    if (!got) return failed(got.error());
    Outcome out = withBody("changed", got->body, o.keepBody);
    out.notModified = got->notModified;
    out.validators = oneLine(got->validators.etag) + "|" + oneLine(got->validators.lastModified);
    return out;
  }
  Sha256 digest;
  std::string body;
  std::size_t length = 0, largest = 0;
  auto status = client.get(
      url, [&](const HttpStatus&) { return o.mode != Mode::kDecline; },
      [&](std::string_view piece) -> Result<void> {
        // The status handler above answers false in this mode, so a piece arriving here breaks the
        // contract and fails the sink.
        if (o.mode == Mode::kDecline) return fail("probe: body delivered after it was declined");
        digest.update(piece);
        if (o.keepBody) body.append(piece);
        length += piece.size();
        largest = std::max(largest, piece.size());
        // The piece is counted before the check: with sinkErrorAfter 10 and pieces of 6 bytes, the
        // first passes at 6 and the second fails at 12. With 0 the first piece fails.
        if (o.mode == Mode::kSinkError && length >= o.sinkErrorAfter) {
          return fail("write chunk: disk full");
        }
        return {};
      },
      o.coding);
  if (!status) return failed(status.error());
  Outcome out;
  out.kind = "status";
  out.length = length;
  out.sha256 = digest.finishHex();
  out.largest = largest;
  out.status = oneLine(status->text);
  out.body = std::move(body);
  return out;
}

}  // namespace

Outcome exchange(HttpClient& client, const ExchangeOptions& o, const std::string& url) {
  const auto start = std::chrono::steady_clock::now();
  Outcome out = request(client, o, url);
  out.ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
               .count();
  return out;
}

std::vector<Outcome> exchangeAll(HttpClient& client, const ExchangeOptions& o,
                                 const std::vector<std::string>& urls) {
  // Sized once up front: each thread writes its own element and the vector never grows, so the
  // writes need no lock.
  std::vector<Outcome> out(urls.size());
  if (!o.parallel) {
    for (std::size_t i = 0; i < urls.size(); ++i) out[i] = exchange(client, o, urls[i]);
    return out;
  }
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < urls.size(); ++i) {
    // i is copied because the loop goes on changing it; the rest is captured by reference, so the
    // threads must be joined before returning.
    threads.emplace_back([&, i] { out[i] = exchange(client, o, urls[i]); });
  }
  for (auto& t : threads) t.join();
  return out;
}

// ok <ms> <length> <sha256>
// status <ms> <length> <sha256> <largest piece> <status text>
// error <ms> <timeout mark 0|1> <message>
// changed <ms> <length> <sha256> <304: 0|1> <ETag>|<Last-Modified>
std::string outcomeLine(const Outcome& o) {
  std::string line = o.kind + " " + std::to_string(o.ms) + " ";
  if (o.kind == "error") return line + (o.timeout ? "1 " : "0 ") + o.message;
  line += std::to_string(o.length) + " " + o.sha256;
  if (o.kind == "status") return line + " " + std::to_string(o.largest) + " " + o.status;
  if (o.kind == "changed") return line + " " + (o.notModified ? "1 " : "0 ") + o.validators;
  return line;
}

// Reads the fields in the order outcomeLine writes them: "error 12 1 timed out" gives ms 12,
// timeout true and message "timed out". Free text comes last since it may hold spaces.
Outcome parseOutcomeLine(const std::string& line) {
  std::istringstream in(line);
  Outcome o;
  in >> o.kind >> o.ms;
  int mark = 0;
  if (o.kind == "error") {
    in >> mark;
    o.timeout = mark == 1;
    std::getline(in >> std::ws, o.message);
  } else if (o.kind == "changed") {
    in >> o.length >> o.sha256 >> mark;
    o.notModified = mark == 1;
    std::getline(in >> std::ws, o.validators);
  } else {
    in >> o.length >> o.sha256;
    if (o.kind == "status") {
      in >> o.largest;
      std::getline(in >> std::ws, o.status);
    }
  }
  return o;
}

}  // namespace vesk::test
