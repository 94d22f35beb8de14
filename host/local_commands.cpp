// The commands that serve the desk itself. Each resolves its folders afresh
// and runs on a worker thread, as all of them touch files, sysfs or processes.
#include "local_commands.h"

#include <filesystem>
#include <iostream>

#include "data_folder.h"
#include "file_takeover.h"
#include "identity.h"
#include "local_files.h"
#include "platform/platform.h"

namespace vl {

void register_local_commands(CommandRegistry& commands) {
  commands.add("get_app_dir", [](const json&) -> json { return data_folder().string(); }, RunOn::Worker);

  commands.add(
      "prepare_database_path",
      [](const json&) -> json {
        auto path = prepare_database_in(data_folder(), legacy_candidates("vantlap.db"), bridge_database_file());
        // The UI puts this after "sqlite:", which wants "/" between folders.
        return path.generic_string();
      },
      RunOn::Worker);

  commands.add(
      "read_local_config",
      [](const json&) -> json {
        auto content = read_config_at(data_file("vantlap.config.json"));
        return content ? json(*content) : json(nullptr);
      },
      RunOn::Worker);

  commands.add(
      "write_local_config",
      [](const json& args) -> json {
        std::string content = arg::text(args, "content");
        write_config_at(data_file("vantlap.config.json"), content);
        return nullptr;
      },
      RunOn::Worker);

  commands.add(
      "write_text_file",
      [](const json& args) -> json {
        std::string dir = arg::text(args, "dir");
        std::string name = arg::text(args, "fileName");
        std::string content = arg::text(args, "content");
        return write_text_file_in(dir, name, content).string();
      },
      RunOn::Worker);

  commands.add(
      "open_site_url",
      [](const json& args) -> json {
        open_site_url_with(arg::text(args, "url"), platform::open_url);
        return nullptr;
      },
      RunOn::Worker);

  commands.add(
      "rt_local_ip",
      [](const json&) -> json {
        auto list = platform::adapters();
        if (!list) return nullptr;
        auto ip = local_ip(*list);
        return ip ? json(*ip) : json(nullptr);
      },
      RunOn::Worker);

  commands.add(
      "data_folder_space",
      [](const json&) -> json {
        auto folder = data_folder();
        std::error_code ec;
        auto space = std::filesystem::space(folder, ec);
        if (ec) throw CommandError("读取磁盘空间失败（" + folder.string() + "）：" + ec.message());
        return json{{"freeBytes", space.available}, {"path", folder.string()}};
      },
      RunOn::Worker);

  // A problem the desk shows the operator also goes to the standard error
  // stream, where whoever runs the desk from a terminal or a service log looks.
  commands.add(
      "log_problem",
      [](const json& args) -> json {
        std::string line = arg::text(args, "text").substr(0, 2000);
        for (char& c : line)
          if (c == '\n' || c == '\r') c = ' ';
        std::cerr << line << std::endl;
        return nullptr;
      },
      RunOn::Worker);

  commands.add(
      "rt_client_identity",
      [](const json&) -> json {
        auto file = data_folder() / "client.id";
        std::string id = client_id_at(file, [] {
          auto list = platform::adapters();
          return identity_from(list ? *list : std::vector<platform::Adapter>{}, platform::system_volume_serial());
        });
        return json{{"clientId", id},
                    {"deviceName", device_name(platform::computer_name(), platform::user_name())},
                    {"deviceType", "Vantlap"}};
      },
      RunOn::Worker);
}

}  // namespace vl
