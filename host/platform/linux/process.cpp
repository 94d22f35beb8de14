// Starting helper programs detached from the desk: no shell, no inherited
// descriptors, no console output, and no zombie left behind.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "platform/platform.h"

extern char** environ;

namespace vl::platform {
namespace {

class SpawnSetup {
 public:
  SpawnSetup() {
    ok_ = posix_spawn_file_actions_init(&actions_) == 0;
    ok_ = posix_spawnattr_init(&attr_) == 0 && ok_;
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // 0 or the errno of the first step that failed. `input` (when not -1)
  // becomes the child's standard input.
  int prepare(int input = -1) {
    if (!ok_) return ENOMEM;
    int rc = 0;
    // Standard streams go nowhere; every other descriptor of the desk (LAN
    // listener, database, sockets) stays with the desk.
    for (int fd = 0; fd <= 2 && rc == 0; ++fd)
      rc = fd == 0 && input >= 0
               ? posix_spawn_file_actions_adddup2(&actions_, input, 0)
               : posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
    // Own session, so the desk's terminal signals do not reach it; default
    // signal handling and an empty mask whatever the desk set for itself.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGHUP);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&attr_, &none);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr_, &defaults);
    if (rc == 0)
      rc = posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    return rc;
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attr_{};
  bool ok_ = false;
};

// `search` looks the program up in PATH (used for the desktop's URL opener).
StartError spawn_detached(const std::string& program, const std::vector<std::string>& args, bool search) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  SpawnSetup setup;
  if (int rc = setup.prepare()) return error_text(rc);
  pid_t pid = 0;
  int rc = search ? posix_spawnp(&pid, program.c_str(), setup.actions(), setup.attr(), argv.data(), environ)
                  : posix_spawn(&pid, program.c_str(), setup.actions(), setup.attr(), argv.data(), environ);
  if (rc != 0) return error_text(rc);
  // Reap exactly this child whenever it ends; waiting on its own pid leaves
  // every other child (and any SIGCHLD handling elsewhere) alone.
  try {
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child still runs; at worst it stays a zombie
    // until the desk ends.
  }
  return std::nullopt;
}

// Writes all of `input` to `fd`; a reader that went away early is no error
// of ours (its exit status tells). SIGPIPE is held back for this thread only.
void write_all(int fd, std::string_view input) {
  sigset_t pipe_signal, before;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
  bool broken = false;
  while (!input.empty()) {
    ssize_t n = ::write(fd, input.data(), input.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      broken = errno == EPIPE;
      break;
    }
    input.remove_prefix(static_cast<std::size_t>(n));
  }
  if (broken) {
    timespec none{0, 0};
    sigtimedwait(&pipe_signal, nullptr, &none);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace

RunOutcome run_program(const std::string& name, const std::vector<std::string>& args, std::string_view input,
                       std::chrono::milliseconds limit, const std::atomic<bool>* cancel) {
  RunOutcome out;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    out.start_error = error_text(errno);
    return out;
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(name.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  SpawnSetup setup;
  pid_t pid = 0;
  int rc = setup.prepare(pipe_fds[0]);
  if (rc == 0) rc = posix_spawnp(&pid, name.c_str(), setup.actions(), setup.attr(), argv.data(), environ);
  ::close(pipe_fds[0]);
  if (rc != 0) {
    ::close(pipe_fds[1]);
    out.start_error = error_text(rc);
    return out;
  }
  write_all(pipe_fds[1], input);
  ::close(pipe_fds[1]);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return out.exit_code = -1, out;
    if (std::chrono::steady_clock::now() >= deadline || (cancel && cancel->load())) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      out.stopped = true;
      out.exit_code = -1;
      return out;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  out.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

StartError open_url(const std::string& url) { return spawn_detached("xdg-open", {url}, true); }

StartError open_folder(const std::filesystem::path& folder) {
  return spawn_detached("xdg-open", {folder.string()}, true);
}

StartError start_process(const std::filesystem::path& program, const std::vector<std::string>& args) {
  return spawn_detached(program.string(), args, false);
}

StartError start_program(const std::string& name, const std::vector<std::string>& args) {
  return spawn_detached(name, args, true);
}

}  // namespace vl::platform
