// The tree's repairs as the tests see them: the table (Reader::repairs(), reader.hpp) and a watch
// that names the repairs that changed the trees read while it is alive.
#pragma once

#include "engine/grammar/reader.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace parsolet::engine::grammar {

// While a watch is alive, every tree read on its thread records in it the repairs that changed the
// tree (a word's head, relation or tags), one entry per tree and repair, in the order they ran, and
// what each changed. Without one the repairs run unwatched and cost nothing more.
class RepairWatch {
 public:
  RepairWatch();
  ~RepairWatch();
  RepairWatch(const RepairWatch&) = delete;
  RepairWatch& operator=(const RepairWatch&) = delete;

  const std::vector<std::string_view>& fired() const { return fired_; }
  // At fired()'s index: the words the repair changed, each as "word#position relation(head) → …",
  // heads by word and position ("ROOT" for none), tags where they changed.
  const std::vector<std::string>& changes() const { return changes_; }

 private:
  friend class Reader;
  RepairWatch* outer_;  // the watch this one hides until it ends
  std::vector<std::string_view> fired_;
  std::vector<std::string> changes_;
};

}  // namespace parsolet::engine::grammar
