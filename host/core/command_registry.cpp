/*
 * Keeps commands by name and turns whatever they throw into failure answers. add() and
 * add_ordered() wrap a handler so that its exceptions are caught inside the stored function, while
 * add_async() stores the handler bare and dispatch() catches what it throws while starting. call()
 * runs wrapped handlers on the spot; dispatch() also starts asynchronous ones and moves worker
 * commands to the executor. The readers in arg throw CommandError, which reaches the caller
 * through the same wrapping.
 */
#include "core/command_registry.h"

#include <cmath>
#include <limits>

#include <exception>

namespace vl {

namespace {
std::string failure_context(std::string_view name) { return "命令执行失败（" + std::string(name) + "）："; }
}  // namespace

// CommandError must be caught before std::exception, its base; otherwise its text would get the
// context put in front.
std::string error_text(const std::exception_ptr& error, std::string_view context) {
  try {
    std::rethrow_exception(error);
  } catch (const CommandError& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string(context) + e.what();
  } catch (...) {
    return std::string(context) + "未知错误";
  }
}

Answer Answer::ordered(const ordered_json& v) {
  // Invalid UTF-8 is replaced while writing, so the parse below accepts the text. The parsed value
  // sorts members by key; only the text keeps their order.
  auto text = v.dump(-1, ' ', false, json::error_handler_t::replace);
  return {true, json::parse(text), {}, std::move(text)};
}

std::string Answer::json_text() const {
  return text.empty() ? value.dump(-1, ' ', false, json::error_handler_t::replace) : text;
}

void CommandRegistry::add(std::string name, CommandHandler handler, RunOn run) {
  // The context is built from the name here, before the name is moved into the map below. Adding a
  // name again replaces its earlier entry.
  SyncHandler sync = [context = failure_context(name), handler = std::move(handler)](const json& args) {
    return guarded([&] { return handler(args); }, context);
  };
  entries_[std::move(name)] = Entry{std::move(sync), nullptr, run};
}

void CommandRegistry::add_ordered(std::string name, OrderedHandler handler, RunOn run) {
  SyncHandler sync = [context = failure_context(name), handler = std::move(handler)](const json& args) {
    try {
      return Answer::ordered(handler(args));
    } catch (...) {
      return Answer::failure(error_text(std::current_exception(), context));
    }
  };
  entries_[std::move(name)] = Entry{std::move(sync), nullptr, run};
}

void CommandRegistry::add_async(std::string name, AsyncHandler handler) {
  // The empty synchronous handler is what makes call() refuse this command, with the same text as
  // an unknown name.
  entries_[std::move(name)] = Entry{nullptr, std::move(handler), RunOn::Caller};
}

bool CommandRegistry::has(std::string_view name) const { return entries_.find(name) != entries_.end(); }

Answer CommandRegistry::call(std::string_view name, const json& args) const {
  auto it = entries_.find(name);
  if (it == entries_.end() || !it->second.handler) return Answer::failure("未知命令：" + std::string(name));
  if (!args.is_object()) return Answer::failure("命令参数必须是对象：" + std::string(name));
  return it->second.handler(args);
}

void CommandRegistry::dispatch(std::string_view name, json args, Reply reply,
                               const BlockingExecutor& blocking) const {
  auto it = entries_.find(name);
  if (it == entries_.end()) return reply(Answer::failure("未知命令：" + std::string(name)));
  if (!args.is_object()) return reply(Answer::failure("命令参数必须是对象：" + std::string(name)));
  const Entry& e = it->second;
  if (e.async) {
    try {
      // The handler gets a copy of reply, so the catch below can still answer. A handler must
      // therefore not throw after it has replied, or the call is answered twice.
      e.async(args, reply);
    } catch (...) {
      reply(Answer::failure(error_text(std::current_exception(), failure_context(name))));
    }
    return;
  }
  // Without an executor, a worker command runs on the calling thread too.
  if (e.run == RunOn::Caller || !blocking) return reply(e.handler(args));
  // The task owns copies of the handler and reply and takes over the arguments, since it may run
  // after this call has returned.
  blocking([handler = e.handler, args = std::move(args), reply = std::move(reply)] { reply(handler(args)); });
}

namespace arg {
namespace {
// Answers a reference into `args`, so what array() and object() return is valid only as long as
// the caller's `args`.
const json& member(const json& args, const char* key, const char* kind,
                   bool (json::*is)() const noexcept) {
  auto it = args.find(key);
  if (it == args.end()) throw CommandError(std::string("缺少参数：") + key);
  if (!((*it).*is)()) throw CommandError(std::string("参数类型错误：") + key + " 应为" + kind);
  return *it;
}
}  // namespace

std::string text(const json& args, const char* key) {
  return member(args, key, "文本", &json::is_string).get<std::string>();
}

// Missing and null both mean "not given", but a value of another type is still refused.
std::optional<std::string> optional_text(const json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw CommandError(std::string("参数类型错误：") + key + " 应为文本");
  return it->get<std::string>();
}

std::int64_t integer(const json& args, const char* key) {
  const json& v = member(args, key, "整数", &json::is_number);
  auto refuse = [key]() { return CommandError(std::string("参数类型错误：") + key + " 应为整数"); };
  // Unsigned values are tested first because is_number_integer() accepts them as well; 2^63 would
  // otherwise come out negative.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) throw refuse();
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  // JavaScript numbers arrive as doubles. Casting one outside the int64 range
  // is undefined behaviour, so only whole values inside [-2^63, 2^63) pass.
  double d = v.get<double>();
  constexpr double kLimit = 9223372036854775808.0;  // 2^63, exact as a double
  // 3.0 passes as 3 and 3.5 is refused. The upper bound is excluded because 2^63 is one more than
  // int64 holds, while -2^63 still fits.
  if (!std::isfinite(d) || d != std::trunc(d) || d < -kLimit || d >= kLimit) throw refuse();
  return static_cast<std::int64_t>(d);
}

double number(const json& args, const char* key) {
  return member(args, key, "数字", &json::is_number).get<double>();
}

bool boolean(const json& args, const char* key) {
  return member(args, key, "布尔值", &json::is_boolean).get<bool>();
}

const json& array(const json& args, const char* key) { return member(args, key, "数组", &json::is_array); }

const json& object(const json& args, const char* key) { return member(args, key, "对象", &json::is_object); }

// Only absence is refused; an explicit null is handed back as a value.
const json& any(const json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end()) throw CommandError(std::string("缺少参数：") + key);
  return *it;
}
}  // namespace arg

}  // namespace vl
