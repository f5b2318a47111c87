/*
 * Checks the table that sorts window labels into kinds and the rule on which windows may call
 * commands. The first test walks the table and looks each label up again; the second puts the same
 * labels to the dispatcher's access rule and to may_call_commands, which have to agree.
 */
#include "main/panels/window_kinds.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "main/bridge/dispatcher.hpp"
#include "main/common/backend_address.hpp"

namespace veltara::panels {
namespace {

TEST(WindowKinds, EachLabelBelongsToOneKind) {
  // Serves twice: a failed insert reveals a label listed in two kinds, and the final comparison
  // reveals one added or lost.
  std::set<std::string> seen;
  for (const WindowKind* kind : kWindowKinds) {
    for (const char* label : kind->labels) {
      EXPECT_TRUE(seen.insert(label).second) << label << " in two kinds";
      EXPECT_EQ(window_kind(label), kind) << label;
    }
  }
  EXPECT_EQ(seen, (std::set<std::string>{"main", "splashscreen", "panneau-1", "panneau-2",
                                         "panneau-3", "panneau-4"}));
  for (const char* label : {"", "Main", "main ", "splash", "panneau-0", "panneau-5", "panneau-"}) {
    EXPECT_EQ(window_kind(label), nullptr) << label;
  }
}

TEST(WindowKinds, OnlyTheMainWindowAndThePanelsCallCommandsFromTheBackendsPages) {
  const std::pair<const char*, bool> expected[] = {
      {"main", true},       {"panneau-1", true}, {"panneau-2", true},
      {"panneau-3", true},  {"panneau-4", true}, {"splashscreen", false},
      {"panneau-5", false}, {"Main", false},     {"", false},
  };
  for (const auto& [label, calls] : expected) {
    // check() returns a refusal or nothing, hence the negation. The origin is the same in each
    // row, so the label alone decides.
    const auto refusal = access_rule().check({label, backend_address::kOrigin.c_str(), true});
    EXPECT_EQ(!refusal.has_value(), calls) << label;
    EXPECT_EQ(may_call_commands(label), calls) << label;
  }
}

}  // namespace
}  // namespace veltara::panels
