/*
 * Turns a start request into a running Windows process. create_process() joins the pieces made by
 * the helpers: a quoted command line, an environment block, inheritable standard handles and a
 * list restricting inheritance to those handles. It creates the child suspended, puts a tied one
 * into the job shared by the whole shell, and then lets it run. run_hidden() is the blocking route
 * over it, with NUL for the streams and an exit code as the answer.
 */
#include "platform/win32/process_start.hpp"

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <initializer_list>

#include "platform/win32/processes.hpp"
#include "platform/win32/text.hpp"

namespace veltara::platform::win32 {

namespace fs = std::filesystem;

namespace {

// The search for '=' starts at index 1 so that a leading one stays in the name: "PATH=C:\bin"
// gives "PATH", and "=C:=C:\dir" gives "=C:". An entry without a further '=' is all name.
std::wstring_view entry_name(std::wstring_view entry) {
  // "=C:=C:\dir" entries (the current folder of each drive) have a name starting with '='.
  const size_t eq = entry.find(L'=', 1);
  return entry.substr(0, eq == std::wstring_view::npos ? entry.size() : eq);
}

// The attribute list that names the handles a child inherits; no list when the system cannot
// make one (the child then inherits every inheritable handle).
class InheritedHandles {
 public:
  explicit InheritedHandles(std::initializer_list<HANDLE> handles) {
    for (HANDLE h : handles) {
      // Nulls and repeats are left out: run_hidden() passes one handle as both output and error,
      // which makes two entries here, not three.
      if (h != nullptr && std::find(handles_.begin(), handles_.end(), h) == handles_.end()) {
        handles_.push_back(h);
      }
    }
    if (handles_.empty()) return;
    SIZE_T size = 0;
    // This call is expected to fail; it is made for the size it reports.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    // The list refers to the array inside `handles_` instead of copying it, so that vector must
    // stay unchanged and alive until the process has been created.
    if (UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                  handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      list_ = list;
    } else {
      // `list_` stays null on this path, so the destructor would not release the initialised list.
      DeleteProcThreadAttributeList(list);
    }
  }
  ~InheritedHandles() {
    if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
  }
  // A copy would delete the same attribute list a second time.
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;

