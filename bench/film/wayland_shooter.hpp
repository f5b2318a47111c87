#pragma once

// A client of weston's screenshooter protocol: the whole output copied into shared memory by the
// compositor, as often as asked, without a process or a file per capture (weston-screenshooter
// takes 0.6-1.3 s a picture, most of it starting and writing a PNG). weston answers it only when
// it runs with --debug.

#include <cstdint>
#include <memory>
#include <string>

#include "pictures.hpp"

namespace bench {

class WaylandShooter {
 public:
  // Connects to the compositor's socket (an absolute path); throws std::runtime_error when it
  // cannot, or when the compositor has no output or no screenshooter.
  explicit WaylandShooter(const std::string& socket);
  ~WaylandShooter();
  WaylandShooter(const WaylandShooter&) = delete;
  WaylandShooter& operator=(const WaylandShooter&) = delete;
  WaylandShooter(WaylandShooter&&) = delete;
  WaylandShooter& operator=(WaylandShooter&&) = delete;

  // The output as it is on screen now; false when the compositor is gone.
  bool shoot(Image& image);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace bench
