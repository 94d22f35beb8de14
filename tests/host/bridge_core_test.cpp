// The window-free bridge: which pages may call, how messages reach the two
// registries, and the script text of a host event.
#include "bridge/bridge_core.h"

#include <gtest/gtest.h>

namespace vl::bridge {
namespace {

// Both registries hold a command of the same name whose answer tells which registry ran it and
// with what arguments, so routing can be read from the value. The commands run on the caller's
// thread, so the answer is there when the core's handle returns.
struct Fixture {
  CommandRegistry commands;
  CommandRegistry platform;
  // Declared after the registries because members are built in declaration order and the core is
  // given both.
  BridgeCore core{commands, platform, nullptr, "s3cret"};
  Fixture() {
    commands.add("who", [](const json& a) { return json{{"registry", "commands"}, {"args", a}}; }, RunOn::Caller);
    platform.add("who", [](const json& a) { return json{{"registry", "platform"}, {"args", a}}; }, RunOn::Caller);
  }
  Answer handle(const char* uri, const json& message) {
    // Starts as a failure so that a reply that never comes cannot pass for a success; the count
    // also catches a second reply.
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
    // The secret is right in each case, so the address alone decides the outcome.
    Answer a = f.handle(c.uri, {{"name", "who"}, {"secret", "s3cret"}});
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
  for (auto c : cases) {
    // Arrays and null cannot carry the secret, yet they are expected to get the format text, so
    // the core must look at the shape of a message before its secret.
    if (c.message.is_object()) c.message["secret"] = "s3cret";
    Answer a = f.handle(page, c.message);
    if (c.value.is_null()) {
      EXPECT_FALSE(a.ok) << c.message.dump();
      EXPECT_EQ(a.error, "桥接消息格式错误");
    } else {
      EXPECT_TRUE(a.ok) << c.message.dump() << ": " << a.error;
      EXPECT_EQ(a.value, c.value);
    }
  }
  // With no kind given the message goes to the command registry, whose own error text comes back
  // unchanged.
  EXPECT_EQ(f.handle(page, {{"name", "nope"}, {"secret", "s3cret"}}).error, "未知命令：nope");
}

// Frames post to the same handler from the app's page but cannot know the
// secret the top frame's script holds.
TEST(BridgeCore, MessagesWithoutTheSecretAreRefused) {
  Fixture f;
  // Near misses must fail like a missing secret: one character short, a trailing space, another
  // case, or a number instead of text. The null entry leaves the member out altogether.
  for (const json& secret : {json(), json(""), json("s3cre"), json("s3cret "), json("S3CRET"), json(7)}) {
    json message{{"name", "who"}};
    if (!secret.is_null()) message["secret"] = secret;
    Answer a = f.handle("app://main/index.html", message);
    EXPECT_FALSE(a.ok) << secret.dump();
    EXPECT_EQ(a.error, "拒绝未经授权的调用") << secret.dump();
  }
  // Without a secret of its own the core refuses every page message.
  CommandRegistry commands, platform;
  BridgeCore open_core(commands, platform, nullptr);
  std::string error;
  open_core.handle("app://main/", {{"name", "x"}, {"secret", ""}}, [&](Answer a) { error = a.error; });
  EXPECT_EQ(error, "拒绝未经授权的调用");
}

TEST(BridgeCore, SecretsAreFreshAndReachOnlyTheMarkedScript) {
  std::string a = make_secret(), b = make_secret();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_NE(a, b);
  CommandRegistry commands, platform;
  BridgeCore core(commands, platform, nullptr, a);
  // Only the marker is replaced; the quotes and the rest of the script stay as written.
  EXPECT_EQ(core.page_script("const secret = '@VANTLAP_BRIDGE_SECRET@';"), "const secret = '" + a + "';");
}

TEST(BridgeCore, EventBatchesCarryNamesAndPayloadsAsJson) {
  std::vector<std::string> entries{event_entry("lan://clients", json::parse(R"([{"name":"</script>\u2028"}])")),
                                   event_entry("x", std::string("a\xff"))};
  // ASCII only, invalid UTF-8 replaced rather than the event dropped.
  EXPECT_EQ(event_batch(entries), R"([["lan://clients",[{"name":"</script>\u2028"}]],["x","a\ufffd"]])");
  // Parsing the batch back gives the original characters, so escaping changed the spelling and not
  // the payload. The indexes pick the first entry, its payload, then the first client.
  EXPECT_EQ(json::parse(event_batch(entries))[0][1][0]["name"], "</script>\u2028");
  EXPECT_EQ(event_batch({}), "[]");
}

}  // namespace
}  // namespace vl::bridge
