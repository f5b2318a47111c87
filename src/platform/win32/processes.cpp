/*
 * Starts child processes, collects their output, kills them by tree, image name or command line,
 * and tells who listens on a loopback port. Both spawn() and the hidden helper runs go through
 * create_process(), which passes on the three standard handles and, for a tied child, joins it to
 * the shell's kill-on-close job before it runs any code. A captured child comes back as a
 * ChildProcess holding the read ends of two pipes, which wait_with_output() reads side by side
 * while it watches the process. The kills try a system tool first and fall back to walking a
 * process snapshot, where may_kill() decides what may be ended. The job is created once and shared
 * by the whole process.
 */
#include "platform/win32/processes.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>
// winsock2.h before windows.h, which would otherwise bring the old winsock.h.
#include <windows.h>
// The IP helper after both.
#include <iphlpapi.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/win32/process_table.hpp"
#include "platform/win32/text.hpp"

namespace veltara::platform::win32 {
namespace {

namespace fs = std::filesystem;

// Sole owner of a kernel handle: declaring the moves removes copying, so two objects never close
// the same handle.
class Handle {
 public:
  Handle() = default;
  // CreateFileW and CreateNamedPipeW report failure as INVALID_HANDLE_VALUE, OpenProcess and
  // others as null. Folding both into null lets one test cover every source.
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~Handle() { reset(); }
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    // Without this test a self-move would close the handle and leave null behind.
    if (this != &other) {
      reset();
      h_ = std::exchange(other.h_, nullptr);
    }
    return *this;
  }
  void reset() {
    if (h_ != nullptr) CloseHandle(h_);
    h_ = nullptr;
  }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HANDLE h_ = nullptr;
};

// The job every tied child joins. Its one handle is never closed: the system closes it when the
// shell's process ends, and the job then ends every process in it.
HANDLE shell_job() {
  // A function-local static, so the job is made once even with concurrent callers. A failure is
  // remembered too: the null stays for the life of the process, and create_process() then refuses
  // tied children.
  static const HANDLE job = [] {
    HANDLE created = CreateJobObjectW(nullptr, nullptr);
    if (created == nullptr) return HANDLE{nullptr};
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits)) {
      CloseHandle(created);
      return HANDLE{nullptr};
    }
    return created;
  }();
  return job;
}

// An ordinal comparison does not depend on the user's locale. The lengths are passed along, so the
// views need no terminating NUL.
bool same_name(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The name part of a "NAME=value" entry. The search begins at index 1, so "PATH=C:\bin" gives
// "PATH" and "=C:=C:\dir" gives "=C:"; an entry without a further '=' is all name.
std::wstring_view entry_name(std::wstring_view entry) {
  // "=C:=C:\dir" entries (the current folder of each drive) have a name starting with '='.
  const size_t eq = entry.find(L'=', 1);
  return entry.substr(0, eq == std::wstring_view::npos ? entry.size() : eq);
}

// The shell's environment with the spec's changes, as a sorted UTF-16 block.
Result<std::wstring> environment_block(const SpawnSpec& desc) {
  std::vector<std::wstring> entries;
  if (wchar_t* strings = GetEnvironmentStringsW()) {
    // The system's block is a run of NUL-terminated strings closed by an empty one, so each step
    // skips the text and its NUL.
    for (const wchar_t* p = strings; *p != L'\0'; p += std::wcslen(p) + 1) entries.emplace_back(p);
    FreeEnvironmentStringsW(strings);
  }
  auto erase_name = [&](std::wstring_view name) {
    std::erase_if(entries, [&](const std::wstring& e) { return same_name(entry_name(e), name); });
  };
  // Removals come before additions: a name that is in both lists ends up set to its added value.
  for (const auto& name : desc.removed_env) {
    const auto wide_name = to_wide(name);
    if (!wide_name) return make_error("invalid environment variable name: " + name);
    erase_name(*wide_name);
  }
  for (const auto& [name, value] : desc.added_env) {
    const auto wide_name = to_wide(name);
    const auto wide_value = to_wide(value);
    // A '=' inside the name would move the split between name and value, and a NUL in either text
    // would cut the entry short, or even end the block.
    if (!wide_name || !wide_value || wide_name->empty() ||
        wide_name->find(L'=') != std::wstring::npos ||
        wide_name->find(L'\0') != std::wstring::npos ||
        wide_value->find(L'\0') != std::wstring::npos) {
      return make_error("invalid environment variable: " + name);
    }
    // Dropping the old entry first keeps one entry per name whatever its case: adding "PATH"
    // replaces an inherited "Path", and of two additions of the same name the later one wins.
    erase_name(*wide_name);
    entries.push_back(*wide_name + L"=" + *wide_value);
  }
  // The system expects the block sorted by name, without regard to case.
  std::stable_sort(
      entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
        const auto x = entry_name(a), y = entry_name(b);
        return CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(),
                                    static_cast<int>(y.size()), TRUE) == CSTR_LESS_THAN;
      });
  // Entries "A=1" and "B=2" become "A=1", NUL, "B=2", NUL, and one more NUL that closes the block.
  std::wstring block;
  for (const auto& e : entries) {
    block += e;
    block.push_back(L'\0');
  }
  // With no entries there is no entry terminator to count on, so the block needs this extra NUL to
  // end in two.
  if (entries.empty()) block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

