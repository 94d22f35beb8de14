// Spoken lap calls through the host's command: the injected speaker gets the
// page's texts in order and never two at once, calls that fall more than 2 s
// behind are dropped, and a speaker that cannot run is told once.
#include "speech.h"

#include <gtest/gtest.h>

#include <vector>

namespace vl {
namespace {

using namespace std::chrono_literals;
using Time = std::chrono::steady_clock::time_point;

struct Events : EventSink {
  std::mutex m;
  std::vector<std::pair<std::string, json>> seen;
  void emit(const std::string& name, const json& payload) override {
    std::lock_guard lock(m);
    seen.emplace_back(name, payload);
  }
  std::size_t count() {
    std::lock_guard lock(m);
    return seen.size();
  }
};

// A speaker that holds each call until the test lets it go.
struct Speaker {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> started;
  int active = 0;
  int most_active = 0;
  int released = 0;  // calls allowed to finish
  std::optional<std::string> failure;

  Speech::Speaker fn() {
    return [this](const std::string& text, const std::atomic<bool>& stop) -> std::optional<std::string> {
      std::unique_lock lock(m);
      started.push_back(text);
      most_active = std::max(most_active, ++active);
      cv.notify_all();
      // The desk ending (stop) lets a held call go as well.
      while (released < static_cast<int>(started.size()) && !stop) cv.wait_for(lock, 10ms);
      --active;
      return failure;
    };
  }
  void release(int n = 1) {
    std::lock_guard lock(m);
    released += n;
    cv.notify_all();
  }
  // Waits until `n` calls have started (the test fails on a long wait).
  bool wait_started(std::size_t n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, 10s, [&] { return started.size() >= n; });
  }
  std::vector<std::string> texts() {
    std::lock_guard lock(m);
    return started;
  }
};

struct Host {
  Events events;
  Speaker speaker;
  std::atomic<std::int64_t> now_ms{0};
  Speech speech{speaker.fn(), events, [this] { return Time{} + std::chrono::milliseconds(now_ms.load()); }};
  CommandRegistry commands;
  Host() { speech.register_commands(commands); }
  void say(const std::string& text) {
    Answer a = commands.call("speech_say", {{"text", text}});
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_TRUE(a.value.is_null());
  }
};

TEST(Speech, SpeaksThePagesTextsInOrderOneAtATime) {
  Host h;
  const std::vector<std::string> calls = {"一号道 第二圈 十二秒三四", "张三 第三圈 九秒零五", "二号道 第三圈 十秒五零 完赛 第一名"};
  for (const auto& c : calls) h.say(c);
  ASSERT_TRUE(h.speaker.wait_started(1));
  EXPECT_EQ(h.speaker.texts().size(), 1u) << "the next call waits for the one speaking";
  h.speaker.release(3);
  ASSERT_TRUE(h.speaker.wait_started(3));
  EXPECT_EQ(h.speaker.texts(), calls);
  EXPECT_EQ(h.speaker.most_active, 1);
  EXPECT_EQ(h.events.count(), 0u);
}

TEST(Speech, DropsCallsWhoseTurnComesMoreThanTwoSecondsLate) {
  Host h;
  h.say("first");
  ASSERT_TRUE(h.speaker.wait_started(1));
  h.say("late");       // asked at 0, its turn at 2.001 s
  h.now_ms = 1;
  h.say("in time");    // asked at 0.001 s, its turn at 2.001 s: exactly 2 s behind
  h.now_ms = 2001;
  h.say("fresh");
  h.speaker.release(3);
  ASSERT_TRUE(h.speaker.wait_started(3));
  EXPECT_EQ(h.speaker.texts(), (std::vector<std::string>{"first", "in time", "fresh"}));
}

TEST(Speech, ASpeakerThatCannotRunIsToldOnceUntilItWorksAgain) {
  Host h;
  // Each call's outcome is set while it is held, then it is let go.
  auto call = [&](const std::string& text, std::optional<std::string> outcome) {
    std::size_t before = h.speaker.texts().size();
    h.say(text);
    ASSERT_TRUE(h.speaker.wait_started(before + 1));
    {
      std::lock_guard lock(h.speaker.m);
      h.speaker.failure = std::move(outcome);
    }
    h.speaker.release();
  };
  const std::string missing = "无法启动 espeak-ng（No such file or directory），请安装 espeak-ng";
  for (int i = 0; i < 3; ++i) call("lap " + std::to_string(i), missing);
  call("works", std::nullopt);
  call("fails again", "gone");
  call("and again", "gone");
  call("sync", std::nullopt);  // started only once the one before has been told
  std::lock_guard lock(h.events.m);
  ASSERT_EQ(h.events.seen.size(), 2u);
  EXPECT_EQ(h.events.seen[0].first, "speech://unavailable");
  EXPECT_EQ(h.events.seen[0].second["message"], "语音播报不可用：" + missing);
  EXPECT_EQ(h.events.seen[1].second["message"], "语音播报不可用：gone");
}

}  // namespace
}  // namespace vl
