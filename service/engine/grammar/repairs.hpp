// The tree's repairs as the tests see them: the table (Reader::repairs(), reader.hpp) and a watch
// that names the repairs that changed the trees read while it is alive.
#pragma once

#include "engine/grammar/reader.hpp"

#include <string_view>
#include <vector>

namespace parsolet::engine::grammar {

// While a watch is alive, every tree read on its thread records in it the repairs that changed the
// tree (a word's head, relation or tags), one entry per tree and repair, in the order they ran.
// Without one the repairs run unwatched and cost nothing more.
class RepairWatch {
 public:
  RepairWatch();
  ~RepairWatch();
  RepairWatch(const RepairWatch&) = delete;
  RepairWatch& operator=(const RepairWatch&) = delete;

  const std::vector<std::string_view>& fired() const { return fired_; }

 private:
  friend class Reader;
  RepairWatch* outer_;  // the watch this one hides until it ends
  std::vector<std::string_view> fired_;
};

}  // namespace parsolet::engine::grammar
