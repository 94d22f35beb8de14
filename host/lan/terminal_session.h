#pragma once
// Phone terminals and PC terminals: registration, the welcome, request
// rights, reference results, and the end of a session.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "lan/clock_sync.h"
#include "lan/session_base.h"
#include "lan/shared_state.h"

namespace vl::lan {

inline constexpr const char* kDeniedNotMaster = "只有主控终端可以发车、记圈或重置赛道";
inline constexpr const char* kDeniedResult = "主机只记录已授权终端回传的成绩，授权后会自动补发";
// A terminal that sends results faster than ResultsFile allows.
inline constexpr const char* kDeniedResultRate = "参考成绩回传过于频繁，本条未记录";
inline constexpr const char* kDeniedResetUndo = "重置 / 撤销赛道只能由比赛主机操作";

// Handles one text frame of terminal session `id`: requests become
// "lan://press", reference results are stored and announced, refusals are
// answered with "denied", "sync" is answered on the host clock. Frames that
// are not understood are ignored. `clock` is the session's own.
void handle_terminal_text(SharedState& state, SessionId id, std::string_view frame, PageClock& clock);

class TerminalHandler final : public SessionBase {
 public:
  TerminalHandler(std::shared_ptr<SharedState> state, std::uint64_t lane, std::string name, bool pc_terminal,
                  std::uint64_t place = 0);
  std::vector<std::string> open(std::shared_ptr<Outbox> outbox) override;
  void opened() override;
  void text(std::string_view frame) override;

 private:
  void left(const std::optional<SessionRecord>& record) override;

  std::uint64_t lane_;
  std::string name_;
  bool pc_terminal_;
  std::uint64_t place_;
  bool announced_ = false;
  PageClock clock_;
};

}  // namespace vl::lan
