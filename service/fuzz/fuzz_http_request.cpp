// libFuzzer target: any bytes as what a client sends on one connection, read by the front's
// request reader in pieces of fuzzed sizes and every complete request served by the service's
// own routes (a real service on a temporary database, a grammar that answers at once, one
// signed-in account whose token stands in for the word TOKEN in the input).
//
// Findings besides crashes and sanitizer reports: a request handed on with a body over the cap;
// an early answer that is not the JSON error envelope; an API answer of 400 or more that is not
// the envelope; a status outside 100–599; a header line on the wire that a value could break;
// an analysis that never answers.
#include "engine/text_limits.hpp"
#include "server/http_front.hpp"
#include "server/service.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

using nlohmann::json;
using namespace parsolet::service;

void finding(const char* what, const std::string& detail) {
  std::fprintf(stderr, "fuzz_http_request: %s: %s\n", what, detail.substr(0, 400).c_str());
  std::abort();
}

http::Response serve(const http::Routes& routes, http::Request request) {
  auto answered = std::make_shared<std::promise<http::Response>>();
  auto future = answered->get_future();
  routes.dispatch(std::move(request), [answered](http::Response response) { answered->set_value(std::move(response)); });
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) finding("no answer", "");
  return future.get();
}

bool is_envelope(const http::Response& response) {
  json body = json::parse(response.body, nullptr, false);
  return body.is_object() && body.contains("error") && body["error"].is_object() &&
         body["error"].value("code", "").size() > 0 && body["error"].value("message", "").size() > 0;
}

void check_wire(const http::Response& response) {
  std::string wire = http::serialize(response, true, false);
  std::size_t head_end = wire.find("\r\n\r\n");
  if (head_end == std::string::npos) finding("no end of head", wire);
  std::string_view head(wire.data(), head_end);
  std::size_t start = head.find("\r\n");
  while (start != std::string_view::npos) {
    std::size_t next = head.find("\r\n", start + 2);
    std::string_view line = head.substr(start + 2, next == std::string_view::npos ? head.npos : next - start - 2);
    if (line.find(": ") == std::string_view::npos || line.find('\n') != std::string_view::npos ||
        line.find('\r') != std::string_view::npos) {
      finding("broken header line", std::string(line));
    }
    start = next;
  }
}

struct World {
  std::filesystem::path folder;
  std::unique_ptr<Service> service;
  http::FrontLimits limits;
  std::string token;

  World() {
    folder = std::filesystem::temp_directory_path() / ("parsolet-fuzz-http-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    ServiceOptions options;
    options.port = 0;
    options.data_dir = folder.string();
    options.sends_per_hour_per_client = 1000000;
    options.signup_bonus = 100000000;
    Grammar grammar{
        [](const std::string& text) { return json{{"text", text}, {"sentences", json::array()}}; },
        [](const std::string& sentence) -> std::optional<json> {
          parsolet::engine::require_acceptable_text(sentence, parsolet::engine::max_analysis_bytes);
          if (sentence.find("FAIL") != std::string::npos) return std::nullopt;
          return json{{"result", {{"kind", "sentence"}, {"text", sentence}}}, {"aligned", true}};
        },
        2};
    service = std::make_unique<Service>(options, grammar);
    token = sign_in();
  }
  ~World() {
    service.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  http::Response call(const std::string& method, const std::string& target, const std::string& body) {
    http::Request request;
    request.method = method;
    request.target = target;
    request.path = target.substr(0, target.find('?'));
    if (target.find("?format=json") != std::string::npos) request.query.emplace_back("format", "json");
    request.body = body;
    request.remote_address = "127.0.0.1";
    return serve(service->routes(), std::move(request));
  }
  std::string sign_in() {
    const std::string email = "fuzz@example.com";
    call("POST", "/parsolet/api/v1/auth/email/send", json{{"email", email}, {"consent", {{"terms", true}}}}.dump());
    json outbox = json::parse(call("GET", "/parsolet/outbox?format=json", "").body);
    std::string code = outbox["data"][0]["code"];
    json verified = json::parse(call("POST", "/parsolet/api/v1/auth/email/verify",
                                     json{{"email", email}, {"code", code}, {"deviceId", std::string(64, 'f')}}.dump())
                                    .body);
    return verified["data"]["token"];
  }
};

World& world() {
  static World* instance = new World();  // kept to the end: the service's threads outlive static destruction
  return *instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  World& w = world();
  if (size == 0) return 0;
  // The first byte sets the size of the pieces the bytes arrive in (1 to 256), as a socket might cut them.
  std::size_t piece = std::size_t{data[0]} + 1;
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  for (std::size_t at = bytes.find("TOKEN"); at != std::string::npos; at = bytes.find("TOKEN", at + w.token.size())) {
    bytes.replace(at, 5, w.token);
  }

  http::RequestReader reader(w.limits, w.service->routes(), "127.0.0.1");
  std::string input;
  int served = 0;
  for (std::size_t at = 0; at < bytes.size() && served < 8;) {
    input.append(bytes, at, piece);
    at += piece;
    for (;;) {
      auto step = reader.read(input);
      if (step.kind == http::RequestReader::Step::need_more) break;
      if (step.kind == http::RequestReader::Step::refuse) {
        if (step.answer.status < 400 || step.answer.status > 499 || !is_envelope(step.answer)) {
          finding("early answer without the envelope", step.answer.body);
        }
        check_wire(step.answer);
        return 0;
      }
      http::Request request = reader.take();
      if (request.body.size() > w.limits.max_body_bytes) finding("body over the cap", std::to_string(request.body.size()));
      std::string path = request.path;
      http::Response response = serve(w.service->routes(), std::move(request));
      if (response.status < 100 || response.status > 599) finding("status", std::to_string(response.status));
      if (response.status >= 400 && path.rfind("/parsolet/api/", 0) == 0 && !is_envelope(response)) {
        finding("API error without the envelope", response.body);
      }
      check_wire(response);
      if (!reader.keep_alive() || ++served >= 8) return 0;
    }
  }
  return 0;
}
