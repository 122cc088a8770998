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
#include <sys/resource.h>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  std::string error;
  // Exit status 2 means the command line was refused; a failure later in the start gives 1.
  auto options = parsolet::service::parse_command_line(std::vector<std::string>(argv + 1, argv + argc), error);
  if (!options) {
    std::fprintf(stderr, "parsolet-service: %s (see --help)\n", error.c_str());
    return 2;
  }
  if (options->help) {
    std::fputs(parsolet::service::usage_text, stdout);
    return 0;
  }

  // An adjustment runs and returns before the engine is opened, with an empty Grammar, so it needs
  // no dictionary index. Only the new balance goes to standard output, where a script can read it.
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
  auto engine = parsolet::engine::Engine::open(error, engine_options);
  if (!engine) {
    std::fprintf(stderr, "parsolet-service: cannot open the grammar engine: %s\n", error.c_str());
    return 1;
  }
  // One engine, read by every analysis thread at once.
  std::size_t threads = static_cast<std::size_t>(options->service.analysis_threads);
  // hardware_concurrency() may answer 0 when the number of cores is unknown; one thread is then
  // used.
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  // The callbacks hold `engine` by reference. It is declared before `service`, so it is destroyed
  // after it and outlives their use there.
  parsolet::service::Grammar grammar{
      [&](const std::string& text) { return parsolet::engine::to_json(engine->prepare(text)); },
      [&](const std::string& sentence) -> std::optional<nlohmann::json> {
        return parsolet::engine::to_json(engine->analyze(sentence));
      },
      static_cast<int>(threads)};

  // One descriptor per open connection: take all the hard limit allows.
  rlimit files{};
  // Only the soft limit is raised. When this fails, the service simply runs with the limit it was
  // given.
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }

  // SIGINT and SIGTERM go to one thread, which stops the server; no other thread sees them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // A new thread inherits this mask, so the signals must be blocked before the service is built
  // and before any thread starts. sigwait needs them blocked too: one that arrives early stays
  // pending until the waiting thread collects it.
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
  // Detached because it sleeps in sigwait until a signal comes, so joining it could wait forever.
  std::thread([&] {
    int signal = 0;
    sigwait(&signals, &signal);
    service->stop();
  }).detach();
  std::printf("parsolet-service: listening on %s (data in %s)\n", service->root().c_str(),
              std::filesystem::absolute(options->service.data_dir).c_str());
  const auto& translator = options->service.translator;
  if (translator.kind == parsolet::service::TranslatorKind::none) {
    std::printf("parsolet-service: no translator, so sentences get no translations (--translator, see --help)\n");
  } else {
    std::printf("parsolet-service: sentence translations from %s (%s)\n", translator.url.c_str(),
                translator.kind == parsolet::service::TranslatorKind::openai ? "OpenAI-compatible" : "LibreTranslate");
  }
  // Standard output is buffered in full when it is a pipe or a file; without the flush these lines
  // could stay unseen while serve() blocks.
  std::fflush(stdout);
  service->serve();
  return 0;
}
