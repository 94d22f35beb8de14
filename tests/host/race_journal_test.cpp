// The race journal on real files: appends from many threads land whole and in
// the order they were handed in, a torn last line is left out, archive and
// clear act on the file, and failures answer texts.
#include "race_journal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "core/command_registry.h"
#include "temp_folder.h"

namespace vl {
namespace {

// Binary mode keeps line feeds and control bytes as they are on disk, so contents compare byte for
// byte. A file that cannot be opened reads as an empty string.
std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs one journal call and waits for its answer.
template <class Call>
Answer wait_for(Call&& call) {
  // The promise lives on this stack frame and the callback holds a reference to it, so get() must
  // block until the answer is in. The call has to answer exactly once: a second answer would throw
  // from set_value, and none at all would hang the test.
  std::promise<Answer> done;
  call([&](Answer a) { done.set_value(std::move(a)); });
  return done.get_future().get();
}

struct Journal : ::testing::Test {
  test::TempFolder dir;
  // Declared after dir because members are destroyed in reverse order: the journal goes first, and
  // the folder its lambda reads is still there until then.
  RaceJournal journal{[this] { return dir.path(); }};
  std::filesystem::path file() const { return dir / RaceJournal::kFileName; }
};

TEST_F(Journal, AppendsKeepTheOrderTheyWereHandedIn) {
  // Handed in from one thread (as the window's thread does), answered on the writer.
  std::vector<std::future<Answer>> answers;
  // Sized in full before the first append. The callbacks index into this vector from the writer
  // while the loop still runs, so it must not grow and move its elements.
  std::vector<std::promise<Answer>> promises(500);
  for (int i = 0; i < 500; ++i) {
    answers.push_back(promises[i].get_future());
    journal.append(json{{"n", i}}.dump(), [&promises, i](Answer a) { promises[i].set_value(std::move(a)); });
  }
  for (auto& a : answers) EXPECT_TRUE(a.get().ok);
  auto read = wait_for([&](Reply r) { journal.read(std::move(r)); });
  ASSERT_TRUE(read.ok) << read.error;
  const auto& entries = read.value["entries"];
  ASSERT_EQ(entries.size(), 500u);
  // The order is proved by the file's contents, entry i holding n = i; the answers alone would
  // show just that the appends succeeded.
  for (int i = 0; i < 500; ++i) EXPECT_EQ(entries[i]["n"], i);
  EXPECT_EQ(read.value["skipped"], 0);
}

TEST_F(Journal, ReadSeesEveryAppendHandedInBeforeIt) {
  std::atomic<int> acked{0};
  // The answers are not waited for, so the read is handed in while appends may still be queued. It
  // has to take its turn behind them.
  for (int i = 0; i < 50; ++i) journal.append(json{{"n", i}}.dump(), [&](Answer) { ++acked; });
  auto read = wait_for([&](Reply r) { journal.read(std::move(r)); });
  EXPECT_EQ(read.value["entries"].size(), 50u);
  // Checked without a further wait: the 50 append answers must have been delivered before the
  // read's own answer.
  EXPECT_EQ(acked.load(), 50);
}

TEST(JournalParse, LeavesOutTornAndDamagedLines) {
  // parse works on text alone, so these cases need no folder or writer. In the third one, two
  // closed lines become entries and the piece after the last line feed counts as one skipped.
  struct Case {
    const char* text;
    std::size_t entries;
    std::size_t skipped;
  } cases[] = {
      {"", 0, 0},
      {"{\"a\":1}\n{\"a\":2}\n", 2, 0},
      {"{\"a\":1}\n{\"a\":2}\n{\"a\":", 2, 1},          // power cut mid-line
      {"{\"a\":1}\n{\"a\":2}\n{\"a\":3}", 2, 1},        // whole object, no line feed: still torn
      {"{\"a\":1}\n\n  \n{\"a\":2}\n", 2, 0},           // blank lines are nothing
      {"{\"a\":1}\ngarbage\n{\"a\":3}\n", 2, 1},        // a damaged line costs only itself
      {"[1,2]\n{\"a\":2}\n", 1, 1},                     // not an object
      {"\xff\xfe{\n", 0, 1},
  };
  for (const auto& c : cases) {
    // Must not throw on bad input: the last case is not valid UTF-8 and still has to come back as
    // one skipped line.
    json v = RaceJournal::parse(c.text);
    EXPECT_EQ(v["entries"].size(), c.entries) << c.text;
    EXPECT_EQ(v["skipped"], c.skipped) << c.text;
  }
}

TEST_F(Journal, TornLastLineOnDiskIsIgnoredAndTheNextAppendStillCounts) {
  { std::ofstream(file(), std::ios::binary) << "{\"n\":0}\n{\"n\":1}\n{\"n\":"; }
  auto read = wait_for([&](Reply r) { journal.read(std::move(r)); });
  ASSERT_TRUE(read.ok);
  EXPECT_EQ(read.value["entries"].size(), 2u);
  EXPECT_EQ(read.value["skipped"], 1);

  // The race goes on: the next line must not glue onto the torn tail, and
  // the file as found is kept aside.
  wait_for([&](Reply r) { journal.append("{\"n\":2}", std::move(r)); });
  // Written straight behind the torn tail, the new line would have made {"n":{"n":2}, which does
  // not parse, and the new entry would be lost with the old piece.
  EXPECT_EQ(read_text(file()), "{\"n\":0}\n{\"n\":1}\n{\"n\":2}\n");
  int damaged = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    if (e.path().filename().string().find("-damaged") != std::string::npos) {
      ++damaged;
      EXPECT_EQ(read_text(e.path()), "{\"n\":0}\n{\"n\":1}\n{\"n\":");
    }
  // One copy, although both the read and the append met the journal after it was torn.
  EXPECT_EQ(damaged, 1);
}

TEST_F(Journal, ADamagedLineInTheMiddleCostsOnlyItselfAndIsKeptAside) {
  // The \x01 escape ends at the g, which is no hex digit, so the line holds one control byte
  // followed by the word garbage.
  const std::string damaged = "{\"n\":0}\n{\"n\":1}\n{\"n\":2,\"x\"\x01garbage\n{\"n\":3}\n{\"n\":4}\n";
  { std::ofstream(file(), std::ios::binary) << damaged; }
  auto read = wait_for([&](Reply r) { journal.read(std::move(r)); });
  ASSERT_TRUE(read.ok) << read.error;
  std::vector<int> got;
  for (const auto& e : read.value["entries"]) got.push_back(e["n"].get<int>());
  EXPECT_EQ(got, (std::vector<int>{0, 1, 3, 4}));
  EXPECT_EQ(read.value["skipped"], 1);
  // A read that had to repair the file still reports that the next append can land.
  EXPECT_FALSE(read.value.contains("unwritable"));
  // No append has run in this test, so it is the read that rewrote the file with the four good
  // lines.
  EXPECT_EQ(read_text(file()), "{\"n\":0}\n{\"n\":1}\n{\"n\":3}\n{\"n\":4}\n");
  int kept = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    if (e.path().filename().string().find("-damaged") != std::string::npos) {
      ++kept;
      EXPECT_EQ(read_text(e.path()), damaged);
    }
  EXPECT_EQ(kept, 1);
}

TEST_F(Journal, ReadSaysWhenTheNextAppendCannotLand) {
  // Fine: no journal yet (the probe leaves nothing behind), and a journal.
  auto none = wait_for([&](Reply r) { journal.read(std::move(r)); });
  ASSERT_TRUE(none.ok) << none.error;
  EXPECT_FALSE(none.value.contains("unwritable"));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  wait_for([&](Reply r) { journal.append("{\"n\":1}", std::move(r)); });
  EXPECT_FALSE(wait_for([&](Reply r) { journal.read(std::move(r)); }).value.contains("unwritable"));

  // A folder in the journal's place: read answers, and says why nothing can be written.
  std::filesystem::remove(file());
  std::filesystem::create_directory(file());
  auto blocked = wait_for([&](Reply r) { journal.read(std::move(r)); });
  // Being unable to write does not fail the read: ok stays true and the reason travels in a field
  // of its own.
  ASSERT_TRUE(blocked.ok) << blocked.error;
  EXPECT_EQ(blocked.value["entries"].size(), 0u);
  EXPECT_EQ(blocked.value["unwritable"], "写入比赛记录失败（" + file().string() + "）：该位置已被同名文件夹占用");
}

TEST_F(Journal, RefusesLinesThatAreNotOneObject) {
  // In turn: empty, two objects split by a line feed, no JSON, an array, and an object too long.
  // The last has kMaxLine x's plus 8 characters around them, so it is over the limit by 8.
  for (std::string bad : {std::string(""), std::string("{\"a\":1}\n{\"b\":2}"), std::string("not json"),
                          std::string("[1]"), "{\"a\":\"" + std::string(RaceJournal::kMaxLine, 'x') + "\"}"}) {
    auto a = wait_for([&](Reply r) { journal.append(bad, std::move(r)); });
    EXPECT_FALSE(a.ok) << bad.substr(0, 40);
    EXPECT_NE(a.error.find("比赛记录行无效"), std::string::npos) << a.error;
  }
  // Refusal comes before the file is touched, so five bad lines leave no empty journal behind.
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(Journal, ArchiveRenamesWithATimeStampAndClearRemoves) {
  auto none = wait_for([&](Reply r) { journal.archive(std::move(r)); });
  ASSERT_TRUE(none.ok);
  // With no journal to archive the call succeeds with null in place of a path.
  EXPECT_TRUE(none.value.is_null());

  std::vector<std::string> archived;
  for (int round = 0; round < 2; ++round) {  // two in the same second get distinct names
    wait_for([&](Reply r) { journal.append(json{{"round", round}}.dump(), std::move(r)); });
    auto a = wait_for([&](Reply r) { journal.archive(std::move(r)); });
    ASSERT_TRUE(a.ok) << a.error;
    archived.push_back(a.value.get<std::string>());
    // Archiving moves the journal away, so the second round starts a new file and its archive
    // holds just its own line.
    EXPECT_FALSE(std::filesystem::exists(file()));
  }
  ASSERT_NE(archived[0], archived[1]);
  for (int round = 0; round < 2; ++round) {
    auto name = std::filesystem::path(archived[round]).filename().string();
    // Checks no more than the first digit of the stamp, as the rest depends on the clock.
    EXPECT_TRUE(name.starts_with("race-journal-2")) << name;
    std::string want = json{{"round", round}}.dump() + "\n";
    EXPECT_EQ(read_text(archived[round]), want);
  }

  wait_for([&](Reply r) { journal.append("{\"n\":1}", std::move(r)); });
  EXPECT_TRUE(wait_for([&](Reply r) { journal.clear(std::move(r)); }).ok);
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_TRUE(wait_for([&](Reply r) { journal.clear(std::move(r)); }).ok);  // nothing to clear is fine
  auto read = wait_for([&](Reply r) { journal.read(std::move(r)); });
  EXPECT_EQ(read.value["entries"].size(), 0u);
}

TEST(JournalFailures, AnswerTextsAndKeepTheWriterGoing) {
  test::TempFolder dir;
  // The folder function reads this by reference and is asked again for later calls, so flipping it
  // repairs the same journal. It is a plain bool and changes only after the outstanding call has
  // been answered, because the function may run on the writer's thread.
  bool broken = true;
  RaceJournal journal([&] {
    if (broken) throw CommandError("数据目录不可用：测试");
    return dir.path();
  });
  auto a = wait_for([&](Reply r) { journal.append("{\"n\":1}", std::move(r)); });
  EXPECT_FALSE(a.ok);
  // The text of the thrown CommandError reaches the caller unchanged, with no prefix added.
  EXPECT_EQ(a.error, "数据目录不可用：测试");
  auto read = wait_for([&](Reply r) { journal.read(std::move(r)); });
  EXPECT_FALSE(read.ok);

  // A folder that cannot take the file: the text names the path.
  broken = false;
  // A folder under the journal's own name makes the write fail even for a user with full rights.
  std::filesystem::create_directory(dir / RaceJournal::kFileName);
  a = wait_for([&](Reply r) { journal.append("{\"n\":1}", std::move(r)); });
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.error.find("写入比赛记录失败（"), std::string::npos) << a.error;
}

TEST(JournalCommands, RunThroughTheRegistryInOrder) {
  test::TempFolder dir;
  // Declared before the registry, so it outlives the commands registered on it.
  RaceJournal journal([&] { return dir.path(); });
  CommandRegistry commands;
  register_journal_commands(commands, journal);
  std::mutex m;
  std::vector<bool> oks;
  for (int i = 0; i < 20; ++i)
    commands.dispatch("race_journal_append", json{{"line", json{{"n", i}}.dump()}}, [&](Answer a) {
      // Answers may arrive on another thread, and vector<bool> packs its elements into shared
      // bits, so the push needs the lock.
      std::lock_guard lock(m);
      oks.push_back(a.ok);
    }, nullptr);
  std::promise<Answer> read;
  commands.dispatch("race_journal_read", json::object(), [&](Answer a) { read.set_value(std::move(a)); }, nullptr);
  auto answer = read.get_future().get();
  ASSERT_TRUE(answer.ok);
  ASSERT_EQ(answer.value["entries"].size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(answer.value["entries"][i]["n"], i);
  {
    std::lock_guard lock(m);
    // The read was dispatched last and has been answered, so the 20 append answers are in by now.
    EXPECT_EQ(oks, std::vector<bool>(20, true));
  }
  std::promise<Answer> missing;
  commands.dispatch("race_journal_append", json::object(), [&](Answer a) { missing.set_value(std::move(a)); }, nullptr);
  // A missing line argument must still produce an answer, a failed one; otherwise get() would
  // block for good.
  EXPECT_FALSE(missing.get_future().get().ok);
}

}  // namespace
}  // namespace vl
