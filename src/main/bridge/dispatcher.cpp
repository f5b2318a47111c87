#include "main/bridge/dispatcher.hpp"

#include "main/bridge/message.hpp"
#include "main/common/backend_address.hpp"
#include "platform/webshell.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <stdexcept>

namespace veltara::bridge {
namespace {

const Json* member(const Json& object, const char* name) {
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

std::string kind_of(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::string:
      return "string";
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    default:
      return "integer `" + v.dump() + "`";
  }
}

const char* expected_of(ArgType type) {
  switch (type) {
    case ArgType::text:
    case ArgType::optional_text:
      return "a string";
    case ArgType::boolean:
    case ArgType::optional_boolean:
      return "a boolean";
    case ArgType::text_array:
      return "a sequence of strings";
    case ArgType::number:
    case ArgType::optional_number:
      return "a number";
    case ArgType::u64:
      return "an unsigned 64-bit integer";
    case ArgType::i32:
      return "a signed 32-bit integer";
    case ArgType::optional_json:
      return "a value";
    case ArgType::optional_i32x4:
      return "a sequence of 4 signed 32-bit integers";
  }
  return "a value";
}

bool optional_type(ArgType type) {
  return type == ArgType::optional_text || type == ArgType::optional_boolean ||
         type == ArgType::optional_number || type == ArgType::optional_json ||
         type == ArgType::optional_i32x4;
}

bool fits_i32(const Json& v) {
  if (v.is_number_unsigned()) {
    return v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
  }
  return v.is_number_integer() && v.get<int64_t>() >= std::numeric_limits<int32_t>::min() &&
         v.get<int64_t>() <= std::numeric_limits<int32_t>::max();
}

bool fits(ArgType type, const Json& v) {
  switch (type) {
    case ArgType::text:
      return v.is_string();
    case ArgType::optional_text:
      return v.is_string() || v.is_null();
    case ArgType::boolean:
      return v.is_boolean();
    case ArgType::optional_boolean:
      return v.is_boolean() || v.is_null();
    case ArgType::text_array:
      if (!v.is_array()) return false;
      for (const auto& e : v) {
        if (!e.is_string()) return false;
      }
      return true;
    case ArgType::number:
      return v.is_number();
    case ArgType::optional_number:
      return v.is_number() || v.is_null();
    case ArgType::u64:
      return v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0);
    case ArgType::i32:
      return fits_i32(v);
    case ArgType::optional_json:
      return true;
    case ArgType::optional_i32x4:
      return v.is_null() || (v.is_array() && v.size() == 4 && std::ranges::all_of(v, fits_i32));
  }
  return false;
}

// NOLINTNEXTLINE(bugprone-exception-escape): clang-tidy 14 reads into json's noexcept destructor
struct Decoded {
  Json id;
  std::string name;
  Json args;
};

// Parses a message, refusing documents nested deeper than the bridge ever needs.
Result<Decoded> decode(std::string_view message) {
  auto parsed = parse_message(message, kMaxMessageDepth);
  if (!parsed) return make_error("message invalide : " + capped(parsed.error()));
  Json doc = std::move(*parsed);
  if (!doc.is_object()) return make_error("message invalide : un objet JSON est attendu");
  Decoded d;
  auto id = doc.find("id");
  if (id == doc.end() || !(id->is_number() || id->is_string())) {
    return make_error("message invalide : champ `id` absent");
  }
  d.id = *id;
  auto name = doc.find("name");
  if (name == doc.end() || !name->is_string()) {
    return Error{"message invalide : champ `name` absent"};
  }
  d.name = name->get<std::string>();
  if (auto args = doc.find("args"); args != doc.end() && !args->is_null()) {
    d.args = std::move(*args);
  } else {
    d.args = Json::object();
  }
  return d;
}

// Replies are written in ASCII (other characters as \u escapes): the engine then carries and
// parses them as one-byte-per-character strings, several times faster for large texts than
// UTF-8 decoded into two-byte ones. Text that is not valid UTF-8 becomes U+FFFD.
std::string reply_dump(const Json& value) {
  return value.dump(-1, ' ', true, Json::error_handler_t::replace);
}

}  // namespace

std::string Args::text(const char* name) const {
  return member(object_, name)->get<std::string>();
}

