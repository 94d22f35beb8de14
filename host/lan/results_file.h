#pragma once
// The reference results file: JSON Lines of result records. Every access
// holds one lock, so a result appended while a lane is being cleared is never
// lost by the rewrite. The file is opened per use and never held open.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>

#include "core/json.h"

namespace vl::lan {

class ResultsFile {
 public:
  explicit ResultsFile(std::function<std::filesystem::path()> locate);

  std::filesystem::path path() const;
  // Appends one record and a line feed; a failure is written to stderr.
  void append(const json& record);
  // The last `keep` records that parse, in file order; [] when unreadable.
  json read_last(std::size_t keep = 200);
  // Removes the records of `lane`; answers how many were removed.
  std::int64_t clear_lane(std::int64_t lane);

 private:
  std::function<std::filesystem::path()> locate_;
  std::mutex mutex_;
};

}  // namespace vl::lan
