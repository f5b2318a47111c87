/*
 * Starts children and follows them to their end. spawn() prepares the environment block and the
 * three standard handles, has create_process() start the program, and hands the process handle and
 * any pipe read ends to a Win32Child. When output is captured, wait_with_output() keeps one
 * overlapped read going per open pipe and waits on those reads and the process together, so a
 * child that fills one pipe is not blocked while the other is being read. The end of the process,
 * not of the pipes, ends the wait; the pipes are then drained and closed.
 */
#include <windows.h>

#include <cstring>

#include "base/try.hpp"
#include "platform/win32/process_start.hpp"
#include "platform/win32/processes.hpp"
#include "platform/win32/text.hpp"

// Started children: spawn() and the ChildProcess it returns.
namespace veltara::platform::win32 {
namespace {

// One stream of a captured child, read with overlapped reads.
struct Reader {
  // Borrowed: the Win32Child keeps ownership and must hold it open while a read is running.
  HANDLE pipe = nullptr;
  Handle event{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  OVERLAPPED ov{};
  std::string* sink = nullptr;
  // The system writes here and into `ov` while a read is pending, so a Reader must stay in place
  // until finish() has cleared `pending`.
  char buffer[65536];
  bool open = true;
  bool pending = false;

  // A read that completes at once is treated as pending too: its event is set, so the next wait
  // returns immediately and finish() collects the bytes in one place.
  void start() {
    while (open && !pending) {
      std::memset(&ov, 0, sizeof ov);
      ov.hEvent = event.get();
      ResetEvent(event.get());
      if (ReadFile(pipe, buffer, sizeof buffer, nullptr, &ov) ||
          GetLastError() == ERROR_IO_PENDING) {
        pending = true;
      } else {
        open = false;  // broken pipe: every writer has gone
      }
    }
  }
  // Collects a completed read; `wait` blocks until it completes.
  void finish(bool wait) {
    DWORD n = 0;
    if (GetOverlappedResult(pipe, &ov, &n, wait)) {
      sink->append(buffer, n);
    } else if (GetLastError() == ERROR_IO_INCOMPLETE) {
      // Still running: `pending` stays true, and the buffer still belongs to the read.
      return;
    } else if (GetLastError() != ERROR_OPERATION_ABORTED) {
      open = false;
    }
    // A cancelled read arrives here with `open` still true, so drain() can go on to look at what
    // the pipe holds.
    pending = false;
  }
  // After the child ended: what is already in the pipe, without waiting for the writers its
  // descendants may still hold.
  void drain() {
    // The read may complete before the cancel reaches it; finish(true) waits for either outcome
    // and keeps the bytes if there are some.
    if (pending) {
      CancelIoEx(pipe, &ov);
      finish(true);
    }
    for (;;) {
      // Peeking first means a read is started when bytes are already there, so the blocking
      // finish() below returns promptly even if a descendant keeps the write end open.
      DWORD available = 0;
      if (!open || !PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) ||
          available == 0) {
        return;
      }
      start();
      if (!pending) return;
      finish(true);
    }
  }
};

class Win32Child final : public ChildProcess {
 public:
  Win32Child(Created created, Handle out, Handle err)
      : process_(std::move(created.process)),
        pid_(created.pid),
        out_(std::move(out)),
        err_(std::move(err)) {}

  long pid() const override { return static_cast<long>(pid_); }

  Result<void> kill() override {
    if (TerminateProcess(process_.get(), 1)) return {};
    // The text is taken before the next call can replace the last error.
    const std::string why = last_error_text();
    if (WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0) return {};  // already ended
    return make_error(why);
  }

  int wait() override {
    WaitForSingleObject(process_.get(), INFINITE);
    return status();
  }

  std::optional<int> exit_status() override {
    if (WaitForSingleObject(process_.get(), 0) != WAIT_OBJECT_0) return std::nullopt;
    return status();
  }

