// libFuzzer target: any bytes as the text of analyze and text/prepare. A text the engine
// refuses must be refused with RefusedText and exactly when check_text says so; any other
// text must be analysed into an answer that can be written as JSON. Crashes, sanitizer
// reports and other exceptions are findings.
//
// PARSOLET_DICTIONARY (optional): the dictionary index, so that word and phrase answers are
// fuzzed with their meanings too.
#include "engine/engine.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace {

parsolet::engine::Engine& fuzz_engine() {
  static std::unique_ptr<parsolet::engine::Engine> engine = [] {
    parsolet::engine::EngineOptions options;
    if (const char* dictionary = std::getenv("PARSOLET_DICTIONARY")) options.dictionary_path = dictionary;
    std::string error;
    auto opened = parsolet::engine::Engine::open(error, options);
    if (!opened) {
      std::fprintf(stderr, "fuzz_engine_text: %s\n", error.c_str());
      std::abort();
    }
    return opened;
  }();
  return *engine;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace parsolet::engine;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Engine& engine = fuzz_engine();
  bool analysable = check_text(text, max_analysis_bytes) == TextProblem::none;
  try {
    Analysis analysis = engine.analyze(text);
    if (!analysable) std::abort();  // analysed what should have been refused
    (void)to_json(analysis).dump();
  } catch (const RefusedText&) {
    if (analysable) std::abort();  // refused what check_text takes
  }
  bool preparable = check_text(text, max_prepare_bytes) == TextProblem::none;
  try {
    (void)to_json(engine.prepare(text)).dump();
    if (!preparable) std::abort();
  } catch (const RefusedText&) {
    if (preparable) std::abort();
  }
  return 0;
}
