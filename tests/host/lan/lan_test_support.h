/*
 * Runs the LAN service inside the test process and talks to it over real loopback sockets.
 * `LanService` opens a listening port, starts the service and registers its commands; tests drive
 * the desk's side through `ok` and `error` and the network side through `http_get` and `WsClient`.
 * What the service emits lands in `RecordingSink`, whose lock and condition variable let a test
 * wait for an event with a deadline. `connect_terminal` and `connect_judge` take a client through
 * its greeting, so a test starts from a known point on the socket.
 */
#pragma once
// Test helpers: a recording event sink, a running LAN service on a loopback
// port chosen by the system, and real HTTP / WebSocket clients.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/command_registry.h"
#include "core/events.h"
#include "core/runtime.h"
#include "core/state_slot.h"
#include "lan/service_api.h"

namespace vl::lan::testing {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

// `payload` is for comparing by value. A plain `json` object sorts its members, so `text` is where
// the emitted order survives.
struct Event {
  std::string name;
  json payload;
  std::string text;  // the payload as written, members in the order emitted
};

class RecordingSink final : public EventSink {
 public:
  void emit(const std::string& name, const json& payload) override { record({name, payload, payload.dump()}); }
  void emit_ordered(const std::string& name, const ordered_json& payload) override {
    // The text is dumped from the ordered payload before its order is lost in the conversion to
    // `json`.
    record({name, json(payload), payload.dump()});
  }
  // Both emit functions end here. The lock is released before waiters are woken, so they do not
  // wake up just to block on it.
  void record(Event e) {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(e));
    }
    cv_.notify_all();
  }
  // Waits for the first event at or after position `from` that is `name` and
  // satisfies `match`; answers its position.
  std::optional<std::size_t> wait_for(const std::string& name, const std::function<bool(const json&)>& match = {},
                                      std::size_t from = 0, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex_);
    std::optional<std::size_t> found;
    // The condition is tested before the first sleep, so an event that arrived earlier is found at
    // once. `match` runs with the mutex held and must not call back into this sink.
    cv_.wait_for(lock, timeout, [&] {
      for (std::size_t i = from; i < events_.size(); ++i)
        if (events_[i].name == name && (!match || match(events_[i].payload))) {
          found = i;
          return true;
        }
      return false;
    });
    // Still empty when the deadline passed without a match.
    return found;
  }
  // Waits until at least `n` events named `name` were seen.
  bool wait_count(const std::string& name, std::size_t n, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex_);
    // Counts from the start of the recording, not from the call. To wait for a new event, take
    // `count` beforehand and ask for that number plus one.
    return cv_.wait_for(lock, timeout, [&] {
      std::size_t c = 0;
      for (auto& e : events_) c += e.name == name;
      return c >= n;
    });
  }
  json payload_at(std::size_t i) {
    std::lock_guard lock(mutex_);
    // Returned as a copy, since the vector may move its elements when the next event is added. A
    // position out of range throws.
    return events_.at(i).payload;
  }
  std::string text_at(std::size_t i) {
    std::lock_guard lock(mutex_);
    return events_.at(i).text;
  }
  std::vector<Event> snapshot() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return events_.size();
  }
  std::size_t count(const std::string& name) {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (auto& e : events_) n += e.name == name;
    return n;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  // Events are appended and not removed, so a position returned by `wait_for` stays valid.
  std::vector<Event> events_;
};

