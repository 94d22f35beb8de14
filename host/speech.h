#pragma once
// Spoken lap calls: the page hands over a text, the host speaks it with a
// speech program, one call after another (never two at once), and drops a
// call whose turn comes more than 2 s after it was asked for — a late call
// tells the pilots nothing. When the speech program cannot be started the
// page is told once ("speech://unavailable"), not at every lap.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/command_registry.h"
#include "core/events.h"

namespace vl {

class Speech {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // Speaks `text` and returns when done; the text of a failure to start it.
  // `stop` turns true when the desk ends.
  using Speaker = std::function<std::optional<std::string>(const std::string& text, const std::atomic<bool>& stop)>;

  static constexpr std::chrono::milliseconds kMaxDelay{2000};

  Speech(Speaker speaker, EventSink& events, Clock clock = std::chrono::steady_clock::now);
  ~Speech();
  Speech(const Speech&) = delete;
  Speech& operator=(const Speech&) = delete;

  // speech_say {text} → null, at once (the call is queued).
  void register_commands(CommandRegistry& commands);
  void say(std::string text);

 private:
  void loop();

  Speaker speaker_;
  EventSink& events_;
  Clock clock_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::pair<std::string, std::chrono::steady_clock::time_point>> queue_;
  std::atomic<bool> stop_{false};
  bool told_unavailable_ = false;  // worker thread only
  std::thread thread_;             // last: starts after the members above exist
};

// The shipped speaker: Debian's espeak-ng with a Mandarin voice, the text on
// its standard input (never as an argument it could read as an option).
Speech::Speaker espeak_speaker();

}  // namespace vl
