#pragma once
// File work behind the configuration and export commands, on explicit paths.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vl {

// Whole content of the configuration file, nullopt when it does not exist.
// Throws CommandError "读取配置文件失败：…" on any other failure, invalid
// UTF-8 included.
std::optional<std::string> read_config_at(const std::filesystem::path& file);

// Replaces the configuration file with `content`, byte for byte, in one step.
// Throws CommandError "写入配置文件失败：…".
void write_config_at(const std::filesystem::path& file, const std::string& content);

// Writes `content` as `fileName` in the existing folder `dir` and answers the
// written path. The name must stay inside `dir`: no separator, not "." or "..".
// The file is written aside and renamed over the name, so readers never see
// a part; a name taken by anything but an ordinary file is refused.
std::filesystem::path write_text_file_in(const std::string& dir, const std::string& file_name,
                                         const std::string& content);

// Trims `url`, refuses anything but http:// and https:// and hands the rest to
// `launch` (which answers the system's error on failure).
using UrlLauncher = std::function<std::optional<std::string>(const std::string& url)>;
void open_site_url_with(const std::string& url, const UrlLauncher& launch);

}  // namespace vl
