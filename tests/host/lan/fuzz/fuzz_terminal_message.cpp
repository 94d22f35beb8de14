// Feeds arbitrary frames to the terminal message handler as one of four
// kinds of terminal: master phone, authorized phone, plain phone, PC
// terminal with two lanes. The first byte picks the sender.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "lan/shared_state.h"
#include "lan/terminal_session.h"

namespace {

struct World {
  vl::lan::SharedState state{nullptr, [] { return std::filesystem::path("/dev/null"); }};
  std::vector<std::shared_ptr<vl::lan::Outbox>> outboxes;
  std::vector<vl::lan::SessionId> ids;

  World() {
    auto add = [&](std::uint64_t lane, bool authorized, bool master, bool pc, std::vector<std::uint64_t> lanes) {
      vl::lan::SessionRecord r;
      r.name = "fuzz";
      r.lane = lane;
      r.authorized = authorized;
      r.master = master;
      r.pc_terminal = pc;
      r.controlled_lanes = std::move(lanes);
      r.outbox = std::make_shared<vl::lan::Outbox>();
      outboxes.push_back(r.outbox);
      ids.push_back(state.add(std::move(r)));
    };
    add(1, true, true, false, {});
    add(2, true, false, false, {});
    add(3, false, false, false, {});
    add(1, false, false, true, {2, 3});
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World world;
  if (size == 0) return 0;
  auto who = world.ids[data[0] % world.ids.size()];
  std::string_view frame(reinterpret_cast<const char*>(data + 1), size - 1);
  static vl::lan::PageClock clock;
  vl::lan::handle_terminal_text(world.state, who, frame, clock);
  for (auto& o : world.outboxes)
    while (auto text = o->pop()) {
      if (text->empty() || (*text)[0] != '{') __builtin_trap();
    }
  return 0;
}
