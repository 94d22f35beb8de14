/*
 * Checks how the registry turns a result, a thrown error or a bad argument into an answer, and on
 * which thread a command runs. A sample registry supplies commands that succeed, fail with a
 * worded error or throw an unexpected one. The table test uses the direct call, while the later
 * tests go through dispatch, with an executor or without.
 */
#include "core/command_registry.h"

#include <gtest/gtest.h>

#include <future>
#include <limits>
#include <thread>

namespace vl {
namespace {

CommandRegistry sample() {
  CommandRegistry r;
  r.add("echo", [](const json& a) { return json(arg::text(a, "text")); }, RunOn::Caller);
  r.add("count", [](const json& a) { return json(arg::integer(a, "n") + 1); }, RunOn::Caller);
  r.add("fails", [](const json&) -> json { throw CommandError("写入文件失败（/x）：磁盘已满"); }, RunOn::Caller);
  // Parsing this text throws the JSON library's exception instead of a CommandError, so the answer
  // gets the registry's general prefix with the command name.
  r.add("crashes", [](const json&) -> json { return json::parse("{").at("x"); }, RunOn::Caller);
  r.add("thread", [](const json&) {
    return json(std::hash<std::thread::id>{}(std::this_thread::get_id()));
  }, RunOn::Worker);
  return r;
}

TEST(CommandRegistry, AnswersValuesAndErrorTextsNeverThrows) {
  auto r = sample();
  // The double 9223372036854775808.0 is 2^63, one above the int64 maximum, while -2^63 is exactly
  // the minimum and is accepted. For 2^53 the result 9007199254740993 has no exact double, so the
  // addition must happen on integers.
  struct Case {
    const char* name;
    json args;
    bool ok;
    json value;
    std::string error_prefix;
  } cases[] = {
      {"echo", {{"text", "赛道"}}, true, "赛道", ""},
      {"count", {{"n", 4}}, true, 5, ""},
      {"count", {{"n", 4.0}}, true, 5, ""},  // JavaScript numbers arrive as floats
      {"count", {{"n", 4.5}}, false, nullptr, "参数类型错误：n 应为整数"},
      // Out of the int64 range: refused instead of an undefined cast.
      {"count", {{"n", 1e300}}, false, nullptr, "参数类型错误：n 应为整数"},
      {"count", {{"n", -1e19}}, false, nullptr, "参数类型错误：n 应为整数"},
      {"count", {{"n", 9223372036854775808.0}}, false, nullptr, "参数类型错误：n 应为整数"},
      {"count", {{"n", std::numeric_limits<std::uint64_t>::max()}}, false, nullptr, "参数类型错误：n 应为整数"},
      {"count", {{"n", -9223372036854775808.0}}, true, json(std::numeric_limits<std::int64_t>::min() + 1), ""},
      {"count", {{"n", 9007199254740992.0}}, true, 9007199254740993, ""},
      {"echo", json::object(), false, nullptr, "缺少参数：text"},
      {"echo", {{"text", 3}}, false, nullptr, "参数类型错误：text 应为文本"},
      {"echo", json::array(), false, nullptr, "命令参数必须是对象"},
      {"nope", json::object(), false, nullptr, "未知命令：nope"},
      {"fails", json::object(), false, nullptr, "写入文件失败（/x）：磁盘已满"},
      {"crashes", json::object(), false, nullptr, "命令执行失败（crashes）："},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args.dump());
    Answer a = r.call(c.name, c.args);
    EXPECT_EQ(a.ok, c.ok);
    // Errors are matched by their start because the crash text goes on with the library's wording.
    if (c.ok) EXPECT_EQ(a.value, c.value);
    else EXPECT_EQ(a.error.rfind(c.error_prefix, 0), 0u) << a.error;
  }
}

TEST(CommandRegistry, WorkerCommandsRunOnTheBlockingExecutor) {
  auto r = sample();
  std::promise<Answer> done;
  std::thread worker;
  r.dispatch("thread", json::object(), [&](Answer a) { done.set_value(std::move(a)); },
             [&](std::function<void()> task) { worker = std::thread(std::move(task)); });
  Answer a = done.get_future().get();
  // The thread must be joined before it leaves scope, since destroying a joinable std::thread ends
  // the process.
  worker.join();
  ASSERT_TRUE(a.ok);
  EXPECT_NE(a.value.get<std::size_t>(), std::hash<std::thread::id>{}(std::this_thread::get_id()));
}

TEST(CommandRegistry, AsyncCommandsAnswerOnceThroughTheReply) {
  CommandRegistry r;
  r.add_async("later", [](const json& a, Reply reply) { reply(Answer::success(arg::boolean(a, "flag"))); });
  int calls = 0;
  Answer got;
  r.dispatch("later", {{"flag", true}}, [&](Answer a) { ++calls; got = std::move(a); }, nullptr);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(got.value, true);
  // The argument check throws before the reply is called, so the registry itself has to turn the
  // exception into the single answer.
  r.dispatch("later", {{"flag", "yes"}}, [&](Answer a) { ++calls; got = std::move(a); }, nullptr);
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(got.ok);
}

}  // namespace
}  // namespace vl