// An inheritable copy of a handle (nothing for a missing one).
Handle inheritable_copy(HANDLE source) {
  if (source == nullptr || source == INVALID_HANDLE_VALUE) return Handle();
  HANDLE copy = nullptr;
  // DUPLICATE_SAME_ACCESS makes the access argument (0) irrelevant, and TRUE makes the copy
  // inheritable. The source keeps its own inheritance setting.
  if (!DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    return Handle();
  }
  return Handle(copy);
}

Handle open_null(DWORD access) {
  // The TRUE is bInheritHandle: without it the child could not receive this handle.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return Handle(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
}

// A pipe whose read end (ours, overlapped, not inherited) and write end (the child's, inherited)
// are the two ends of a one-instance named pipe nobody else can connect to.
Result<std::pair<Handle, Handle>> output_pipe() {
  static std::atomic<unsigned> counter{0};
  // Process id, running counter and tick count keep the names of different calls apart. Should the
  // name exist anyway, FILE_FLAG_FIRST_PIPE_INSTANCE makes the creation fail instead of joining
  // the other pipe.
  const std::wstring name =
      L"\\\\.\\pipe\\veltara-output-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
      std::to_wstring(counter.fetch_add(1)) + L"-" + std::to_wstring(GetTickCount64());
  // Anonymous pipes do not support overlapped reads, which Reader depends on, hence a named one.
  // The null security attributes keep this end out of the child; if it were inherited, closing
  // ours would not close the pipe.
  Handle read(CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
      PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 65536, 0, nullptr));
  if (!read) return make_error(last_error_text());
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  Handle write(CreateFileW(name.c_str(), GENERIC_WRITE, 0, &sa, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!write) return make_error(last_error_text());
  return std::make_pair(std::move(read), std::move(write));
}

struct Created {
  Handle process;
  DWORD pid = 0;
};

