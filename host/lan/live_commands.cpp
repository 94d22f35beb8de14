// `lan_live_standings`: the desk publishes the last finished heat's board and
// the category ranking for the live page. Sent on change only (never with
// the 10 Hz state push) and only to spectators, whose page alone reads it.
#include "lan/live_commands.h"

#include "lan/audience.h"

namespace vl::lan {

void register_live_commands(CommandRegistry& commands, std::function<std::shared_ptr<Service>()> service) {
  commands.add(
      "lan_live_standings",
      [service](const json& args) -> json {
        auto s = service();
        std::string payload = arg::text(args, "payload");
        // Kept and written to every newcomer: a broken text would break
        // every page that joins later, so it is checked once here.
        json parsed = json::parse(payload, nullptr, false);
        if (parsed.is_discarded() || !parsed.is_object()) throw CommandError("直播成绩格式错误：payload 应为 JSON 对象");
        publish_standings(s->state(), make_text(standings_message(payload)));
        return nullptr;
      },
      RunOn::Caller);
}

}  // namespace vl::lan
