#pragma once

#include <future>
#include <memory>
#include <type_traits>

#include "platform/webshell.hpp"

namespace veltara {

// Runs fn on the UI thread and waits for its result. For worker threads only: called on the UI
// thread itself it would wait forever.
template <class Fn>
auto call_on_ui(platform::WebShell& shell, Fn fn) -> std::invoke_result_t<Fn> {
  using R = std::invoke_result_t<Fn>;
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  shell.post([promise, fn = std::move(fn)]() mutable {
    if constexpr (std::is_void_v<R>) {
      fn();
      promise->set_value();
    } else {
      promise->set_value(fn());
    }
  });
  return future.get();
}

}  // namespace veltara