std::optional<std::string> Args::optional_text(const char* name) const {
  const Json* v = member(object_, name);
  if (v == nullptr || v->is_null()) return std::nullopt;
  return v->get<std::string>();
}

bool Args::boolean(const char* name) const {
  return member(object_, name)->get<bool>();
}

std::optional<bool> Args::optional_boolean(const char* name) const {
  const Json* v = member(object_, name);
  if (v == nullptr || v->is_null()) return std::nullopt;
  return v->get<bool>();
}

std::vector<std::string> Args::text_array(const char* name) const {
  return member(object_, name)->get<std::vector<std::string>>();
}

double Args::number(const char* name) const {
  return member(object_, name)->get<double>();
}

std::optional<double> Args::optional_number(const char* name) const {
  const Json* v = member(object_, name);
  if (v == nullptr || v->is_null()) return std::nullopt;
  return v->get<double>();
}

uint64_t Args::u64(const char* name) const {
  return member(object_, name)->get<uint64_t>();
}

int32_t Args::i32(const char* name) const {
  return static_cast<int32_t>(member(object_, name)->get<int64_t>());
}

const Json* Args::json(const char* name) const {
  const Json* v = member(object_, name);
  return v == nullptr || v->is_null() ? nullptr : v;
}

std::optional<std::array<int32_t, 4>> Args::optional_i32x4(const char* name) const {
  const Json* v = member(object_, name);
  if (v == nullptr || v->is_null()) return std::nullopt;
  std::array<int32_t, 4> out{};
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<int32_t>((*v)[i].get<int64_t>());
  return out;
}

std::optional<std::string> check_args(const std::string& command, const std::vector<ArgSpec>& specs,
                                      const Json& args) {
  const std::string prefix = "invalid args `";
  if (!args.is_object()) {
    return "invalid args for command `" + command + "`: expected a map, found " + kind_of(args);
  }
  for (const auto& desc : specs) {
    const Json* v = member(args, desc.name);
    if (v == nullptr) {
      if (optional_type(desc.type)) continue;
      return prefix + desc.name + "` for command `" + command + "`: command " + command +
             " missing required key " + desc.name;
    }
    if (!fits(desc.type, *v)) {
      return prefix + desc.name + "` for command `" + command + "`: invalid type: " + kind_of(*v) +
             ", expected " + expected_of(desc.type);
    }
  }
  return std::nullopt;
}

Json declared_only(const std::vector<ArgSpec>& specs, Json args) {
  Json kept = Json::object();
  if (!args.is_object()) return kept;
  for (const auto& spec : specs) {
    auto it = args.find(spec.name);
    if (it != args.end()) kept[spec.name] = std::move(*it);
  }
  return kept;
}

std::string reply_ok(const Json& id, const Json& value) {
  // Members in the order the page reads them; the value is written in place, not copied first.
  std::string out = R"({"id":)";
  out += reply_dump(id);
  out += R"(,"ok":true,"value":)";
  out += reply_dump(value);
  out += '}';
  return out;
}

std::string reply_error(const Json& id, const std::string& error) {
  Json reply = Json::object();
  reply["id"] = id;
  reply["ok"] = false;
  reply["error"] = error;
  return reply_dump(reply);
}

Dispatcher::Dispatcher(std::vector<Command> commands, AccessRule access, RunTask run_task,
                       PostToUi post_to_ui, RunTask run_blocking)
    : commands_(std::move(commands)),
      access_(std::move(access)),
      run_task_(std::move(run_task)),
      post_to_ui_(std::move(post_to_ui)),
      run_blocking_(std::move(run_blocking)) {
  std::set<std::string> names;
  for (const auto& c : commands_) {
    if (!names.insert(c.name).second) {
      throw std::logic_error("command registered twice: " + c.name);
    }
  }
}

std::optional<std::string> AccessRule::check(const Caller& caller) const {
  if (!caller.top_frame) return "Commande refusee : appel depuis un cadre imbrique";
  if (!may_call_commands(caller.window_label)) {
    return "Commande refusee : la fenetre « " + capped(caller.window_label) +
           " » ne peut pas appeler les commandes";
  }
  if (caller.origin != backend_address::kOrigin.view()) {
    return "Commande refusee : l'origine « " + capped(caller.origin) +
           " » ne peut pas appeler les commandes";
  }
  if (!caller.admitted) {
    return "Commande refusee : cette page de « " + capped(caller.origin) +
           " » n'est pas servie par le backend lance par Veltara";
  }
  return std::nullopt;
}

