// Rewrites ui_state.json as fast as it can, alternating between two states, until it is killed.
// The reliability suite kills it with SIGKILL at random moments and then reads what was left.
//   veltara-settings-writer --states          prints the two file contents as a JSON array
//   veltara-settings-writer <folder> [count]  writes (forever when no count is given)
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

#include "base/json.hpp"
#include "main/settings/ui_state.hpp"

using veltara::settings::UiState;

namespace {

int write_states(int argc, char** argv) {
  UiState states[2];
  states[0] = {true, true, std::string("zone")};
  states[1] = {false, false, std::string("quitter")};
  if (argc == 2 && std::string(argv[1]) == "--states") {
    veltara::Json out = veltara::Json::array();
    for (const auto& s : states) out.push_back(veltara::settings::serialize_ui_state(s));
    std::cout << out.dump() << "\n";
    return 0;
  }
  if (argc < 2) return 2;
  const veltara::settings::UiStateFile file(std::string(argv[1]) + "/ui_state.json");
  const long count = argc > 2 ? std::atol(argv[2]) : -1;
  std::puts("writing");
  std::fflush(stdout);
  for (long i = 0; count < 0 || i < count; ++i) {
    if (!file.save(states[i % 2])) return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return write_states(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "veltara-settings-writer: " << e.what() << "\n";
    return 1;
  }
}