  Result<CapturedOutput> wait_with_output() override {
    // Without capture, or on a second call after the pipes were closed below, the result has the
    // exit status and empty output.
    if (!out_ || !err_) return CapturedOutput{wait(), {}, {}};
    CapturedOutput captured;
    Reader readers[2];
    readers[0].pipe = out_.get();
    readers[0].sink = &captured.out;
    readers[1].pipe = err_.get();
    readers[1].sink = &captured.err;
    for (auto& r : readers) {
      if (!r.event) return make_error(last_error_text());
      r.start();
    }
    for (;;) {
      HANDLE waits[3];
      Reader* owners[2];
      DWORD n = 0;
      for (auto& r : readers) {
        if (r.pending) {
          owners[n] = &r;
          waits[n++] = r.event.get();
        }
      }
      // The process goes last because the lowest signalled index is reported: finished reads are
      // served before the child's end. With one stream closed, n is 1, so index 0 is the read and
      // index 1 the process.
      waits[n] = process_.get();
      const DWORD which = WaitForMultipleObjects(n + 1, waits, FALSE, INFINITE);
      if (which >= WAIT_OBJECT_0 && which < WAIT_OBJECT_0 + n) {
        Reader& r = *owners[which - WAIT_OBJECT_0];
        r.finish(false);
        r.start();
        continue;
      }
      break;  // the child ended (or the wait failed)
    }
    for (auto& r : readers) r.drain();
    out_.reset();
    err_.reset();
    captured.status = wait();
    return captured;
  }

 private:
  // Gives -1 when the code cannot be read. Codes above 0x7FFFFFFF turn negative: 0xC0000005
  // becomes -1073741819.
  int status() {
    DWORD code = 0;
    if (!GetExitCodeProcess(process_.get(), &code)) return -1;
    return static_cast<int>(code);
  }

  Handle process_;
  DWORD pid_;
  Handle out_;
  Handle err_;
};

}  // namespace

Result<std::unique_ptr<ChildProcess>> Win32Processes::spawn(const SpawnSpec& desc) {
  auto environment = environment_block(desc);
  if (!environment) return failure(environment);

  Handle in, out, err, out_read, err_read;
  if (desc.capture_output) {
    in = open_null(GENERIC_READ);
    auto out_pipe = output_pipe();
    if (!out_pipe) return failure(out_pipe);
    auto err_pipe = output_pipe();
    if (!err_pipe) return failure(err_pipe);
    out_read = std::move(out_pipe->first);
    out = std::move(out_pipe->second);
    err_read = std::move(err_pipe->first);
    err = std::move(err_pipe->second);
  } else {
    in = inheritable_copy(GetStdHandle(STD_INPUT_HANDLE));
    out = inheritable_copy(GetStdHandle(STD_OUTPUT_HANDLE));
    err = inheritable_copy(GetStdHandle(STD_ERROR_HANDLE));
  }
  DWORD flags = desc.no_window ? CREATE_NO_WINDOW : 0;
  // Outside the shell's process group and, where permitted, its job, the child can outlive the
  // shell; `tied` is false for it below.
  if (desc.detached) flags |= CREATE_NEW_PROCESS_GROUP | CREATE_BREAKAWAY_FROM_JOB;
  auto created = create_process({.program = desc.program,
                                 .args = desc.args,
                                 .environment = &*environment,
                                 .working_dir = desc.working_dir,
                                 .flags = flags,
                                 .in = in.get(),
                                 .out = out.get(),
                                 .err = err.get(),
                                 .tied = !desc.detached});
  if (!created) return failure(created);
  // The child holds its own copies of the write ends now: ours go, so the pipes end with it.
  return std::unique_ptr<ChildProcess>(
      new Win32Child(std::move(*created), std::move(out_read), std::move(err_read)));
}

std::unique_ptr<Processes> make_processes() {
  return std::make_unique<Win32Processes>();
}

}  // namespace veltara::platform::win32
