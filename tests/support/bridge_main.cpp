// Serves the desk's commands and SQL bridge to a test process.
//
// stdin, one JSON object per line: {"id": n, "kind": "command"|"platform",
// "name": "...", "args": {...}}. stdout, one per line: {"id": n, "ok": true,
// "value": ...} or {"id": n, "ok": false, "error": "..."}, and host events as
// {"event": "...", "payload": ...}. Ends at the end of stdin.
//
// Arguments: --lan (run the setup step with the LAN service, first port
// given by --port N, default 0 = system-chosen).
#include <iostream>
#include <mutex>
#include <string>

#include "bridge/bridge_core.h"
#include "host_app.h"

namespace {

std::mutex out_mutex;

void write_text(const std::string& line) {
  std::lock_guard lock(out_mutex);
  std::cout << line << '\n' << std::flush;
}

void write_line(const vl::json& j) { write_text(j.dump(-1, ' ', false, vl::json::error_handler_t::replace)); }

class StdoutEvents final : public vl::EventSink {
 public:
  void emit(const std::string& name, const vl::json& payload) override {
    write_line({{"event", name}, {"payload", payload}});
  }
  void emit_ordered(const std::string& name, const vl::ordered_json& payload) override {
    write_text(vl::ordered_json{{"event", name}, {"payload", payload}}.dump(-1, ' ', false,
                                                                           vl::ordered_json::error_handler_t::replace));
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  // Reading std::cin flushes a tied std::cout from this thread, outside
  // out_mutex, racing the replies written by worker threads.
  std::cin.tie(nullptr);
  bool lan = false;
  unsigned port = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--lan") lan = true;
    if (a == "--port" && i + 1 < argc) port = static_cast<unsigned>(std::stoul(argv[++i]));
  }
  StdoutEvents events;
  vl::HostApp app(events);
  vl::SetupOptions options;
  options.lan = lan;
  options.first_port = static_cast<std::uint16_t>(port);
  // Port 0 means "any": skip the fixed range so tests never collide with a desk.
  app.setup(options);
  write_line({{"event", "bridge://ready"}, {"payload", {{"lanPort", app.lan_port() ? vl::json(*app.lan_port()) : vl::json(nullptr)}}}});

  const vl::bridge::BridgeCore core(app.commands(), app.platform(), app.blocking());
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    vl::json msg = vl::json::parse(line, nullptr, false);
    if (msg.is_discarded() || !msg.is_object()) {
      write_line({{"id", nullptr}, {"ok", false}, {"error", "无法解析的请求"}});
      continue;
    }
    vl::json id = msg.value("id", vl::json(nullptr));
    std::string kind = msg.value("kind", std::string("command"));
    std::string name = msg.value("name", std::string());
    vl::json args = msg.value("args", vl::json::object());
    core.dispatch(kind, name, std::move(args), [id](vl::Answer a) {
      // The answer's own text goes in unchanged, so its member order holds.
      if (a.ok)
        write_text("{\"id\":" + id.dump() + ",\"ok\":true,\"value\":" + a.json_text() + "}");
      else
        write_line({{"id", id}, {"ok", false}, {"error", a.error}});
    });
  }
  app.shutdown();
  return 0;
}
