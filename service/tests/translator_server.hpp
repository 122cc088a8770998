// A translation service on a free loopback port for the tests: it speaks the OpenAI-compatible
// chat-completions protocol or LibreTranslate's, checks the key, and answers as the test tells it
// to (well, slowly, with an error, with broken or huge or marked-up text). Real sockets: what the
// service's HTTP client does is what is tested.
#pragma once

#include "server/translator.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace parsolet::service::test_support {

enum class TranslatorBehaviour { normal, slow, server_error, bad_key, malformed_json, huge, markup };

// The translation the server gives `text` when it behaves: recognisably this text's.
inline std::string chinese_for(const std::string& text) { return "中文译文（" + text + "）"; }

class TranslatorServer {
 public:
  static constexpr const char* key = "test-key-4b1e";

  explicit TranslatorServer(TranslatorKind kind) : kind_(kind) {
    const char* path = kind == TranslatorKind::openai ? "/v1/chat/completions" : "/translate";
    server_.Post(path, [this](const httplib::Request& request, httplib::Response& response) {
      answer(request, response);
    });
    // One request a connection, so that stopping never waits for an idle kept-alive one.
    server_.set_keep_alive_max_count(1);
    server_.set_tcp_nodelay(true);
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("no loopback port for the translator");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~TranslatorServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    released_.notify_all();
    server_.stop();
    thread_.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The settings that reach this server, with the right key and `timeout_ms`.
  TranslatorSettings settings(std::int64_t timeout_ms = 5000) const {
    TranslatorSettings settings;
    settings.kind = kind_;
    settings.url = url();
    settings.model = "test-model";
    settings.key = key;
    settings.timeout_ms = timeout_ms;
    settings.rest_after_failure_ms = 0;
    return settings;
  }
  void behave(TranslatorBehaviour behaviour) {
    std::lock_guard lock(mutex_);
    behaviour_ = behaviour;
  }
  // How long a slow answer takes.
  void slowness(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    slow_ = delay;
  }
  int requests() const { return requests_.load(); }
  // The most requests it held at once.
  int most_at_once() const { return most_at_once_.load(); }
  nlohmann::json last_request() {
    std::lock_guard lock(mutex_);
    return last_;
  }

 private:
  void answer(const httplib::Request& request, httplib::Response& response) {
    const int now_held = ++held_;
    int most = most_at_once_.load();
    while (now_held > most && !most_at_once_.compare_exchange_weak(most, now_held)) {
    }
    ++requests_;
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    TranslatorBehaviour behaviour;
    std::chrono::milliseconds slow;
    {
      std::lock_guard lock(mutex_);
      last_ = body;
      behaviour = behaviour_;
      slow = slow_;
    }
    std::string text;
    bool key_right = false;
    if (kind_ == TranslatorKind::openai) {
      key_right = request.get_header_value("Authorization") == std::string("Bearer ") + key;
      if (body.is_object() && body.contains("messages") && body["messages"].is_array() && !body["messages"].empty())
        text = body["messages"].back().value("content", "");
    } else {
      key_right = body.is_object() && body.value("api_key", "") == key;
      if (body.is_object()) text = body.value("q", "");
    }
    if (behaviour == TranslatorBehaviour::bad_key) key_right = false;
    if (behaviour == TranslatorBehaviour::slow) {
      std::unique_lock lock(mutex_);
      released_.wait_for(lock, slow, [this] { return stopping_; });
    }
    std::string translation = chinese_for(text);
    if (!key_right) {
      response.status = 401;
      response.set_content(R"({"error":{"message":"Incorrect API key provided"}})", "application/json");
    } else if (behaviour == TranslatorBehaviour::server_error) {
      response.status = 500;
      response.set_content(R"({"error":"internal error"})", "application/json");
    } else if (behaviour == TranslatorBehaviour::malformed_json) {
      response.set_content(kind_ == TranslatorKind::openai ? R"({"choices":[{"message":{"content":"中文)"
                                                                      : R"({"translatedText": 中文})",
                           "application/json");
    } else {
      if (behaviour == TranslatorBehaviour::huge) translation = std::string(1 << 20, 'x') + translation;
      if (behaviour == TranslatorBehaviour::markup)
        translation = "```html\n<script>alert('x')</script><b>" + translation +
                      "</b>\x07\x1b\u202e<img src=x onerror=alert(1)>\n```";
      response.set_content(reply_with(translation).dump(), "application/json");
    }
    --held_;
  }

  nlohmann::json reply_with(const std::string& translation) const {
    if (kind_ == TranslatorKind::libretranslate) return {{"translatedText", translation}};
    return {{"id", "chatcmpl-test"},
            {"object", "chat.completion"},
            {"choices", nlohmann::json::array({{{"index", 0},
                                                {"message", {{"role", "assistant"}, {"content", translation}}},
                                                {"finish_reason", "stop"}}})}};
  }

  TranslatorKind kind_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool stopping_ = false;
  TranslatorBehaviour behaviour_ = TranslatorBehaviour::normal;
  std::chrono::milliseconds slow_{3000};
  nlohmann::json last_;
  std::atomic<int> requests_{0};
  std::atomic<int> held_{0};
  std::atomic<int> most_at_once_{0};
};

// An address on loopback where nothing listens: a translator that is down.
inline std::string dead_loopback_url() {
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (probe < 0 || ::bind(probe, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    if (probe >= 0) ::close(probe);
    throw std::runtime_error("no loopback port");
  }
  ::close(probe);  // bound, never listening, now free: a connection there is refused
  return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

}  // namespace parsolet::service::test_support