class TempDir {
 public:
  TempDir() {
    // Two random numbers in the name keep test processes running side by side out of each other's
    // folder.
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("vantlap-lan-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    // The overload with an error code is used so that a failed removal, for example of a file
    // still open, does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& p) {
  // Binary mode keeps line ends as stored. A file that cannot be opened reads as an empty string,
  // so a test that cares must check for existence itself.
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
inline void write_file(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// A LAN service on 127.0.0.1 with a system-chosen port, its commands and a
// results file in a temporary folder.
class LanService {
 public:
  // Lets a test shorten the idle timeout without naming connection limits.
  explicit LanService(std::chrono::milliseconds idle_timeout) : LanService({}, idle_timeout) {}
  explicit LanService(std::function<ConnectionLimits()> limits = {},
                      std::chrono::milliseconds idle_timeout = std::chrono::milliseconds(60000),
                      std::chrono::milliseconds hello_timeout = std::chrono::milliseconds(10000))
      : runtime_(3, 2) {
    tcp::acceptor acceptor(runtime_.io());
    // Port 0 makes the system pick a free port, so tests can run in parallel; `port_number` tells
    // which one it became.
    tcp::endpoint ep(net::ip::make_address_v4("127.0.0.1"), 0);
    acceptor.open(ep.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(ep);
    // The socket already listens when the service takes it over, so clients can connect as soon as
    // the constructor returns.
    acceptor.listen();
    ServiceOptions options;
    options.events = &events;
    options.results_file = [p = results_path()] { return p; };
    options.idle_timeout = idle_timeout;
    options.hello_timeout = hello_timeout;
    options.limits = std::move(limits);
    // The skew is read at each call, so a test can jump ahead in time while the service runs. The
    // lambda holds `this`, so the service must not use the clock after this object is gone.
    options.clock = [this] { return std::chrono::steady_clock::now() + std::chrono::milliseconds(clock_skew_ms.load()); };
    service_ = start(runtime_.io(), std::move(acceptor), std::move(options));
    register_commands(commands, slot);
    // The commands were registered against the slot and not the service, so filling it last is
    // enough for them to find the service.
    slot.set(service_);
  }
  ~LanService() {
    // The order matters: the slot is emptied first so commands no longer reach the service, then
    // sessions are ended, the reference is dropped and finally the runtime is stopped.
    slot.set(nullptr);
    if (service_) stop(*service_);
    service_.reset();
    runtime_.stop();
  }

  std::uint16_t port_number() const { return port(*service_); }
  // Stops accepting and ends every session, as when the desk quits.
  void stop_service() { stop(*service_); }
  std::filesystem::path results_path() const { return dir_.path() / "_terminal-results.json.tmp"; }

  Answer call(const std::string& name, json args = json::object()) { return commands.call(name, args); }
  // Uses an expectation and not an assertion, so after a failed command the test continues with
  // whatever value the answer holds.
  json ok(const std::string& name, json args = json::object()) {
    auto a = call(name, std::move(args));
    EXPECT_TRUE(a.ok) << name << ": " << a.error;
    return a.value;
  }
  std::string error(const std::string& name, json args = json::object()) {
    auto a = call(name, std::move(args));
    EXPECT_FALSE(a.ok) << name << " answered " << a.value.dump();
    return a.error;
  }

  // Moves the service's grace-period clock ahead.
  std::atomic<long long> clock_skew_ms{0};
  // The service holds a pointer to this sink. Being declared before `runtime_` and `service_`, it
  // is destroyed after them.
  RecordingSink events;
  CommandRegistry commands;
  StateSlot<Service> slot;

 private:
  TempDir dir_;
  Runtime runtime_;
  std::shared_ptr<Service> service_;
};

struct HttpReply {
  unsigned status = 0;
  std::string body;
  http::response<http::string_body> raw;
  // A missing field and an empty one both give an empty string; `has` tells them apart.
  std::string header(http::field f) const {
    auto it = raw.find(f);
    return it == raw.end() ? std::string() : std::string(it->value());
  }
  bool has(http::field f) const { return raw.find(f) != raw.end(); }
};

inline HttpReply http_get(std::uint16_t port, const std::string& target, http::verb verb = http::verb::get,
                          std::vector<std::pair<std::string, std::string>> headers = {},
                          const char* source = nullptr) {
  net::io_context io;
  beast::tcp_stream stream(io);
  // Binding before connecting sets the address the service sees, so one machine can pose as
  // several clients. Port 0 leaves the local port to the system.
  if (source) {
    stream.socket().open(tcp::v4());
    stream.socket().bind(tcp::endpoint(net::ip::make_address_v4(source), 0));
  }
  stream.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port));
  http::request<http::string_body> req{verb, target, 11};
  req.set(http::field::host, "127.0.0.1");
  // `set` replaces a field of the same name, so a caller can override the Host header set above.
  for (auto& [k, v] : headers) req.set(k, v);
  http::write(stream, req);
  beast::flat_buffer buffer;
  HttpReply reply;
  http::response_parser<http::string_body> parser;
  // The answer to HEAD may announce a length but carries no body; without this the parser would
  // wait for bytes that do not come.
  if (verb == http::verb::head) parser.skip(true);
  http::read(stream, buffer, parser);
  reply.raw = parser.release();
  reply.status = reply.raw.result_int();
  reply.body = reply.raw.body();
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_both, ec);
  return reply;
}

// The HTTP answer to a WebSocket upgrade request for "/ws" + `query`.
inline HttpReply upgrade_reply(std::uint16_t port, const std::string& query, const char* source = nullptr,
                               const std::string& path = "/ws") {
  // Sends the upgrade as an ordinary GET, so status, headers and body of a refusal can be read,
  // which `WsClient` reduces to a flag.
  return http_get(port, path + query, http::verb::get,
                  {{"Connection", "Upgrade"},
                   {"Upgrade", "websocket"},
                   {"Sec-WebSocket-Version", "13"},
                   {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}},
                  source);
}

// A real WebSocket client on its own io_context; every wait has a deadline
// so a missing message fails the test instead of hanging it.
class WsClient {
 public:
  // Connects to "/ws" + `query`; `refused` tells whether the upgrade failed
  // (upgrade_reply() shows the refusal itself).
  // `source` is the local address to connect from (any 127.x address).
  explicit WsClient(std::uint16_t port, const std::string& query = "", const std::string& path = "/ws",
                    const char* source = nullptr)
      : ws_(io_) {
    auto& socket = beast::get_lowest_layer(ws_).socket();
    if (source) {
      socket.open(tcp::v4());
      socket.bind(tcp::endpoint(net::ip::make_address_v4(source), 0));
    }
    beast::get_lowest_layer(ws_).connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port));
    websocket::response_type res;
    beast::error_code ec;
    // The form with an error code keeps a refused upgrade from throwing and turns it into
    // `refused`. A failed TCP connect above still throws.
    ws_.handshake(res, "127.0.0.1:" + std::to_string(port), path + query, ec);
    refused = static_cast<bool>(ec);
  }
  // Closes the socket without a WebSocket close frame, so the service sees a dropped line; `close`
  // performs the orderly ending.
  ~WsClient() {
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().close(ec);
  }

