#include "host_app.h"

#include <boost/asio/ip/tcp.hpp>
#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>

#include "account_build.h"
#include "account_http.h"
#include "app_identity.h"
#include "data_folder.h"
#include "lan/address_list.h"
#include "local_commands.h"
#include "platform/platform.h"
#include "updater/commands.h"

namespace vl {

namespace {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

std::optional<std::filesystem::path> sql_default_folder() {
  auto roaming = platform::roaming_app_data();
  if (!roaming) return std::nullopt;
  return *roaming / app::kIdentifier;
}

// First free port of first…first+9 on 0.0.0.0, else one the system picks.
std::optional<tcp::acceptor> bind_listener(asio::io_context& io, std::uint16_t first) {
  auto try_bind = [&](std::uint16_t port, boost::system::error_code& ec) -> std::optional<tcp::acceptor> {
    tcp::acceptor a(io);
    tcp::endpoint ep(asio::ip::address_v4::any(), port);
    a.open(ep.protocol(), ec);
    if (ec) return std::nullopt;
    // Programs the desk starts (the web view's helpers, the URL handler)
    // must not inherit the listener and keep the port after the desk ends.
    ::fcntl(a.native_handle(), F_SETFD, FD_CLOEXEC);
    // A desk restarted at once gets its old port back (phones keep their
    // address); a port another program listens on still refuses the bind.
    a.set_option(asio::socket_base::reuse_address(true), ec);
    a.bind(ep, ec);
    if (ec) return std::nullopt;
    a.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return std::nullopt;
    return a;
  };
  boost::system::error_code ec;
  for (unsigned p = first; p < static_cast<unsigned>(first) + 10 && p <= 65535; ++p)
    if (auto a = try_bind(static_cast<std::uint16_t>(p), ec)) return a;
  if (auto a = try_bind(0, ec)) return a;
  std::cerr << "局域网服务启动失败：" << ec.message() << std::endl;
  return std::nullopt;
}

std::optional<std::filesystem::path> data_folder_if_any() {
  try {
    return data_folder();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A write killed halfway leaves its temporary beside the file; the next
// start clears those (a minute old at least, so a second desk's write in
// progress on the same folder is left alone).
void remove_write_leftovers() {
  auto folder = data_folder_if_any();
  if (!folder) return;  // nothing of ours can be there
  for (const char* name : {"vantlap.config.json", "client.id"})
    platform::remove_replace_leftovers(*folder / name, std::chrono::minutes(1));
}

// The build's service address; VANTLAP_ACCOUNT_BASE replaces it for test and
// development desks, which must never reach the real service.
// Taken during static initialisation, before main: the ready line counts
// from about the program's launch.
const auto kProgramStarted = std::chrono::steady_clock::now();

std::string account_base_address() {
  auto over = platform::env("VANTLAP_ACCOUNT_BASE");
  return over && !over->empty() ? *over : account::kBaseAddress;
}
}  // namespace

std::filesystem::path terminal_results_file() {
  constexpr const char* kName = "_terminal-results.json.tmp";
  try {
    return data_file(kName);
  } catch (const std::exception&) {
    if (auto folder = platform::program_folder()) return *folder / kName;
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    return ec ? std::filesystem::path(kName) : cwd / kName;
  }
}

HostApp::HostApp(EventSink& events, Speech::Speaker speaker)
    : events_(events),
      sql_(sql_default_folder, data_folder_if_any),
      journal_([] { return data_folder(); }),
      backups_(sql_, [] { return data_folder() / "backups"; }, platform::open_folder),
      speech_(std::move(speaker), events_) {
  register_local_commands(commands_);
  register_journal_commands(commands_, journal_);
  register_account_commands(commands_);
  lan::register_commands(commands_, lan_);
  interconnect::register_commands(commands_, interconnect_);
  sql_.register_commands(platform_);
  backups_.register_commands(commands_);
  speech_.register_commands(commands_);
  updater::register_commands(commands_, updater::shipped_context(events_, [this](int code) { request_exit(code); }));
  // The UI's boot order is done, its first screen drawn and taking input:
  // one line on standard output (for the organiser and the start-up
  // benchmark), once. `paintAgo`, when the page saw its first contentful
  // paint, is how many milliseconds before this call that was; it goes on
  // the line before.
  commands_.add("ui_ready", [](const json& args) -> json {
    static std::atomic<bool> said{false};
    if (said.exchange(true)) return nullptr;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - kProgramStarted);
    auto ago = args.find("paintAgo");
    if (ago != args.end() && ago->is_number() && *ago >= 0 && *ago <= ms.count())
      std::cout << "首次绘制 " << ms.count() - static_cast<long long>(ago->get<double>()) << "\n";
    std::cout << "界面已就绪 " << ms.count() << std::endl;
    return nullptr;
  }, RunOn::Caller);
  platform_.add("app_info", [](const json&) {
    return json{{"productName", app::kProductName},
                {"version", app::kVersion},
                {"identifier", app::kIdentifier},
                {"account",
                 {{"baseAddress", account_base_address()},
                  {"timeoutMs", account::kTimeoutMs},
                  {"logTag", account::kLogTag},
                  {"deviceType", account::kDeviceType},
                  {"proofSeed", account::kProofSeed},
                  {"proofFactor", account::kProofFactor}}}};
  }, RunOn::Caller);
}

HostApp::~HostApp() { shutdown(); }

void HostApp::set_exit_request(std::function<void(int)> request) {
  std::lock_guard lock(exit_mutex_);
  exit_request_ = std::move(request);
}

void HostApp::request_exit(int code) {
  std::function<void(int)> request;
  {
    std::lock_guard lock(exit_mutex_);
    request = exit_request_;
  }
  if (request) return request(code);
  // No shell to ask (the test bridge): end at once, as the updater expects.
  std::cout.flush();
  std::_Exit(code);
}

void HostApp::setup(const SetupOptions& options) {
  platform::raise_open_file_limit();
  remove_write_leftovers();
  interconnect::Environment link;
  link.service_port = [this] { return lan_port().value_or(0); };
  link.addresses = lan::system_lan_addresses;
  link.default_host_name = [] { return interconnect::default_host_name(); };
  interconnect_.set(std::make_shared<interconnect::State>(std::move(link)));
  if (!options.lan) return;
  auto acceptor = bind_listener(runtime_.io(), options.first_port);
  if (!acceptor) return;
  boost::system::error_code ec;
  auto endpoint = acceptor->local_endpoint(ec);
  if (ec) {
    std::cerr << "读取局域网服务端口失败：" << ec.message() << std::endl;
    return;
  }
  lan::ServiceOptions lan_options;
  lan_options.events = &events_;
  lan_options.results_file = terminal_results_file;
  auto service = lan::start(runtime_.io(), std::move(*acceptor), std::move(lan_options));
  std::cout << "局域网终端服务已启动，端口 " << endpoint.port() << std::endl;
  lan_.set(std::move(service));
}

void HostApp::shutdown() {
  // The responder's thread is joined before the LAN service goes: no desk
  // is told of a service that no longer answers.
  if (auto link = interconnect_.get()) link->shutdown();
  interconnect_.set(nullptr);
  lan_.set(nullptr);
  // Queued database work (a backup asked for at close) runs on with the
  // backups and journal it was handed; they go before the bridge would.
  sql_.finish();
  runtime_.stop();
}

BlockingExecutor HostApp::blocking() {
  return [this](std::function<void()> task) { runtime_.post_blocking(std::move(task)); };
}

std::optional<std::uint16_t> HostApp::lan_port() const {
  auto s = lan_.get();
  if (!s) return std::nullopt;
  return lan::port(*s);
}

}  // namespace vl
