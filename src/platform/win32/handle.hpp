#pragma once

#include <windows.h>

#include "base/handle.hpp"

namespace veltara::platform::win32 {

struct CloseKernelHandle {
  void operator()(HANDLE h) const { CloseHandle(h); }
};
using KernelHandle = veltara::Handle<HANDLE, CloseKernelHandle{}>;

// An owned kernel handle, closed with the object; INVALID_HANDLE_VALUE counts as none.
class Handle : public KernelHandle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : KernelHandle(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
};

}  // namespace veltara::platform::win32
