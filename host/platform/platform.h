#pragma once
// The operating-system facilities the host relies on, behind one interface so
// that another backend (Windows) can sit beside the Linux one without callers
// changing. Every function answers plainly or with std::nullopt / an error
// text; none throws.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl::platform {

// Interface types as the adapter-address list reports them.
inline constexpr int kIfTypeEthernet = 6;
inline constexpr int kIfTypeWireless = 71;
inline constexpr int kIfTypeOther = 1;

struct Adapter {
  std::string name;         // friendly name ("eth0", "Wi-Fi")
  std::string description;  // driver / product text
  int if_type = kIfTypeOther;
  bool up = false;                         // operational state is up
  std::vector<std::uint8_t> hardware;      // hardware address bytes (empty if none)
  std::vector<std::string> ipv4;           // unicast IPv4 addresses, dotted, system order
};

// Result of starting a process: empty on success, else the system's error.
using StartError = std::optional<std::string>;
// Result of a file operation: empty on success, else the system's error.
using IoError = std::optional<std::string>;

// Environment variable; nullopt when unset (an empty value counts as set).
std::optional<std::string> env(const char* name);

// The per-user local application data folder ("LOCALAPPDATA" when set, else
// the desktop's user data folder). nullopt when none can be worked out.
std::optional<std::filesystem::path> local_app_data();
// What to name in the error text when local_app_data() is missing.
std::string local_app_data_missing_text();

// The per-user roaming application-data folder (where the SQL bridge keeps
// bare database names, joined with the application identifier).
std::optional<std::filesystem::path> roaming_app_data();

// Folder that holds the running program file.
std::optional<std::filesystem::path> program_folder();

// Computer name and user name, environment first, then the system.
std::optional<std::string> computer_name();
std::optional<std::string> user_name();

// All network adapters in system order; nullopt when the list cannot be read.
std::optional<std::vector<Adapter>> adapters();

// Serial number of the system volume, stable per machine; nullopt on failure.
std::optional<std::uint32_t> system_volume_serial();

// Hand a URL to the desktop's default handler without a console; no waiting.
StartError open_url(const std::string& url);

// Outcome of a program run to its end: the start error, or how it ended.
struct RunOutcome {
  std::optional<std::string> start_error;  // could not be started (the system's text)
  int exit_code = 0;                        // its exit status; -1 when stopped here or by a signal
  bool stopped = false;                     // ended by us: over its time limit or cancelled
};

// Run a program looked up in PATH without a shell, `input` on its standard
// input (output goes nowhere), and wait until it ends. A run longer than
// `limit`, or one still going when `*cancel` turns true, is ended (this
// child only, by its process id).
RunOutcome run_program(const std::string& name, const std::vector<std::string>& args, std::string_view input,
                       std::chrono::milliseconds limit, const std::atomic<bool>* cancel = nullptr);

// Show a folder in the desktop's file manager; no waiting.
StartError open_folder(const std::filesystem::path& folder);

// Start a program with arguments, detached; no waiting.
StartError start_process(const std::filesystem::path& program, const std::vector<std::string>& args);
// The same for a program looked up in PATH.
StartError start_program(const std::string& name, const std::vector<std::string>& args);

// File name of a downloaded update installer for `version`; the version's
// separators and characters no file name may hold become "_", so the name
// always stays inside the folder it is joined to.
std::string installer_file_name(const std::string& version);
// Hand a downloaded installer to the system's installer, detached.
StartError start_installer(const std::filesystem::path& installer);

// Replace `target` with `content` in one step: the bytes go to a temporary
// file in the same folder, are flushed to disk and the file is then renamed
// over the target, so a reader sees the old file or the new one, never a part.
IoError replace_file(const std::filesystem::path& target, std::string_view content);

// Removes the temporaries replace_file() leaves beside `target` when the
// process is killed mid-write, if they are older than `age` (a younger one
// may belong to a write in progress). Answers how many were removed.
std::size_t remove_replace_leftovers(const std::filesystem::path& target, std::chrono::seconds age);

// Appends `content` to `target` (created when missing) in one write and,
// with `sync`, waits until the bytes are on the disk (data sync). A newly
// created file's folder entry is made durable too.
IoError append_file(const std::filesystem::path& target, std::string_view content, bool sync);
// Waits until what was written to `target` is on the disk (data sync), and
// its folder entry too; nothing to do when it does not exist.
IoError sync_file(const std::filesystem::path& target);

// The number of files (descriptors) the process may have open, and the same
// after raising it as far as the system allows (the desk serves many LAN
// connections and must still open its own files). nullopt when unknown.
std::optional<std::uint64_t> open_file_limit();
std::optional<std::uint64_t> raise_open_file_limit();

// Makes the texts of the libraries this process uses (GTK's file and folder
// choosers and their buttons) speak `language` ("zh_CN") whatever the
// system's language is; a system without a UTF-8 character set gets
// C.UTF-8's. Call after the toolkit set up its locale.
void use_message_language(const std::string& language);

// The text the system gives for an errno-style error code.
std::string error_text(int code);

}  // namespace vl::platform
