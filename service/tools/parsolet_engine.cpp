// parsolet-engine prepare TEXT | analyze TEXT | analyze-lines
// Prints the JSON the service answers for text/prepare or analyze (the
// analyze answer without the billing members). TEXT "-" reads the text from
// standard input, which can hold any bytes (an argument cannot hold a NUL and
// is limited to 128 KiB). analyze-lines loads the engine once and answers each
// line of standard input with the analyze JSON on one line (a refused line
// with its error): for scoring whole sets without loading the model per text.
//
// Exit status: 0 with the answer; 3 when the text is refused (not UTF-8, a NUL,
// too long), with {"error": {"code", "message"}} on standard output as the
// service answers it; 1 when the engine cannot be opened or fails; 2 for usage.
#include "engine/engine.hpp"

#include <cstdio>
#include <exception>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

namespace {

void print_error(const std::string& code, const std::string& message) {
  nlohmann::json error = {{"error", {{"code", code}, {"message", message}}}};
  std::cout << error.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
}

}  // namespace

// The engine with the build's dictionary; null, with the reason on standard error, when it cannot
// be opened.
std::unique_ptr<parsolet::engine::Engine> open_engine() {
  std::string error;
  parsolet::engine::EngineOptions options;
  options.dictionary_path = PARSOLET_DICTIONARY_INDEX;
  auto engine = parsolet::engine::Engine::open(error, options);
  if (!engine) std::fprintf(stderr, "parsolet-engine: %s\n", error.c_str());
  return engine;
}

int analyze_lines() {
  auto engine = open_engine();
  if (!engine) return 1;
  for (std::string line; std::getline(std::cin, line);) {
    try {
      parsolet::engine::require_acceptable_text(line, parsolet::engine::max_analysis_bytes);
      std::cout << parsolet::engine::to_json(engine->analyze(line)).dump(-1, ' ', false) << std::endl;
    } catch (const parsolet::engine::RefusedText& refused) {
      nlohmann::json answer = {{"error", {{"code", refused.code()}, {"message", refused.what()}}}};
      std::cout << answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
    }
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "analyze-lines") return analyze_lines();
  if (argc != 3 || (std::string_view(argv[1]) != "prepare" && std::string_view(argv[1]) != "analyze")) {
    std::fprintf(stderr, "usage: parsolet-engine prepare TEXT|-\n       parsolet-engine analyze TEXT|-\n"
                 "       parsolet-engine analyze-lines   (one text a line on standard input)\n");
    return 2;
  }
  std::string_view command = argv[1];
  std::string text = argv[2];
  if (text == "-") text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  try {
    if (command == "prepare") {
      std::cout << parsolet::engine::to_json(parsolet::engine::prepare_text(text)).dump(2, ' ', false) << '\n';
      return 0;
    }
    // Refused before the model is loaded: nothing of the text is read.
    parsolet::engine::require_acceptable_text(text, parsolet::engine::max_analysis_bytes);
    auto engine = open_engine();
    if (!engine) return 1;
    std::cout << parsolet::engine::to_json(engine->analyze(text)).dump(2, ' ', false) << '\n';
    return 0;
  } catch (const parsolet::engine::RefusedText& refused) {
    print_error(refused.code(), refused.what());
    return 3;
  } catch (const std::exception& failure) {
    print_error("engine_failed", failure.what());
    std::fprintf(stderr, "parsolet-engine: %s\n", failure.what());
    return 1;
  }
}
