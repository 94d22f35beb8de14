// The window-free bridge: which pages may call, how messages reach the two
// registries, and the script text of a host event.
#include "bridge/bridge_core.h"

#include <gtest/gtest.h>

namespace vl::bridge {
namespace {

struct Fixture {
  CommandRegistry commands;
  CommandRegistry platform;
  BridgeCore core{commands, platform, nullptr};
  Fixture() {
    commands.add("who", [](const json& a) { return json{{"registry", "commands"}, {"args", a}}; }, RunOn::Caller);
    platform.add("who", [](const json& a) { return json{{"registry", "platform"}, {"args", a}}; }, RunOn::Caller);
  }
  Answer handle(const char* uri, const json& message) {
    Answer out = Answer::failure("no answer");
    int answers = 0;
    core.handle(uri, message, [&](Answer a) {
      out = std::move(a);
      ++answers;
    });
    EXPECT_EQ(answers, 1);
    return out;
  }
};

TEST(BridgeCore, OnlyTheAppDocumentMayCall) {
  struct Case {
    const char* uri;
    bool allowed;
  } cases[] = {
      {"app://main/index.html", true}, {"app://main/", true},        {"app://mainx/", false},
      {"app://other/index.html", false}, {"https://example.test/", false}, {"about:blank", false},
      {"", false},                      {nullptr, false},
  };
  Fixture f;
  for (const auto& c : cases) {
    EXPECT_EQ(is_app_origin(c.uri), c.allowed) << (c.uri ? c.uri : "null");
    Answer a = f.handle(c.uri, {{"name", "who"}});
    EXPECT_EQ(a.ok, c.allowed) << (c.uri ? c.uri : "null");
    if (!c.allowed) EXPECT_EQ(a.error, "拒绝来自应用以外页面的调用");
  }
}

TEST(BridgeCore, MessagesReachTheirRegistry) {
  Fixture f;
  const char* page = "app://main/index.html";
  struct Case {
    json message;
    json value;  // null: refused with the format text
  } cases[] = {
      {{{"kind", "platform"}, {"name", "who"}, {"args", {{"x", 1}}}}, {{"registry", "platform"}, {"args", {{"x", 1}}}}},
      {{{"kind", "command"}, {"name", "who"}}, {{"registry", "commands"}, {"args", json::object()}}},
      {{{"name", "who"}, {"args", nullptr}}, {{"registry", "commands"}, {"args", json::object()}}},
      {{{"kind", "command"}}, nullptr},
      {{{"name", 3}}, nullptr},
      {json::array(), nullptr},
      {json(), nullptr},
  };
  for (const auto& c : cases) {
    Answer a = f.handle(page, c.message);
    if (c.value.is_null()) {
      EXPECT_FALSE(a.ok) << c.message.dump();
      EXPECT_EQ(a.error, "桥接消息格式错误");
    } else {
      EXPECT_TRUE(a.ok) << c.message.dump() << ": " << a.error;
      EXPECT_EQ(a.value, c.value);
    }
  }
  EXPECT_EQ(f.handle(page, {{"name", "nope"}}).error, "未知命令：nope");
}

TEST(BridgeCore, EventScriptCarriesNameAndPayloadAsJson) {
  EXPECT_EQ(event_script("lan://clients", json::parse(R"([{"name":"</script>\u2028"}])")),
            R"(window.__vantlapShellEmit&&window.__vantlapShellEmit("lan://clients",[{"name":"</script>\u2028"}]))");
  // Invalid UTF-8 in a payload is replaced, never dropped with the event.
  EXPECT_EQ(event_script("x", std::string("a\xff")),
            "window.__vantlapShellEmit&&window.__vantlapShellEmit(\"x\",\"a\\ufffd\")");
}

}  // namespace
}  // namespace vl::bridge
