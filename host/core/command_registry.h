#pragma once
// Named host commands. A command takes one JSON object of named arguments and
// answers a JSON value or a single error text; nothing a command does may end
// the process, so every exception is turned into an error text here.
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/json.h"

namespace vl {

// Thrown by a command to answer an error text (Chinese, for people to read).
struct CommandError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Answer {
  bool ok = true;
  json value;         // when ok
  std::string error;  // when not ok
  // When not empty: the exact JSON text of `value`, members in the order the
  // command built them (json itself keeps them sorted by key).
  std::string text;
  static Answer success(json v) { return {true, std::move(v), {}, {}}; }
  static Answer failure(std::string e) { return {false, nullptr, std::move(e), {}}; }
  static Answer ordered(const ordered_json& v);
  // What the page receives: `text` when set, else `value` written out
  // (invalid UTF-8 replaced).
  std::string json_text() const;
};

// The one translation of a caught exception into an error text: a
// CommandError answers its own text (written for people); anything else
// answers `context` followed by what it says, or "未知错误".
std::string error_text(const std::exception_ptr& error, std::string_view context);

// Runs `body` and answers its value, or the error text of what it threw.
template <class Body>
Answer guarded(Body&& body, std::string_view context) {
  try {
    return Answer::success(body());
  } catch (...) {
    return Answer::failure(error_text(std::current_exception(), context));
  }
}

using CommandHandler = std::function<json(const json& args)>;
// A command whose answer keeps the member order it was built in.
using OrderedHandler = std::function<ordered_json(const json& args)>;
using Reply = std::function<void(Answer)>;
// An asynchronous command starts its work and calls `reply` exactly once,
// from any thread.
using AsyncHandler = std::function<void(const json& args, Reply reply)>;
// Runs a task on a thread where blocking is fine.
using BlockingExecutor = std::function<void(std::function<void()>)>;

// Where a command runs: quick ones on the caller's thread (the window's main
// thread), anything that may block (files, network, processes) on a worker.
enum class RunOn { Caller, Worker };

class CommandRegistry {
 public:
  void add(std::string name, CommandHandler handler, RunOn run = RunOn::Worker);
  void add_ordered(std::string name, OrderedHandler handler, RunOn run = RunOn::Worker);
  void add_async(std::string name, AsyncHandler handler);
  bool has(std::string_view name) const;

  // Runs a synchronous command on the calling thread. Never throws; unknown
  // names, asynchronous commands and non-object arguments are refused here.
  Answer call(std::string_view name, const json& args) const;

  // Runs any command where it belongs and answers through `reply` (on the
  // caller's thread for RunOn::Caller, else on whatever thread finished).
  void dispatch(std::string_view name, json args, Reply reply, const BlockingExecutor& blocking) const;

 private:
  // A synchronous command, its error texts already caught.
  using SyncHandler = std::function<Answer(const json& args)>;
  struct Entry {
    SyncHandler handler;
    AsyncHandler async;
    RunOn run = RunOn::Caller;
  };
  std::map<std::string, Entry, std::less<>> entries_;
};

// Argument readers: a missing member or one of the wrong JSON type is refused
// with a clear text before the command does anything.
namespace arg {
std::string text(const json& args, const char* key);
std::optional<std::string> optional_text(const json& args, const char* key);
std::int64_t integer(const json& args, const char* key);
double number(const json& args, const char* key);
bool boolean(const json& args, const char* key);
const json& array(const json& args, const char* key);
const json& object(const json& args, const char* key);
const json& any(const json& args, const char* key);
}  // namespace arg

}  // namespace vl
