// parsolet-engine prepare TEXT | analyze TEXT
// Prints the JSON the service answers for text/prepare or analyze (the
// analyze answer without the billing members).
#include "engine/engine.hpp"

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

int main(int argc, char** argv) {
  if (argc != 3 || (std::string_view(argv[1]) != "prepare" && std::string_view(argv[1]) != "analyze")) {
    std::fprintf(stderr, "usage: parsolet-engine prepare TEXT\n       parsolet-engine analyze TEXT\n");
    return 2;
  }
  std::string_view command = argv[1];
  std::string text = argv[2];
  if (command == "prepare") {
    std::cout << parsolet::engine::to_json(parsolet::engine::prepare_text(text)).dump(2, ' ', false) << '\n';
    return 0;
  }
  std::string error;
  parsolet::engine::EngineOptions options;
  options.dictionary_path = PARSOLET_DICTIONARY_INDEX;
  auto engine = parsolet::engine::Engine::open(error, options);
  if (!engine) {
    std::fprintf(stderr, "parsolet-engine: %s\n", error.c_str());
    return 1;
  }
  std::cout << parsolet::engine::to_json(engine->analyze(text)).dump(2, ' ', false) << '\n';
  return 0;
}
