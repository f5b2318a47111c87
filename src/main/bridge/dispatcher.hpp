#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace veltara::bridge {

// What a page may send for one argument. Keys arrive in camelCase.
enum class ArgType {
  text,           // a JSON string
  optional_text,  // a string, null or absent
  boolean,
  optional_boolean,  // a boolean, null or absent
  text_array,        // an array of strings (may be empty)
  number,            // any JSON number, taken as a 64-bit float
  optional_number,   // a number, null or absent
  u64,               // an integer from 0 to 2^64 - 1
  i32,               // an integer from -2^31 to 2^31 - 1
  optional_json,     // any JSON value, null or absent (decoded by the command itself)
  optional_i32x4,    // an array of exactly four signed 32-bit integers, null or absent
};

struct ArgSpec {
  const char* name;
  ArgType type;
};

// Arguments already checked against their specs: the accessors cannot fail for declared names.
class Args {
 public:
  explicit Args(const Json& object) : object_(object) {}
  std::string text(const char* name) const;
  std::optional<std::string> optional_text(const char* name) const;
  bool boolean(const char* name) const;
  std::optional<bool> optional_boolean(const char* name) const;
  std::vector<std::string> text_array(const char* name) const;
  double number(const char* name) const;
  std::optional<double> optional_number(const char* name) const;
  uint64_t u64(const char* name) const;
  int32_t i32(const char* name) const;
  const Json* json(const char* name) const;  // nullptr when absent or null
  std::optional<std::array<int32_t, 4>> optional_i32x4(const char* name) const;

 private:
  const Json& object_;
};

// Who is calling: the window and the origin of its committed top-level document.
struct Caller {
  std::string window_label;
  std::string origin;  // "http://localhost:8001"; empty when unknown or while navigating away
  bool top_frame = true;
  // False for a document refused when it committed (its server was not our backend).
  bool admitted = true;
  std::string url{};  // the committed document's URL; empty when `origin` is
};

// sync: in the dispatcher, on the UI thread; task: on the task pool; blocking: on the pool for
// blocking work (commands that wait on a tool process or a slow server), so that they never hold
// up the task commands.
enum class Run { sync, task, blocking };

using Handler = std::function<Result<Json>(const Args& args, const Caller& caller)>;

// Who may call commands, as the owner of the window kinds says: the windows whose backend pages
// may call them, the labels that belong to a known kind, the embedded stopped page's URL, the
// commands that page may call and those only it may call.
struct AccessRule {
  std::function<bool(std::string_view label)> may_call_commands;
  std::function<bool(std::string_view label)> known_window;
  std::function<bool(std::string_view url)> is_stopped_page;
  std::span<const char* const> stopped_page_commands;
  std::span<const char* const> stopped_page_own_commands;

  // The rule: the backend's own origin, top frame, in a window that may call commands, from a
  // document admitted when it committed.
  std::optional<std::string> check(const Caller& caller) const;
  // The rule for one command: the rule above, except that the embedded stopped page, in the top
  // frame of a window of a known kind, may call its few commands (and only it may call its own).
  std::optional<std::string> check(const Caller& caller, std::string_view command) const;
};

struct Command {
  std::string name;
  Run run;
  std::vector<ArgSpec> args;
  Handler handler;
};

// The one entry point of page calls. Every call gets exactly one reply
// {"id", "ok", "value" | "error"}, serialised as JSON text, except a command that ends the process.
class Dispatcher {
 public:
  using Respond = std::function<void(std::string reply_json)>;
  // Runs a task command's work off the UI thread.
  using RunTask = std::function<void(std::function<void()> work)>;
  // Hands a reply produced off the UI thread back to it.
  using PostToUi = std::function<void(std::function<void()>)>;

  // Throws std::logic_error when a name is registered twice. Without `run_blocking`, blocking
  // commands go to `run_task`.
  Dispatcher(std::vector<Command> commands, AccessRule access, RunTask run_task,
             PostToUi post_to_ui, RunTask run_blocking = {});

  void handle(const Caller& caller, std::string_view message, const Respond& respond) const;

  const AccessRule& access() const { return access_; }
  const std::vector<Command>& commands() const { return commands_; }

 private:
  // Decodes, checks and runs one call. `on_ui`: called on the UI thread with the page's own
  // `respond`; otherwise on a worker, with a `respond` that posts to the UI thread.
  void prepare(const Caller& caller, std::string_view message, const Respond& respond,
               bool on_ui) const;
  const Command* find(const std::string& name) const;
  // Runs a checked call where its kind says (here, on the UI thread, on a worker) and replies.
  void execute(const Command& row, const Caller& caller, const Json& id, Json args,
               const Respond& respond, bool on_ui) const;

  std::vector<Command> commands_;
  AccessRule access_;
  RunTask run_task_;
  PostToUi post_to_ui_;
  RunTask run_blocking_;
};

inline constexpr size_t kMaxMessageDepth = 256;
// Messages up to this size are decoded on the UI thread; larger ones on a worker.
inline constexpr size_t kInlineDecodeBytes = size_t{64} * 1024;

// Checks and decodes one argument object against the specs; the error names argument and command.
std::optional<std::string> check_args(const std::string& command, const std::vector<ArgSpec>& specs,
                                      const Json& args);

// The members of `args` that the specs declare, moved out of it (an object; empty for a value
// that is not one).
Json declared_only(const std::vector<ArgSpec>& specs, Json args);

std::string reply_ok(const Json& id, const Json& value);
std::string reply_error(const Json& id, const std::string& error);

}  // namespace veltara::bridge