// CreateProcessW with exactly the three given handles inherited (where the system allows naming
// them), suspended until it has joined the shell's job when `tied`.
Result<Created> create_process(const fs::path& program, const std::vector<std::string>& args,
                               const std::wstring* environment, const fs::path& working_dir,
                               DWORD flags, HANDLE in, HANDLE out, HANDLE err, bool tied) {
  // Not const on purpose: CreateProcessW may write into the command line buffer it is given.
  std::wstring cmd = command_line(program, args);
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in;
  si.StartupInfo.hStdOutput = out;
  si.StartupInfo.hStdError = err;

  std::vector<HANDLE> inherited;
  // Each handle is listed once, and missing ones are left out. run_hidden() passes the same handle
  // for output and errors, which gives a list of two rather than three.
  for (HANDLE h : {in, out, err}) {
    if (h != nullptr && std::find(inherited.begin(), inherited.end(), h) == inherited.end()) {
      inherited.push_back(h);
    }
  }
  std::vector<unsigned char> attributes;
  if (!inherited.empty()) {
    SIZE_T size = 0;
    // This first call is meant to fail: it only reports how many bytes the list needs.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attributes.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    // When either step fails, lpAttributeList stays null and the child is started without a handle
    // list. The list refers to the array in `inherited` rather than copying it, so both vectors
    // must outlive the CreateProcessW calls.
    if (InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      if (UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                    inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
        si.lpAttributeList = list;
      } else {
        DeleteProcThreadAttributeList(list);
      }
    }
  }

  // The child starts suspended even when it is not tied, so ResumeThread() below is needed on each
  // successful path. For a tied child this closes the gap in which it could start processes
  // outside the job.
  flags |= CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED;
  if (si.lpAttributeList != nullptr) flags |= EXTENDED_STARTUPINFO_PRESENT;
  const std::wstring dir = working_dir.empty() ? std::wstring() : working_dir.wstring();
  const std::wstring app = program.wstring();
  PROCESS_INFORMATION pi{};
  // With a folder in the path, the exact file is named as the application. A bare name passes null
  // there, and the system looks up the first word of the command line by its own search order.
  BOOL ok =
      CreateProcessW(program.has_parent_path() ? app.c_str() : nullptr, cmd.data(), nullptr,
                     nullptr, !inherited.empty(), flags,
                     environment != nullptr ? const_cast<wchar_t*>(environment->data()) : nullptr,
                     dir.empty() ? nullptr : dir.c_str(), &si.StartupInfo, &pi);
  if (!ok && (flags & CREATE_BREAKAWAY_FROM_JOB) != 0 && GetLastError() == ERROR_ACCESS_DENIED) {
    // The shell itself runs in a job that allows no breakaway: the child stays in it.
    ok =
        CreateProcessW(program.has_parent_path() ? app.c_str() : nullptr, cmd.data(), nullptr,
                       nullptr, !inherited.empty(), flags & ~CREATE_BREAKAWAY_FROM_JOB,
                       environment != nullptr ? const_cast<wchar_t*>(environment->data()) : nullptr,
                       dir.empty() ? nullptr : dir.c_str(), &si.StartupInfo, &pi);
  }
  // Saved at once, because freeing the attribute list may change the last error.
  const DWORD create_error = GetLastError();
  if (si.lpAttributeList != nullptr) DeleteProcThreadAttributeList(si.lpAttributeList);
  if (!ok) return make_error(error_text(create_error));

  Handle process(pi.hProcess);
  Handle thread(pi.hThread);
  // A tied child that cannot join the job is ended while still suspended, so it never runs untied.
  // The reason is read before TerminateProcess(), which may overwrite it.
  if (tied) {
    const HANDLE job = shell_job();
    if (job == nullptr || !AssignProcessToJobObject(job, process.get())) {
      const std::string why = last_error_text();
      TerminateProcess(process.get(), 1);
      return make_error("cannot tie the process to the shell: " + why);
    }
  }
  ResumeThread(thread.get());
  return Created{std::move(process), pi.dwProcessId};
}