std::optional<std::string> AccessRule::check(const Caller& caller, std::string_view command) const {
  const auto listed = [command](const auto& names) {
    return std::ranges::any_of(names, [command](const char* name) { return command == name; });
  };
  if (caller.top_frame && caller.admitted && caller.origin == platform::kEmbeddedOrigin &&
      known_window(caller.window_label) && is_stopped_page(caller.url) &&
      listed(stopped_page_commands)) {
    return std::nullopt;
  }
  if (auto refused = check(caller)) return refused;
  if (listed(stopped_page_own_commands)) {
    return "Commande refusee : « " + std::string(command) +
           " » n'est offerte qu'a la page d'arret de l'interface";
  }
  return std::nullopt;
}

void Dispatcher::handle(const Caller& caller, std::string_view message,
                        const Respond& respond) const {
  // A large message is read on a worker: decoding it must not hold the UI thread. Its command
  // then runs where it always runs (a sync one back on the UI thread).
  if (message.size() > kInlineDecodeBytes && run_task_ && post_to_ui_) {
    run_task_([this, caller, text = std::string(message), respond]() {
      const auto post = post_to_ui_;
      prepare(
          caller, text,
          [post, respond](std::string reply) {
            post([respond, reply = std::move(reply)]() mutable { respond(std::move(reply)); });
          },
          /*on_ui=*/false);
    });
    return;
  }
  prepare(caller, message, respond, /*on_ui=*/true);
}

void Dispatcher::prepare(const Caller& caller, std::string_view message, const Respond& respond,
                         bool on_ui) const {
  auto decoded = decode(message);
  if (!decoded) {
    respond(reply_error(nullptr, decoded.error()));
    return;
  }
  const Json id = decoded->id;
  if (auto refused = access_.check(caller, decoded->name)) {
    respond(reply_error(id, *refused));
    return;
  }
  const Command* command = find(decoded->name);
  if (command == nullptr) {
    respond(reply_error(id, "command " + capped(decoded->name) + " not found"));
    return;
  }
  if (auto bad = check_args(command->name, command->args, decoded->args)) {
    respond(reply_error(id, *bad));
    return;
  }
  execute(*command, caller, id, std::move(decoded->args), respond, on_ui);
}

const Command* Dispatcher::find(const std::string& name) const {
  for (const auto& c : commands_) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

void Dispatcher::execute(const Command& row, const Caller& caller, const Json& id, Json args,
                         const Respond& respond, bool on_ui) const {
  const Command* command = &row;
  auto run = [command, caller, id](const Json& args) -> std::string {
    try {
      auto result = command->handler(Args(args), caller);
      return result ? reply_ok(id, *result) : reply_error(id, result.error());
    } catch (const std::exception& e) {
      return reply_error(id, command->name + " : " + capped(e.what()));
    }
  };
  if (command->run == Run::sync && on_ui) {
    respond(run(args));
    return;
  }
  if (command->run == Run::sync) {
    // Decoded on a worker: the reply goes back through `respond`, which posts to the UI thread,
    // so the command has to run there first. It gets only its declared arguments: whatever else
    // the page sent (100,000 keys...) is released here, on the worker, not on the UI thread.
    auto shared = std::make_shared<Json>(declared_only(command->args, std::move(args)));
    post_to_ui_([run, shared, respond]() {
      std::string reply = run(*shared);
      // `respond` posts again: harmless, and keeps one path for every reply from a worker.
      respond(std::move(reply));
    });
    return;
  }
  const bool blocking = command->run == Run::blocking && run_blocking_;
  if (!on_ui && !blocking) {
    respond(run(args));  // already on a task worker
    return;
  }
  const RunTask& runner = blocking ? run_blocking_ : run_task_;
  runner([run, args = std::move(args), respond, post = post_to_ui_]() {
    std::string reply = run(args);
    post([respond, reply = std::move(reply)]() mutable { respond(std::move(reply)); });
  });
}

}  // namespace veltara::bridge
