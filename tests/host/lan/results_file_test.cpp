// The reference results file: append, read and clear rules on real files.
#include "lan/results_file.h"

#include <mutex>
#include <thread>
#include <vector>

#include "lan_test_support.h"

namespace vl::lan::testing {
namespace {

// Checks a ResultsFile by comparing the bytes it leaves on disk, the records it reads back and the
// counts it returns. Each record is one line of JSON, so the expected text is a record's dump plus
// a newline. The direct tests append or write lines by hand, then read or clear them. The queued
// path goes through post and needs a flush before its effects are checked. The last test reaches
// the file through a running service and a terminal's socket message.
json record(int lane, double total) {
  return {{"clientId", 1}, {"lane", lane}, {"laps", {total}}, {"name", "T"}, {"receivedAt", 1}, {"totalMs", total}};
}

class LanResultsFile : public ::testing::Test {
 protected:
  std::filesystem::path path() const { return dir.path() / "_terminal-results.json.tmp"; }
  TempDir dir;
  // The path callback reads dir through this, so dir stays declared first: it is built before file
  // and destroyed after it.
  ResultsFile file{[this] { return path(); }};
};

TEST_F(LanResultsFile, MissingFileReadsEmptyAndClearsNothing) {
  EXPECT_EQ(file.read_last(), json::array());
  EXPECT_EQ(file.clear_lane(1), 0);
  EXPECT_FALSE(std::filesystem::exists(path()));
}

TEST_F(LanResultsFile, AppendWritesOneLinePerRecord) {
  file.append(record(1, 1000));
  file.append(record(2, 2000.5));
  EXPECT_EQ(read_file(path()), record(1, 1000).dump() + "\n" + record(2, 2000.5).dump() + "\n");
  EXPECT_EQ(file.read_last(), json::array({record(1, 1000), record(2, 2000.5)}));
}

TEST_F(LanResultsFile, ReadSkipsBrokenLinesAndKeepsTheLast200) {
  std::string text = "garbage\n\n  " + record(1, 1).dump() + "  \r\n{\"half\":\n";
  for (int i = 2; i <= 250; ++i) text += record(1, i).dump() + "\n";
  write_file(path(), text);
  // 250 lines hold a record: the padded one with spaces and a carriage return, then 2 to 250. The
  // last 200 of them are 51 to 250.
  auto all = file.read_last(200);
  ASSERT_EQ(all.size(), 200u);
  EXPECT_EQ(all.front().at("totalMs"), 51);
  EXPECT_EQ(all.back().at("totalMs"), 250);
}

TEST_F(LanResultsFile, ReadOfNonUtf8FileIsEmpty) {
  // Unlike a broken JSON line, bytes that are not UTF-8 void the whole file: even the good record
  // before them is neither read nor cleared.
  write_file(path(), record(1, 1).dump() + "\n\xFF\xFE\n");
  EXPECT_EQ(file.read_last(), json::array());
  EXPECT_EQ(file.clear_lane(1), 0);
}

TEST_F(LanResultsFile, ClearRemovesOneLaneAndKeepsEverythingElseAsItStands) {
  std::string lane1a = record(1, 10).dump(), lane1b = "  " + record(1, 11).dump();
  std::string text = lane1a + "\n" + record(3, 30).dump() + "\n{broken line\n\n   \n" + lane1b + "\n" +
                     record(3, 31).dump() + "\n" + R"({"lane":3.0,"totalMs":1})" + "\n" + R"({"lane":"3"})";
  write_file(path(), text);
  // The three removed are totals 30 and 31 and the line with lane 3.0, which counts as 3; the
  // string "3" does not. Blank lines go too but are not counted, and the last line gains its
  // newline.
  EXPECT_EQ(file.clear_lane(3), 3);
  EXPECT_EQ(read_file(path()), lane1a + "\n{broken line\n" + lane1b + "\n" + R"({"lane":"3"})" + "\n");
  EXPECT_EQ(file.clear_lane(3), 0);
  EXPECT_EQ(read_file(path()), lane1a + "\n{broken line\n" + lane1b + "\n" + R"({"lane":"3"})" + "\n");
}

TEST_F(LanResultsFile, ClearThatKeepsNothingLeavesAnEmptyFile) {
  write_file(path(), record(2, 1).dump() + "\n" + record(2, 2).dump() + "\n");
  EXPECT_EQ(file.clear_lane(2), 2);
  EXPECT_TRUE(std::filesystem::exists(path()));
  EXPECT_EQ(read_file(path()), "");
}

TEST_F(LanResultsFile, UnchangedFileIsNotRewritten) {
  // The missing final newline would show a rewrite, since rewriting adds one.
  write_file(path(), "x\r\n" + record(1, 1).dump());
  auto before = std::filesystem::last_write_time(path());
  EXPECT_EQ(file.clear_lane(4), 0);
  EXPECT_EQ(read_file(path()), "x\r\n" + record(1, 1).dump());
  EXPECT_EQ(std::filesystem::last_write_time(path()), before);
}

TEST_F(LanResultsFile, AppendsDuringClearsAreNeverLost) {
  for (int i = 0; i < 200; ++i) file.append(record(1, i));
  std::thread writer([&] {
    for (int i = 0; i < 300; ++i) file.append(record(2, i));
  });
  std::int64_t removed = 0;
  // A clear that wrote back a copy read before an append would lose that record, so the two run
  // side by side here.
  for (int i = 0; i < 50; ++i) removed += file.clear_lane(1);
  writer.join();
  // With the writer joined, this takes any lane 1 record still left, so the counts must add up to
  // the 200 appended at the start.
  removed += file.clear_lane(1);
  EXPECT_EQ(removed, 200);
  auto left = file.read_last(1000);
  EXPECT_EQ(left.size(), 300u);
}

TEST_F(LanResultsFile, WriteFailureIsOnlyLogged) {
  // The parent folder does not exist, so the write fails; append must return without throwing.
  ResultsFile broken([this] { return dir.path() / "missing-folder" / "r.tmp"; });
  ::testing::internal::CaptureStderr();
  broken.append(record(1, 1));
  auto err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("终端参考成绩写入失败（" + (dir.path() / "missing-folder" / "r.tmp").string() + "）："),
            std::string::npos)
      << err;
}

TEST_F(LanResultsFile, PostedResultsAreWrittenOffThreadBeforeTheirCallbackAndRateLimitedPerSource) {
  std::mutex m;
  std::vector<std::string> seen;  // file contents when each callback ran
  auto then = [&](const json&) {
    std::lock_guard lock(m);
    seen.push_back(read_file(path()));
  };
  auto caller = std::this_thread::get_id();
  std::thread::id writer;
  for (int i = 1; i <= ResultsFile::kBurst; ++i) EXPECT_TRUE(file.post(7, record(1, i), then)) << i;
  EXPECT_FALSE(file.post(7, record(1, 99), then)) << "over the rate of source 7";
  EXPECT_TRUE(file.post(8, record(2, 5), [&](const json& r) {
    writer = std::this_thread::get_id();
    EXPECT_EQ(r, record(2, 5));
  }));
  // The callbacks run on another thread, so writer and seen may be checked only after the flush.
  file.flush();
  EXPECT_NE(writer, caller);
  ASSERT_EQ(seen.size(), 3u);
  // Just one record is in the file here: the callback runs after its own write and before the next
  // one.
  EXPECT_EQ(seen[0], record(1, 1).dump() + "\n");
  EXPECT_EQ(file.read_last().size(), 4u);
}

TEST(LanResultsOverTheWire, ResultIsAnnouncedEvenWhenTheFileCannotBeWritten) {
  LanService lan;
  std::filesystem::create_directories(lan.results_path());  // a folder where the file should be
  auto t = connect_terminal(lan, "?lane=1");
  lan.ok("lan_authorize", {{"clientId", t.id()}, {"allow", true}});
  t.ws->read();
  t.ws->send(R"({"type":"result","totalMs":1000,"laps":[1000]})");
  EXPECT_TRUE(lan.events.wait_for("lan://result"));
  EXPECT_EQ(lan.ok("lan_read_results"), json::array());
  EXPECT_EQ(lan.ok("lan_clear_results", {{"lane", 1}}), 0);
}

}  // namespace
}  // namespace vl::lan::testing