// One stream of a captured child, read with overlapped reads.
struct Reader {
  // While a read is in flight the system writes to `ov` and `buffer`, so a Reader must neither
  // move nor be destroyed while `pending` is true.
  HANDLE pipe = nullptr;
  Handle event{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  OVERLAPPED ov{};
  std::string* sink = nullptr;
  char buffer[65536];
  // `open` turns false for good once the pipe fails or ends. `pending` means a read was issued and
  // its result not yet collected, even if it has already completed.
  bool open = true;
  bool pending = false;

  void start() {
    while (open && !pending) {
      std::memset(&ov, 0, sizeof ov);
      ov.hEvent = event.get();
      ResetEvent(event.get());
      // A read that completes at once is treated like a queued one: its event is signalled too, so
      // finish() collects both in the same way.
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
    // Three failures differ. An incomplete read returns with `pending` still set; a cancelled one
    // clears it but keeps the pipe open, so drain() can go on; anything else closes the stream.
    if (GetOverlappedResult(pipe, &ov, &n, wait)) {
      sink->append(buffer, n);
    } else if (GetLastError() == ERROR_IO_INCOMPLETE) {
      return;
    } else if (GetLastError() != ERROR_OPERATION_ABORTED) {
      open = false;
    }
    pending = false;
  }
  // After the child ended: what is already in the pipe, without waiting for the writers its
  // descendants may still hold.
  void drain() {
    // The outstanding read must be settled before the buffer is used again. If data arrived before
    // the cancellation took effect, finish() still appends it.
    if (pending) {
      CancelIoEx(pipe, &ov);
      finish(true);
    }
    for (;;) {
      DWORD available = 0;
      // Peeking first means a read is only issued when bytes are waiting, so the blocking finish()
      // below returns promptly even if a descendant keeps the write end open.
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

// Holds the process handle for its whole life, which also keeps the system from giving the id to
// another process. The two pipe handles are empty when the output was not captured.
class Win32Child final : public ChildProcess {
 public:
  Win32Child(Created created, Handle out, Handle err)
      : process_(std::move(created.process)),
        pid_(created.pid),
        out_(std::move(out)),
        err_(std::move(err)) {}

  long pid() const override { return static_cast<long>(pid_); }

  Result<void> kill() override {
    // Ending a process that has already exited fails, so a failure is followed by a zero-timeout
    // wait that tells this case from a real error. The error text is taken before that wait can
    // change it.
    if (TerminateProcess(process_.get(), 1)) return {};
    const std::string why = last_error_text();
    if (WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0) return {};  // already ended
    return make_error(why);
  }

  int wait() override {
    WaitForSingleObject(process_.get(), INFINITE);
    return status();
  }

  std::optional<int> exit_status() override {
    // Asks the handle rather than the exit code: a running process reports 259 (STILL_ACTIVE),
    // which a program may also return as its real status.
    if (WaitForSingleObject(process_.get(), 0) != WAIT_OBJECT_0) return std::nullopt;
    return status();
  }

  Result<CapturedOutput> wait_with_output() override {
    // Taken when nothing was captured, and on a second call, since the first one closes both
    // pipes.
    if (!out_ || !err_) return CapturedOutput{wait(), {}, {}};
    CapturedOutput captured;
    // Both streams are read at once: reading one to its end first could leave the child blocked on
    // the other, full pipe.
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
      // The process goes last because the wait reports the lowest signalled index: completed reads
      // are handled before the exit. With both reads pending it is index 2, with one stream closed
      // index 1.
      waits[n] = process_.get();
      const DWORD which = WaitForMultipleObjects(n + 1, waits, FALSE, INFINITE);
      if (which >= WAIT_OBJECT_0 && which < WAIT_OBJECT_0 + n) {
        Reader& r = *owners[which - WAIT_OBJECT_0];
        // On a broken pipe finish() closes the stream and start() then does nothing, so this
        // reader drops out of the next wait.
        r.finish(false);
        r.start();
        continue;
      }
      break;  // the child ended (or the wait failed)
    }
    // Output written just before the exit may still sit in the pipes, so they are emptied before
    // the read ends close.
    for (auto& r : readers) r.drain();
    out_.reset();
    err_.reset();
    captured.status = wait();
    return captured;
  }

 private:
  int status() {
    DWORD code = 0;
    if (!GetExitCodeProcess(process_.get(), &code)) return -1;
    // Codes above the int range turn negative: 0xC0000005, an access violation, is reported as
    // -1073741819.
    return static_cast<int>(code);
  }

  Handle process_;
  DWORD pid_;
  Handle out_;
  Handle err_;
};

// Runs a program without a console window, its standard streams on NUL, and waits for it.
int run_hidden(const fs::path& program, const std::vector<std::string>& args) {
  Handle in = open_null(GENERIC_READ);
  Handle out = open_null(GENERIC_WRITE);
  // The null environment and empty folder mean the shell's own. The helper is tied, so it ends
  // with the shell if it is still running.
  auto created = create_process(program, args, nullptr, {}, CREATE_NO_WINDOW, in.get(), out.get(),
                                out.get(), true);
  if (!created) return -1;
  WaitForSingleObject(created->process.get(), INFINITE);
  DWORD code = 0;
  if (!GetExitCodeProcess(created->process.get(), &code)) return -1;
  return static_cast<int>(code);
}

bool is_quote_free(std::string_view text) {
  return text.find_first_of("'\"\\") == std::string_view::npos;
}

// Whether a process may be killed by the name-based sweeps: ours, and not the shell itself.
bool may_kill(unsigned long pid) {
  // The cheap id tests come first. A process whose owner cannot be determined counts as not ours
  // and is left alone.
  return pid != 0 && pid != GetCurrentProcessId() && owned_by_current_user(pid);
}

}  // namespace

std::wstring command_line(const fs::path& program, const std::vector<std::string>& args) {
  std::wstring cmd = quote_argument(program.wstring());
  for (const auto& arg : args) {
    cmd.push_back(L' ');
    cmd += quote_argument(wide(arg));
  }
  return cmd;
}

// Takes the name without its extension: "wmic" is tried as wmic.exe in the system folder, then in
// its wbem subfolder. PATH and the current folder play no part.
std::optional<fs::path> system_program(const std::string& name) {
  wchar_t buffer[MAX_PATH];
  const UINT n = GetSystemDirectoryW(buffer, MAX_PATH);
  // Zero is a failure; a value of MAX_PATH or more is the size needed, and the buffer then holds
  // no usable path.
  if (n == 0 || n >= MAX_PATH) return std::nullopt;
  const fs::path system(std::wstring(buffer, n));
  const fs::path candidates[] = {system / (wide(name) + L".exe"),
                                 system / L"wbem" / (wide(name) + L".exe")};
  for (const auto& candidate : candidates) {
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

Result<std::unique_ptr<ChildProcess>> Win32Processes::spawn(const SpawnSpec& desc) {
  auto environment = environment_block(desc);
  if (!environment) return make_error(environment.error());

  // These live until the function returns, so the child has inherited its ends before ours close.
  // On an early error return they release whatever was opened so far.
  Handle in, out, err, out_read, err_read;
  if (desc.capture_output) {
    in = open_null(GENERIC_READ);
    auto out_pipe = output_pipe();
    if (!out_pipe) return make_error(out_pipe.error());
    auto err_pipe = output_pipe();
    if (!err_pipe) return make_error(err_pipe.error());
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
  // The new group keeps the shell's Ctrl+C from reaching the child. Leaving the shell's job,
  // together with not being tied below, lets it outlive the shell.
  if (desc.detached) flags |= CREATE_NEW_PROCESS_GROUP | CREATE_BREAKAWAY_FROM_JOB;
  auto created = create_process(desc.program, desc.args, &*environment, desc.working_dir, flags,
                                in.get(), out.get(), err.get(), !desc.detached);
  if (!created) return make_error(created.error());
  // The child holds its own copies of the write ends now: ours go, so the pipes end with it.
  return std::unique_ptr<ChildProcess>(
      new Win32Child(std::move(*created), std::move(out_read), std::move(err_read)));
}

void Win32Processes::kill_tree(long pid) {
  if (pid <= 0) return;
  if (auto taskkill = system_program("taskkill")) {
    // Any other result, including -1 for a tool that did not start, falls through to the direct
    // kill.
    if (run_hidden(*taskkill, {"/PID", std::to_string(pid), "/T", "/F"}) == 0) return;
  }
  kill_tree_directly(pid);
}

void Win32Processes::kill_by_image_name(const std::string& image_name) {
  if (auto taskkill = system_program("taskkill")) {
    if (run_hidden(*taskkill, {"/F", "/IM", image_name}) == 0) return;
  }
  kill_by_image_name_directly(image_name);
}

void Win32Processes::kill_by_command_line(const std::string& image_name,
                                          const std::string& like_pattern) {
  // The query is built from the two texts: one with a quote or a backslash would change it, and
  // goes straight to the snapshot instead.
  if (is_quote_free(image_name) && is_quote_free(like_pattern)) {
    if (auto wmic = system_program("wmic")) {
      // For "node.exe" and "%server.js%" this gives: commandline like '%server.js%' and
      // name='node.exe'.
      const std::string query =
          "commandline like '" + like_pattern + "' and name='" + image_name + "'";
      if (run_hidden(*wmic, {"process", "where", query, "delete"}) == 0) return;
    }
  }
  kill_by_command_line_directly(image_name, like_pattern);
}

void Win32Processes::kill_tree_directly(long pid) {
  if (pid <= 0) return;
  // Each pass ends what it finds; children started meanwhile are found by the next one.
  std::set<unsigned long> ended;
  // A pass that ends nothing new stops the loop, and eight passes bound it when a tree keeps
  // starting processes.
  for (int pass = 0; pass < 8; ++pass) {
    bool found = false;
    for (unsigned long member :
         process_tree(snapshot_processes(), static_cast<unsigned long>(pid))) {
      // A process already ended can still appear in the next snapshot; without `ended` it could
      // count as found again and keep the loop going.
      if (ended.count(member) != 0 || !may_kill(member)) continue;
      if (terminate_pid(member)) {
        ended.insert(member);
        found = true;
      }
    }
    if (!found) return;
  }
}

void Win32Processes::kill_by_image_name_directly(const std::string& image_name) {
  const std::wstring wanted = wide(image_name);
  for (const auto& entry : snapshot_processes()) {
    if (same_name(wide(entry.image), wanted) && may_kill(entry.pid)) terminate_pid(entry.pid);
  }
}

void Win32Processes::kill_by_command_line_directly(const std::string& image_name,
                                                   const std::string& like_pattern) {
  const std::wstring wanted = wide(image_name);
  for (const auto& entry : snapshot_processes()) {
    // Name and owner are checked first, so command lines are read only for the few candidates
    // left.
    if (!same_name(wide(entry.image), wanted) || !may_kill(entry.pid)) continue;
    const auto line = command_line_of(entry.pid);
    // A process whose command line cannot be read is spared rather than assumed to match.
    if (line && like_match(*line, like_pattern)) terminate_pid(entry.pid);
  }
}

PortOwner Win32Processes::loopback_listener(long pid, int port) {
  if (port <= 0 || port > 65535) return PortOwner::nobody;
  // The table keeps ports in network byte order, so the wanted one is converted once: 8080
  // (0x1F90) becomes 0x901F on a little-endian machine.
  const auto wanted_port = htons(static_cast<u_short>(port));
  std::vector<DWORD> owners;
  bool readable = true;

  auto read_table = [&](ULONG family) -> std::vector<unsigned char> {
    std::vector<unsigned char> buffer;
    // The first call has no buffer and only learns the size, which leaves three tries to read the
    // table. Failure for either address family clears `readable` and so decides the result.
    for (int attempt = 0; attempt < 4; ++attempt) {
      DWORD size = static_cast<DWORD>(buffer.size());
      const DWORD rc = GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE,
                                           family, TCP_TABLE_OWNER_PID_LISTENER, 0);
      if (rc == NO_ERROR) return buffer;
      if (rc != ERROR_INSUFFICIENT_BUFFER) break;
      buffer.resize(size + 4096);  // grows between the calls when sockets open
    }
    readable = false;
    return {};
  };

  if (auto v4 = read_table(AF_INET); !v4.empty()) {
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(v4.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
      const auto& row = table->table[i];
      if (static_cast<u_short>(row.dwLocalPort) != wanted_port) continue;
      const DWORD address = ntohl(row.dwLocalAddr);
      // A socket bound to the wildcard address also accepts loopback connections. One bound to
      // another specific address is ignored.
      if (address == INADDR_ANY || address == INADDR_LOOPBACK) owners.push_back(row.dwOwningPid);
    }
  }
  if (auto v6 = read_table(AF_INET6); !v6.empty()) {
    const auto* table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(v6.data());
    static constexpr unsigned char kAny[16] = {};
    static constexpr unsigned char kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static constexpr unsigned char kMappedLoopback[16] = {0, 0, 0,    0,    0,   0, 0, 0,
                                                          0, 0, 0xff, 0xff, 127, 0, 0, 1};
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
      const auto& row = table->table[i];
      if (static_cast<u_short>(row.dwLocalPort) != wanted_port) continue;
      for (const auto* reachable : {kAny, kLoopback, kMappedLoopback}) {
        if (std::memcmp(row.ucLocalAddr, reachable, 16) == 0) {
          owners.push_back(row.dwOwningPid);
          break;
        }
      }
    }
  }
  if (!readable) return PortOwner::other;  // a listener we cannot see could be anyone's
  if (owners.empty()) return PortOwner::nobody;
  const auto ours = process_tree(snapshot_processes(), static_cast<unsigned long>(pid));
  for (const DWORD owner : owners) {
    // A single listener outside the tree of `pid` makes the answer `other`, even if the rest are
    // ours. The tree includes `pid` itself; without a valid `pid`, any listener is someone else's.
    if (pid <= 0 || owner == 0 || ours.count(owner) == 0) return PortOwner::other;
  }
  return PortOwner::ours;
}

int Win32Processes::run_and_wait(const fs::path& program, const std::vector<std::string>& args) {
  if (program.has_parent_path()) return run_hidden(program, args);
  // A bare name: the system folder, then PATH; never the current folder.
  const std::string name = program.string();
  // system_program() appends ".exe" itself, so "where.exe" is passed as "where".
  if (auto system = system_program(program.has_extension() ? program.stem().string() : name)) {
    return run_hidden(*system, args);
  }
  std::wstring path(32768, L'\0');
  const DWORD n = GetEnvironmentVariableW(L"PATH", path.data(), static_cast<DWORD>(path.size()));
  // n is 0 when PATH is missing or empty, and at least the buffer size when it did not fit; both
  // leave an empty path and so no candidates.
  path.resize(n < path.size() ? n : 0);
  const std::wstring file =
      program.has_extension() ? program.wstring() : program.wstring() + L".exe";
  size_t start = 0;
  while (start <= path.size()) {
    // A missing ';' gives npos, which min() turns into the end of the text. For "C:\a;C:\b" the
    // folders are at 0 to 4 and 5 to 9; start then becomes 10, past the size of 9, and the loop
    // ends.
    const size_t end = std::min(path.find(L';', start), path.size());
    const std::wstring folder = path.substr(start, end - start);
    if (!folder.empty()) {
      const fs::path candidate = fs::path(folder) / file;
      std::error_code ec;
      // Relative entries such as "." or "C:tools" would depend on the current folder, so only
      // absolute candidates count.
      if (candidate.is_absolute() && fs::is_regular_file(candidate, ec)) {
        return run_hidden(candidate, args);
      }
    }
    start = end + 1;
  }
  // Not found gives the same -1 as a program that could not be started.
  return -1;
}

std::unique_ptr<Processes> make_processes() {
  return std::make_unique<Win32Processes>();
}

}  // namespace veltara::platform::win32
