// libFuzzer target: whatever a page posts, the dispatcher answers exactly once with a JSON reply.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "main/bridge/dispatcher.hpp"

using namespace veltara;
using namespace veltara::bridge;

namespace {

// Reads one argument through each accessor, so a message that passes the argument check has its
// values converted and written out again in the reply. The arguments f, b and g are declared in
// the table but not read here: only the dispatcher's own check meets them.
Result<Json> echo_args(const Args& a, const Caller&) {
  Json out = Json::object();
  out["text"] = a.text("text");
  out["maybe"] = a.optional_text("maybe").value_or("");
  out["flag"] = a.boolean("flag");
  out["names"] = a.text_array("names");
  out["n"] = a.number("n");
  out["jeton"] = a.u64("jeton");
  out["x"] = a.i32("x");
  return out;
}

// The main window's pages may call; there is no stopped page.
AccessRule main_window_only() {
  const auto main = [](std::string_view label) { return label == "main"; };
  return {main, main, [](std::string_view) { return false; }, {}, {}};
}

// Built on the first call and kept for every later input. Both executors run their function at
// once on the calling thread, so even the task command "fails" has replied by the time handle()
// returns.
const Dispatcher& dispatcher() {
  static const Dispatcher d(
      {
          {"all_types",
           Run::sync,
           {{"text", ArgType::text},
            {"maybe", ArgType::optional_text},
            {"flag", ArgType::boolean},
            {"names", ArgType::text_array},
            {"n", ArgType::number},
            {"jeton", ArgType::u64},
            {"x", ArgType::i32},
            {"f", ArgType::optional_number},
            {"b", ArgType::optional_boolean},
            {"g", ArgType::optional_json}},
           echo_args},
          {"none",
           Run::sync,
           {},
           [](const Args&, const Caller&) -> Result<Json> { return Json(); }},
          {"fails",
           Run::task,
           {},
           [](const Args&, const Caller&) -> Result<Json> { return make_error("echec"); }},
      },
      main_window_only(), [](std::function<void()> work) { work(); },
      [](std::function<void()> fn) { fn(); });
  return d;
}

}  // namespace

// The first byte picks the caller and the rest is the message: a first byte of 5 gives 5 % 4 = 1,
// the panel window. A one-byte input is an empty message, which must be answered too.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const Caller callers[] = {
      {"main", "http://localhost:8001", true},
      {"panneau-3", "http://localhost:8001", true},
      {"main", "http://127.0.0.1:8001", true},
      {"splashscreen", "veltara://app", true},
  };
  const Caller& caller = callers[data[0] % 4];
  const std::string_view message(reinterpret_cast<const char*>(data + 1), size - 1);
  int replies = 0;
  dispatcher().handle(caller, message, [&](std::string reply) {
    ++replies;
    const Json parsed = Json::parse(reply);  // every reply is valid JSON
    if (!parsed.is_object() || !parsed.contains("ok")) std::abort();
  });
  // Zero means a dropped call, two or more a call answered twice. Counting here, right after
  // handle(), works only because the executors run inline.
  if (replies != 1) std::abort();
  return 0;
}
