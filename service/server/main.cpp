// parsolet-service: the embedded account, credit and analysis service (see --help).
#include "engine/engine.hpp"
#include "server/options.hpp"
#include "server/service.hpp"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  std::string error;
  auto options = parsolet::service::parse_command_line(std::vector<std::string>(argv + 1, argv + argc), error);
  if (!options) {
    std::fprintf(stderr, "parsolet-service: %s (see --help)\n", error.c_str());
    return 2;
  }
  if (options->help) {
    std::fputs(parsolet::service::usage_text, stdout);
    return 0;
  }

  if (options->adjust) {
    try {
      parsolet::service::Service service(options->service, {});
      auto balance = service.adjust_credits(options->adjust->first, options->adjust->second, options->note, error);
      if (!balance) {
        std::fprintf(stderr, "parsolet-service: %s\n", error.c_str());
        return 1;
      }
      std::printf("%lld\n", static_cast<long long>(*balance));
      return 0;
    } catch (const std::exception& failure) {
      std::fprintf(stderr, "parsolet-service: %s\n", failure.what());
      return 1;
    }
  }

  parsolet::engine::EngineOptions engine_options;
  engine_options.dictionary_path = options->dictionary.empty() ? PARSOLET_DICTIONARY_INDEX : options->dictionary;
  // One engine per analysis thread, opened side by side; each analyses one sentence at a time.
  std::size_t count = static_cast<std::size_t>(options->service.analysis_threads);
  if (count == 0) count = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
  std::vector<std::unique_ptr<parsolet::engine::Engine>> engines(count);
  std::vector<std::string> errors(count);
  {
    std::vector<std::thread> openers;
    for (std::size_t i = 0; i < count; ++i) {
      openers.emplace_back([&, i] { engines[i] = parsolet::engine::Engine::open(errors[i], engine_options); });
    }
    for (auto& opener : openers) opener.join();
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (!engines[i]) {
      std::fprintf(stderr, "parsolet-service: cannot open the grammar engine: %s\n", errors[i].c_str());
      return 1;
    }
  }
  // The analysis queue never runs more analyses at once than there are engines, so a free one
  // is always there for the thread that asks.
  std::mutex free_mutex;
  std::vector<parsolet::engine::Engine*> free_engines;
  for (auto& engine : engines) free_engines.push_back(engine.get());
  parsolet::service::Grammar grammar{
      [&](const std::string& text) { return parsolet::engine::to_json(engines.front()->prepare(text)); },
      [&](const std::string& sentence) -> std::optional<nlohmann::json> {
        parsolet::engine::Engine* engine = nullptr;
        {
          std::lock_guard lock(free_mutex);
          engine = free_engines.back();
          free_engines.pop_back();
        }
        struct GiveBack {
          std::mutex& mutex;
          std::vector<parsolet::engine::Engine*>& free;
          parsolet::engine::Engine* engine;
          ~GiveBack() {
            std::lock_guard lock(mutex);
            free.push_back(engine);
          }
        } give_back{free_mutex, free_engines, engine};
        return parsolet::engine::to_json(engine->analyze(sentence));
      },
      static_cast<int>(count)};

  // SIGINT and SIGTERM go to one thread, which stops the server; no other thread sees them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  std::unique_ptr<parsolet::service::Service> service;
  try {
    service = std::make_unique<parsolet::service::Service>(options->service, grammar);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "parsolet-service: %s\n", failure.what());
    return 1;
  }
  if (!service->bind(error)) {
    std::fprintf(stderr, "parsolet-service: %s\n", error.c_str());
    return 1;
  }
  std::thread([&] {
    int signal = 0;
    sigwait(&signals, &signal);
    service->stop();
  }).detach();
  std::printf("parsolet-service: listening on %s (data in %s)\n", service->root().c_str(),
              std::filesystem::absolute(options->service.data_dir).c_str());
  std::fflush(stdout);
  service->serve();
  return 0;
}
