#pragma once

// Handing failures on: one line where a function meets a failure it does not handle itself.

#include <utility>

#include "base/json.hpp"
#include "base/result.hpp"

namespace veltara {

// The failure of a result, to return from a function whose result has another type:
// `if (!r) return failure(r);`
template <class R>
Error failure(const R& result) {
  return Error{result.error()};
}

// A result as a command's answer: null for a done Result<void>, the value as JSON otherwise; a
// failure stays the same failure.
inline Result<Json> as_json(const Result<void>& result) {
  if (!result) return failure(result);
  return Json(nullptr);
}
template <class T>
Result<Json> as_json(Result<T> result) {
  if (!result) return failure(result);
  return Json(std::move(*result));
}

}  // namespace veltara

// Evaluates `expr`, a Result, and returns its failure from the enclosing function (which returns a
// Result of any type); the value of a success is dropped. Where the value is needed, test the
// result and `return failure(r);`.
#define VELTARA_TRY(expr)                                          \
  do {                                                             \
    if (auto veltara_try_result_ = (expr); !veltara_try_result_) { \
      return ::veltara::failure(veltara_try_result_);              \
    }                                                              \
  } while (false)
