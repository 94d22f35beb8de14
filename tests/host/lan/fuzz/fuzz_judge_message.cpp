// Feeds arbitrary frames to the judge message handler as one of three
// judges: one that has not said hello, one holding lanes 1 ("host") and 2
// ("delegate"), one without lanes. The first byte picks the sender. Judges
// are admitted, so hellos run the whole admission; every text queued to a
// judge must be a JSON object.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/json.h"
#include "lan/judge_session.h"
#include "lan/shared_state.h"

namespace {

struct World {
  vl::lan::SharedState state{nullptr, [] { return std::filesystem::path("/dev/null"); }};
  std::vector<std::shared_ptr<vl::lan::Outbox>> outboxes;
  std::vector<vl::lan::SessionId> ids;

  World() {
    state.locked([](vl::lan::Registry& reg) { reg.judges.enabled = true; });
    auto add = [&](bool ready, std::vector<std::uint64_t> lanes, std::map<std::uint64_t, std::string> timing) {
      vl::lan::SessionRecord r;
      r.name = "fuzz";
      r.judge = true;
      r.outbox = std::make_shared<vl::lan::Outbox>(1u << 20);
      r.judge_fields.client_key = "k";
      r.judge_fields.ready = ready;
      r.judge_fields.cap = ready ? 4 : 0;
      r.judge_fields.granted_lanes = std::move(lanes);
      r.judge_fields.lane_timing = std::move(timing);
      outboxes.push_back(r.outbox);
      ids.push_back(state.add(std::move(r)));
    };
    add(false, {}, {});
    add(true, {1, 2}, {{2, "delegate"}});
    add(true, {}, {});
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World world;
  if (size == 0) return 0;
  auto who = world.ids[data[0] % world.ids.size()];
  std::string_view frame(reinterpret_cast<const char*>(data + 1), size - 1);
  vl::lan::handle_judge_text(world.state, who, frame);
  // An admitted hello makes the pending judge ready; put it back for the next input.
  world.state.locked([&](vl::lan::Registry& reg) {
    if (auto* r = reg.find(world.ids[0])) {
      r->judge_fields = vl::lan::JudgeFields{"k", "", false};
      // A refusal was the last text of that queue.
      if (world.outboxes[0]->finished()) r->outbox = world.outboxes[0] = std::make_shared<vl::lan::Outbox>(1u << 20);
    }
  });
  for (auto& o : world.outboxes)
    while (auto text = o->pop()) {
      auto parsed = vl::json::parse(*text, nullptr, false);
      if (!parsed.is_object()) __builtin_trap();
    }
  return 0;
}