  // Also decides whether the child inherits handles at all: with none to pass, inheritance is
  // switched off.
  bool any() const { return !handles_.empty(); }
  LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::vector<unsigned char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

}  // namespace

// The job every tied child joins. Its one handle is never closed: the system closes it when the
// shell's process ends, and the job then ends every process in it.
HANDLE shell_job() {
  // Made once, on first use, even with several threads starting children. A failure is remembered
  // as well: later calls return null again, and create_process() then refuses tied children.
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

// Ordinal comparison without regard to case, independent of the user's language: "Path" equals
// "PATH". Lengths are passed because a view need not end in a null.
bool same_name(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The shell's environment with the spec's changes, as a sorted UTF-16 block.
Result<std::wstring> environment_block(const SpawnSpec& desc) {
  std::vector<std::wstring> entries;
  if (wchar_t* strings = GetEnvironmentStringsW()) {
    // The strings lie end to end, each with its own null, and an empty string marks the end.
    for (const wchar_t* p = strings; *p != L'\0'; p += std::wcslen(p) + 1) entries.emplace_back(p);
    FreeEnvironmentStringsW(strings);
  }
  auto erase_name = [&](std::wstring_view name) {
    std::erase_if(entries, [&](const std::wstring& e) { return same_name(entry_name(e), name); });
  };
  // Removals come before additions, so a name in both lists ends up set.
  for (const auto& name : desc.removed_env) {
    const auto wide_name = to_wide(name);
    if (!wide_name) return make_error("invalid environment variable name: " + name);
    erase_name(*wide_name);
  }
  for (const auto& [name, value] : desc.added_env) {
    const auto wide_name = to_wide(name);
    const auto wide_value = to_wide(value);
    // A '=' in the name would move the split between name and value, and a null would cut the
    // entry short. An empty value is accepted.
    if (!wide_name || !wide_value || wide_name->empty() ||
        wide_name->find(L'=') != std::wstring::npos ||
        wide_name->find(L'\0') != std::wstring::npos ||
        wide_value->find(L'\0') != std::wstring::npos) {
      return make_error("invalid environment variable: " + name);
    }
    // Drops the inherited entry under whatever case it had, and an earlier addition of the same
    // name: the last one wins.
    erase_name(*wide_name);
    entries.push_back(*wide_name + L"=" + *wide_value);
  }
  // The system expects the block sorted by name, without regard to case.
  std::stable_sort(
      entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
        // Names are compared without their values, since '=' would otherwise take part in the
        // order: "A" sorts before "A-B", but "A-B=1" would sort before "A=1".
        const auto x = entry_name(a), y = entry_name(b);
        return CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(),
                                    static_cast<int>(y.size()), TRUE) == CSTR_LESS_THAN;
      });
  std::wstring block;
  for (const auto& e : entries) {
    block += e;
    block.push_back(L'\0');
  }
  // An extra null closes the block: A=1 and B=2 become "A=1", null, "B=2", null, null. An empty
  // environment still needs two nulls.
  if (entries.empty()) block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

// An inheritable copy of a handle (nothing for a missing one).
Handle inheritable_copy(HANDLE source) {
  if (source == nullptr || source == INVALID_HANDLE_VALUE) return Handle();
  HANDLE copy = nullptr;
  // The source handle keeps its owner and its own inherit setting; the caller closes just the
  // copy.
  if (!DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    return Handle();
  }
  return Handle(copy);
}

// The NUL device, inheritable: reads from it end at once and writes to it vanish. The result is
// empty if it cannot be opened.
Handle open_null(DWORD access) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return Handle(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
}

// A pipe whose read end (ours, overlapped, not inherited) and write end (the child's, inherited)
// are the two ends of a one-instance named pipe nobody else can connect to.
Result<std::pair<Handle, Handle>> output_pipe() {
  static std::atomic<unsigned> counter{0};
  const std::wstring name =
      L"\\\\.\\pipe\\veltara-output-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
      std::to_wstring(counter.fetch_add(1)) + L"-" + std::to_wstring(GetTickCount64());
  // Creation fails if the name is already in use. The null security attributes keep this end from
  // being inherited.
  Handle read(CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
      PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 65536, 0, nullptr));
  if (!read) return make_error(last_error_text());
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  // Opening the write end here takes up the single instance. It is opened without the overlapped
  // flag, so the child gets an ordinary synchronous handle.
  Handle write(CreateFileW(name.c_str(), GENERIC_WRITE, 0, &sa, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!write) return make_error(last_error_text());
  return std::make_pair(std::move(read), std::move(write));
}

Result<Created> create_process(const StartRequest& request) {
  // Must be a modifiable buffer: CreateProcessW may write into it.
  std::wstring cmd = command_line(request.program, request.args);
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = request.in;
  si.StartupInfo.hStdOutput = request.out;
  si.StartupInfo.hStdError = request.err;
  // Has to outlive both create() attempts below, which read the list through `si`.
  const InheritedHandles inherited{request.in, request.out, request.err};
  si.lpAttributeList = inherited.list();

  // Suspended, so that a tied child is in the job before it runs its first instruction; otherwise
  // it could start processes that escape the job.
  DWORD flags = request.flags | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED;
  if (si.lpAttributeList != nullptr) flags |= EXTENDED_STARTUPINFO_PRESENT;
  const std::wstring dir = request.working_dir.wstring();
  const std::wstring app = request.program.wstring();
  PROCESS_INFORMATION pi{};
  auto create = [&](DWORD with_flags) {
    // A program given with a folder is started from exactly that path; for a bare name the system
    // searches, using the first word of the command line.
    return CreateProcessW(request.program.has_parent_path() ? app.c_str() : nullptr, cmd.data(),
                          nullptr, nullptr, inherited.any(), with_flags,
                          request.environment != nullptr
                              ? const_cast<wchar_t*>(request.environment->data())
                              : nullptr,
                          dir.empty() ? nullptr : dir.c_str(), &si.StartupInfo, &pi);
  };
  BOOL ok = create(flags);
  if (!ok && (flags & CREATE_BREAKAWAY_FROM_JOB) != 0 && GetLastError() == ERROR_ACCESS_DENIED) {
    // The shell itself runs in a job that allows no breakaway: the child stays in it.
    ok = create(flags & ~CREATE_BREAKAWAY_FROM_JOB);
  }
  if (!ok) return make_error(last_error_text());

  // From here both handles are closed on every way out, except the process handle that is moved
  // into the result.
  Handle process(pi.hProcess);
  Handle thread(pi.hThread);
  if (request.tied) {
    const HANDLE job = shell_job();
    if (job == nullptr || !AssignProcessToJobObject(job, process.get())) {
      const std::string why = last_error_text();
      // The child is still suspended and has run nothing; without this it would remain as a frozen
      // process.
      TerminateProcess(process.get(), 1);
      return make_error("cannot tie the process to the shell: " + why);
    }
  }
  ResumeThread(thread.get());
  return Created{std::move(process), pi.dwProcessId};
}

// Blocks without a time limit. Returns -1 if the program cannot be started or its code cannot be
// read; an exit code of 0xFFFFFFFF looks the same. The null environment gives the child the
// shell's own.
int run_hidden(const fs::path& program, const std::vector<std::string>& args) {
  Handle in = open_null(GENERIC_READ);
  Handle out = open_null(GENERIC_WRITE);
  auto created = create_process({.program = program,
                                 .args = args,
                                 .environment = nullptr,
                                 .working_dir = {},
                                 .flags = CREATE_NO_WINDOW,
                                 .in = in.get(),
                                 .out = out.get(),
                                 .err = out.get(),
                                 .tied = true});
  if (!created) return -1;
  WaitForSingleObject(created->process.get(), INFINITE);
  DWORD code = 0;
  if (!GetExitCodeProcess(created->process.get(), &code)) return -1;
  return static_cast<int>(code);
}

// The program comes first, as the word the child sees as its own name; the arguments follow,
// quoted one by one and separated by single spaces.
std::wstring command_line(const fs::path& program, const std::vector<std::string>& args) {
  std::wstring cmd = quote_argument(program.wstring());
  for (const auto& arg : args) {
    cmd.push_back(L' ');
    cmd += quote_argument(wide(arg));
  }
  return cmd;
}

// Takes a name without extension and tries the system folder, then its wbem subfolder. The result
// is a full path, so neither PATH nor the current folder has a say in what runs.
std::optional<fs::path> system_program(const std::string& name) {
  wchar_t buffer[MAX_PATH];
  const UINT n = GetSystemDirectoryW(buffer, MAX_PATH);
  // A result of MAX_PATH or more is the size needed, not a length written, so the buffer cannot be
  // used.
  if (n == 0 || n >= MAX_PATH) return std::nullopt;
  const fs::path system(std::wstring(buffer, n));
  const fs::path candidates[] = {system / (wide(name) + L".exe"),
                                 system / L"wbem" / (wide(name) + L".exe")};
  for (const auto& candidate : candidates) {
    // With the error code overload, a file that cannot be examined counts as absent instead of
    // throwing.
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

}  // namespace veltara::platform::win32
