// Sentence translations from a translation service the operator runs or subscribes to: an
// OpenAI-compatible chat-completions endpoint or the LibreTranslate API. The engine has no
// English-to-Chinese model of its own, so without one the service simply gives no translations.
//
// What is asked and how an answer is read are plain functions (tested without a network); the
// Translator carries them over libcurl, many at once on one thread, each within the timeout.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace parsolet::service {

enum class TranslatorKind { none, openai, libretranslate };

struct TranslatorSettings {
  TranslatorKind kind = TranslatorKind::none;
  std::string url;    // the service's base, http:// or https://
  std::string model;  // the model an OpenAI-compatible endpoint runs
  std::string key;    // from the configuration file or the environment, never the command line
  std::int64_t timeout_ms = 5000;  // an analysis waits at most this for its translation
  std::size_t max_answer_bytes = 256 * 1024;
  // After the translator itself failed (down, slow, refusing, failing), sentences go without
  // asking it for this long, so that they do not each wait out the timeout.
  std::int64_t rest_after_failure_ms = 15000;
};

// "none", "openai" or "libretranslate"; nullopt for anything else.
std::optional<TranslatorKind> translator_kind(const std::string& name);
// Why a translator's settings cannot work (no address, a scheme other than http and https, a
// missing model), or empty when they can.
std::string translator_settings_problem(const TranslatorSettings& settings);

struct TranslationRequest {
  std::string url;
  std::vector<std::string> headers;
  std::string body;
};
// The request that asks for `text`'s Chinese translation. The text is the user's: it goes as the
// text to translate and nothing else, and the answer's length is capped.
TranslationRequest translation_request(const TranslatorSettings& settings, const std::string& text);

// What came of one request.
enum class TranslationFailure {
  none,
  unreachable,    // no connection, or the connection broke
  timed_out,
  refused,        // 401, 403 and other 4xx: a wrong key or request
  server_error,   // 5xx
  too_large,      // an answer over the size cap
  bad_answer,     // not the protocol's JSON, or no usable Chinese text in it
};
struct TranslationOutcome {
  std::optional<std::string> text;
  TranslationFailure failure = TranslationFailure::none;
};
const char* failure_name(TranslationFailure failure);

// Reads an HTTP answer of the translator: the translation as plain text, or why there is none.
TranslationOutcome read_translation_answer(TranslatorKind kind, long status, const std::string& body,
                                           const std::string& text);

// A translation reduced to plain text on one line: markup, code fences, emphasis marks, control and
// bidirectional-format characters go, white space is folded. nullopt when nothing Chinese is left,
// when it is far longer than a translation of `text` can be, or when it is not UTF-8.
std::optional<std::string> plain_translation(const std::string& raw, const std::string& text);

class Translator {
 public:
  using Done = std::function<void(std::optional<std::string> translation)>;

  explicit Translator(TranslatorSettings settings);
  ~Translator();
  Translator(const Translator&) = delete;
  Translator& operator=(const Translator&) = delete;

  // Asks for `text`'s translation. `done` is called once, on the translator's own thread and never
  // within this call, with the translation or nullopt, at most the timeout after this call. While it
  // rests after a failure of the translator itself, nullopt comes at once, without a request.
  void translate(const std::string& text, Done done);
  // Stops: transfers under way are abandoned and no `done` is called any more, now or later (a
  // later `translate` drops its `done`). Returns once no `done` is running.
  void close();

 private:
  struct Transfer;
  void run();
  void start_transfer(std::unique_ptr<Transfer> transfer);
  void finish(Transfer& transfer, TranslationOutcome outcome);
  void note_outcome(TranslationFailure failure);
  void complete();

  TranslatorSettings settings_;
  void* multi_ = nullptr;  // CURLM
  std::mutex mutex_;
  bool closed_ = false;
  std::deque<std::unique_ptr<Transfer>> submitted_;
  std::chrono::steady_clock::time_point resting_until_{};
  bool failing_ = false;  // the last outcome was the translator's failure (logged once, until it answers)
  std::thread transfers_thread_;
  std::unordered_map<void*, std::unique_ptr<Transfer>> active_;  // by their easy handle; the transfers thread's own
  // `done` calls run here, so that a slow one (a database write, an answer) holds up no transfer.
  std::condition_variable completions_ready_;
  std::deque<std::function<void()>> completions_;
  std::thread completions_thread_;
};

}  // namespace parsolet::service
