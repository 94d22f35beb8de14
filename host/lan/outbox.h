#pragma once
// The outgoing queue of one WebSocket session. Anyone may push from any
// thread without waiting; only the session that owns the socket pops. Texts
// are shared, so one state push formatted once is queued to every session.
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace vl::lan {

using Text = std::shared_ptr<const std::string>;

inline Text make_text(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

class Outbox {
 public:
  // A session that lets more than this many texts pile up is not reading; at
  // ten state pushes a second this is ten seconds of backlog.
  static constexpr std::size_t kDefaultLimit = 100;

  explicit Outbox(std::size_t limit = kDefaultLimit) : limit_(limit) {}

  // `wake` runs (outside the queue's lock) whenever the queue turns non-empty;
  // `closed` runs once when the queue closes, by close() or because the limit
  // was passed. A session ends when its queue closes.
  void attach(std::function<void()> wake, std::function<void()> closed);

  // False when the queue is closed (the text is dropped).
  bool push(Text text);
  // Queues `text` as the last one: later pushes are dropped, and once it was
  // taken by pop() finished() is true and the session closes after writing it.
  bool push_last(Text text);
  bool finished() const;
  // The next text, or null when empty or closed.
  Text pop();
  // Drops everything queued; later pushes are dropped too.
  void close();
  // Whether the limit was passed (the reason the queue closed).
  bool overflowed() const;
  bool closed() const;
  std::size_t size() const;

 private:
  bool push(Text text, bool last);
  mutable std::mutex mutex_;
  std::deque<Text> queue_;
  std::size_t limit_;
  bool closed_ = false;
  bool overflowed_ = false;
  bool last_queued_ = false;
  bool finished_ = false;
  std::function<void()> wake_;
  std::function<void()> on_closed_;
};

}  // namespace vl::lan
