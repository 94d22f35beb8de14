#include "speech.h"

#include "platform/platform.h"

namespace vl {

Speech::Speech(Speaker speaker, EventSink& events, Clock clock)
    : speaker_(std::move(speaker)), events_(events), clock_(std::move(clock)), thread_([this] { loop(); }) {}

Speech::~Speech() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    queue_.clear();
  }
  cv_.notify_one();
  thread_.join();
}

void Speech::say(std::string text) {
  {
    std::lock_guard lock(mutex_);
    if (stop_) return;
    queue_.emplace_back(std::move(text), clock_());
  }
  cv_.notify_one();
}

void Speech::loop() {
  for (;;) {
    std::string text;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      auto [t, asked] = std::move(queue_.front());
      queue_.pop_front();
      if (clock_() - asked > kMaxDelay) continue;
      text = std::move(t);
    }
    auto failed = speaker_(text, stop_);
    if (failed && !told_unavailable_) {
      told_unavailable_ = true;
      events_.emit("speech://unavailable", json{{"message", "语音播报不可用：" + *failed}});
    } else if (!failed) {
      told_unavailable_ = false;
    }
  }
}

void Speech::register_commands(CommandRegistry& commands) {
  commands.add(
      "speech_say",
      [this](const json& args) -> json {
        std::string text = arg::text(args, "text");
        if (!text.empty()) say(std::move(text));
        return nullptr;
      },
      RunOn::Caller);
}

// Mandarin, with the dictionary's readings of the characters spoken as
// pinyin: Debian's plain "cmn" voice reads those readings with English rules
// ("一" comes out as "yi one"), this one reads them as Mandarin.
constexpr const char* kVoice = "cmn-latn-pinyin";
// Brisker than the default 175, as a race announcer speaks: a lap call takes
// about 2.5 s rather than 3, so four lanes' calls keep up with the laps.
constexpr const char* kWordsPerMinute = "200";

Speech::Speaker espeak_speaker() {
  return [](const std::string& text, const std::atomic<bool>& stop) -> std::optional<std::string> {
    // A call longer than this is stuck (an audio device that never drains).
    constexpr std::chrono::seconds kLimit{15};
    auto run = platform::run_program("espeak-ng", {"-v", kVoice, "-s", kWordsPerMinute, "--stdin"}, text, kLimit, &stop);
    if (run.start_error) return "无法启动 espeak-ng（" + *run.start_error + "），请安装 espeak-ng";
    if (!run.stopped && run.exit_code != 0)
      return "espeak-ng 出错（退出码 " + std::to_string(run.exit_code) + "），请检查声音输出设备";
    return std::nullopt;
  };
}

}  // namespace vl
