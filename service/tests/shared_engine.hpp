// The engine the engine's tests share: opened once per test program, since its model and
// dictionary take a second to load.
#pragma once

#include "engine/engine.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace parsolet::engine {

inline Engine& shared_engine() {
  static std::unique_ptr<Engine> engine = [] {
    std::string error;
    auto opened = Engine::open(error);
    if (!opened) ADD_FAILURE() << error;
    return opened;
  }();
  return *engine;
}

}  // namespace parsolet::engine