  // The next text message, or nullopt on close / error / deadline.
  std::optional<std::string> read(std::chrono::milliseconds timeout = 5s) {
    if (dead_) return std::nullopt;
    bool done = false;
    beast::error_code ec;
    beast::flat_buffer buffer;
    // The handler writes to local variables by reference, so `read` must not return before it has
    // run.
    ws_.async_read(buffer, [&](beast::error_code e, std::size_t) {
      ec = e;
      done = true;
    });
    // An `io_context` that ran out of work stays stopped, and without the restart a second read
    // would return at once with nothing done.
    io_.restart();
    io_.run_for(timeout);
    if (!done) {
      dead_ = true;
      timed_out = true;
      // Closing the socket makes the pending read fail, and running the context again lets its
      // handler finish while the locals it refers to still exist. The client cannot be read from
      // afterwards.
      beast::get_lowest_layer(ws_).socket().close(ec);
      io_.restart();
      io_.run();
      return std::nullopt;
    }
    // A close frame and a broken connection both end here with `timed_out` left false, which is
    // how tests tell them from silence.
    if (ec) {
      dead_ = true;
      end_error = ec;
      return std::nullopt;
    }
    return beast::buffers_to_string(buffer.data());
  }
  json read_json(std::chrono::milliseconds timeout = 5s) {
    auto t = read(timeout);
    // Without a message the failure is recorded and a null value returned, on which a later `at`
    // throws.
    EXPECT_TRUE(t.has_value()) << "no message";
    return t ? json::parse(*t) : json();
  }
  void send(const std::string& text) {
    // The stream remembers its message type, so it is set before each write; otherwise text sent
    // after `send_binary` would go out as binary.
    ws_.text(true);
    ws_.write(net::buffer(text));
  }
  void send_binary(const std::string& data) {
    ws_.binary(true);
    ws_.write(net::buffer(data));
  }
  void ping() { ws_.ping({}); }
  // The close frame's code and reason once read() answered nullopt after one.
  websocket::close_reason close_reason() const { return ws_.reason(); }
  void close() { ws_.close(websocket::close_code::normal); }

  bool refused = false;
  bool timed_out = false;
  beast::error_code end_error;

 private:
  // Declared before the stream because the stream is built on it and has to be destroyed first.
  net::io_context io_;
  websocket::stream<beast::tcp_stream> ws_;
  bool dead_ = false;
};

// A connected terminal with its welcome already read.
struct Terminal {
  // Held by pointer because the client contains an `io_context`, which cannot be moved, while the
  // struct is returned and passed around by value.
  std::unique_ptr<WsClient> ws;
  json welcome;
  std::uint64_t id() const { return welcome.at("clientId").get<std::uint64_t>(); }
};

inline Terminal connect_terminal(LanService& lan, const std::string& query, const char* source = nullptr) {
  Terminal t;
  // Taken before connecting, so the wait at the end is for this terminal's client list and not an
  // earlier one.
  std::size_t before = lan.events.count("lan://clients");
  t.ws = std::make_unique<WsClient>(lan.port_number(), query, "/ws", source);
  EXPECT_FALSE(t.ws->refused) << query;
  t.welcome = t.ws->read_json();
  // A viewer is sent its empty lane list right after the welcome. Reading it here means the first
  // text a test reads is one it caused itself.
  if (t.welcome.value("type", "") == "welcome" && query.find("viewer=1") != std::string::npos) {
    auto lanes = t.ws->read_json();
    EXPECT_EQ(lanes, json::parse(R"({"lanes":[],"type":"lanes"})"));
  }
  // The session is fully started once the desk got its client list.
  EXPECT_TRUE(lan.events.wait_count("lan://clients", before + 1));
  return t;
}

// A judge connection; admitted() sends a hello and reads the welcome.
struct Judge {
  std::unique_ptr<WsClient> ws;
  json welcome;
  std::uint64_t id() const { return welcome.at("clientId").get<std::uint64_t>(); }
};

inline Judge connect_judge(LanService& lan, const std::string& query, const json& hello = json::object(),
                           const char* source = nullptr) {
  Judge j;
  j.ws = std::make_unique<WsClient>(lan.port_number(), query, "/ws", source);
  EXPECT_FALSE(j.ws->refused) << query;
  json h = hello;
  // Set last, so it replaces a "type" that the given hello may contain.
  h["type"] = "judge-hello";
  j.ws->send(h.dump());
  j.welcome = j.ws->read_json();
  // A refused judge fails here, so tests of refusals use `WsClient` directly.
  EXPECT_EQ(j.welcome.value("type", ""), "welcome") << j.welcome.dump();
  return j;
}

}  // namespace vl::lan::testing
