// Configuration, export and link commands on real files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "core/command_registry.h"
#include "local_commands.h"
#include "local_files.h"
#include "temp_folder.h"

namespace vl {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::ScopedEnv;
using test::TempFolder;
using test::write_file;

// Runs `f` and turns a thrown CommandError into its text, so a test can compare messages directly.
// Other exception types pass through and fail the test. The fallback text makes a missing throw
// show up as a mismatch.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const CommandError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(WriteTextFile, WritesReplacesAndAnswersThePath) {
  TempFolder dir;
  // The content starts with a UTF-8 byte order mark and ends in a line feed; both must reach the
  // disk unchanged.
  fs::path target = write_text_file_in(dir.path().string(), "成绩.csv", "\xEF\xBB\xBFlane,time\n1,1:05.042\n");
  EXPECT_EQ(target, dir / "成绩.csv");
  EXPECT_EQ(read_file(target), "\xEF\xBB\xBFlane,time\n1,1:05.042\n");
  // The same name again replaces the file without asking, also with less content.
  write_text_file_in(dir.path().string(), "成绩.csv", "x");
  EXPECT_EQ(read_file(target), "x");
}

TEST(WriteTextFile, MissingFolderIsNamedAsGiven) {
  TempFolder root;
  // The trailing slash matters: the message must repeat the folder text as passed in, not a tidied
  // form of the path.
  std::string gone = (root / "picked").string() + "/";
  fs::create_directories(gone);
  fs::remove_all(gone);  // removed after it was picked
  EXPECT_EQ(error_of([&] { write_text_file_in(gone, "a.csv", "x"); }), "导出目录不存在：" + gone);
  // A regular file in the folder's place gets the same message as a folder that is gone.
  write_file(root / "file", "");
  EXPECT_EQ(error_of([&] { write_text_file_in((root / "file").string(), "a.csv", "x"); }),
            "导出目录不存在：" + (root / "file").string());
}

TEST(WriteTextFile, NamesThatLeaveTheFolderAreRefused) {
  TempFolder root;
  fs::create_directories(root / "export");
  const std::string dir = (root / "export").string();
  // The last name needs its explicit length of 7, since a plain literal would end at the NUL and
  // become just "a". Its expected message therefore ends in "a"; for names without a NUL, find
  // gives npos and substr keeps the whole name.
  for (const std::string& name : std::vector<std::string>{"../escape.csv", "sub/a.csv", "..\\escape.csv", "/etc/x.csv", ".", "..", "",
                           std::string("a\0b.csv", 7)}) {
    std::string error = error_of([&] { write_text_file_in(dir, name, "x"); });
    // The text stops at an embedded NUL, so compare up to it.
    EXPECT_EQ(error, "文件名无效：" + name.substr(0, name.find('\0'))) << name;
  }
  // Two places are checked because "../escape.csv" would land in the root, while a backslash is an
  // ordinary character on POSIX and "..\escape.csv" would become a file inside the export folder.
  EXPECT_FALSE(fs::exists(root / "escape.csv"));
  EXPECT_TRUE(fs::is_empty(root / "export"));
}

TEST(WriteTextFile, WriteFailureNamesTheTarget) {
  TempFolder dir;
  fs::create_directories(dir / "taken.csv");  // a folder where the file should go
  EXPECT_THAT(error_of([&] { write_text_file_in(dir.path().string(), "taken.csv", "x"); }),
              testing::StartsWith("写入文件失败（" + (dir / "taken.csv").string() + "）："));
}

// A name taken by a link or a FIFO is refused without touching what it
// leads to and without blocking; nothing is left behind in the folder.
TEST(WriteTextFile, NamesTakenByLinksOrFifosAreRefused) {
  TempFolder root;
  fs::create_directories(root / "export");
  write_file(root / "outside.txt", "keep");
  const fs::path dir = root / "export";
  fs::create_symlink(root / "outside.txt", dir / "link.csv");
  // exists() follows links and answers false for this one, so such a check alone would take the
  // name as free, and writing through the link would create missing.txt.
  fs::create_symlink(root / "missing.txt", dir / "dangling.csv");
  // Opening a FIFO for writing normally waits for a reader. There is none here, so a plain open
  // would hang the test.
  ASSERT_EQ(::mkfifo((dir / "pipe.csv").c_str(), 0600), 0);
  for (const char* name : {"link.csv", "dangling.csv", "pipe.csv"}) {
    EXPECT_EQ(error_of([&] { write_text_file_in(dir.string(), name, "x"); }),
              "写入文件失败（" + (dir / name).string() + "）：目标已存在且不是普通文件")
        << name;
  }
  EXPECT_EQ(read_file(root / "outside.txt"), "keep");
  EXPECT_FALSE(fs::exists(root / "missing.txt"));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted before comparing.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"dangling.csv", "link.csv", "pipe.csv"}));
}

TEST(WriteTextFile, ThroughTheCommand) {
  TempFolder dir;
  CommandRegistry commands;
  register_local_commands(commands);
  Answer a = commands.call("write_text_file",
                           {{"dir", dir.path().string()}, {"fileName", "heat.csv"}, {"content", "1,2"}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, (dir / "heat.csv").string());
  EXPECT_EQ(read_file(dir / "heat.csv"), "1,2");
  // A call without "content" comes back as an answer that is not ok, rather than as an exception.
  EXPECT_FALSE(commands.call("write_text_file", {{"dir", dir.path().string()}, {"fileName", "x"}}).ok);
}

TEST(LocalConfig, ReadAnswersTextUnchangedOrNull) {
  TempFolder dir;
  fs::path file = dir / "vantlap.config.json";
  // A missing file is a normal case and gives nullopt, unlike the unreadable files in the next
  // test, which throw.
  EXPECT_EQ(read_config_at(file), std::nullopt);
  write_file(file, "\xEF\xBB\xBF{\"lapCount\": 3}\r\n");
  EXPECT_EQ(read_config_at(file), "\xEF\xBB\xBF{\"lapCount\": 3}\r\n");
}

TEST(LocalConfig, ReadFailures) {
  TempFolder dir;
  // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is "(" and cannot continue it, so the file is
  // not valid UTF-8.
  write_file(dir / "bad.json", "{\"name\": \"\xC3\x28\"}");
  EXPECT_THAT(error_of([&] { read_config_at(dir / "bad.json"); }), testing::StartsWith("读取配置文件失败："));
  fs::create_directories(dir / "folder.json");
  EXPECT_THAT(error_of([&] { read_config_at(dir / "folder.json"); }), testing::StartsWith("读取配置文件失败："));
}

TEST(LocalConfig, WriteReplacesInOneStep) {
  TempFolder dir;
  fs::path file = dir / "vantlap.config.json";
  write_config_at(file, "{\"lapCount\":3}");
  EXPECT_EQ(read_file(file), "{\"lapCount\":3}");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  ::chmod(file.c_str(), 0640);
  // Taken after the chmod and before the second write, so it identifies the file that is about to
  // be replaced.
  ino_t before = st.st_ino;

  std::string big(1 << 20, 'x');
  write_config_at(file, big);
  EXPECT_EQ(read_file(file), big);
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // A new file took the old one's place (renamed over it), keeping its mode.
  EXPECT_NE(st.st_ino, before);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Empty content is a valid write that leaves an empty file.
  write_config_at(file, "");
  EXPECT_EQ(read_file(file), "");
  // No temporary file is left next to it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(LocalConfig, WriteFailureKeepsTheOldFile) {
  TempFolder dir;
  // A file cannot be renamed over a directory, so the write fails at its last step, when a
  // temporary file may already exist. The single entry counted below is this folder, so that file
  // must be gone too.
  fs::create_directories(dir / "vantlap.config.json");  // cannot be renamed over
  EXPECT_THAT(error_of([&] { write_config_at(dir / "vantlap.config.json", "{}"); }),
              testing::StartsWith("写入配置文件失败："));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(LocalConfig, TakenOverThenReplacedThroughTheCommands) {
  TempFolder root;
  // Set before the commands are registered and called, so that both config locations used below
  // lie inside the temporary folder.
  ScopedEnv local("LOCALAPPDATA", root.path().string());
  write_file(root / "Vantlap/vantlap.config.json", "{\"old\":true}");
  CommandRegistry commands;
  register_local_commands(commands);
  // Only the old location has a file at this point, so its text is the answer.
  Answer read = commands.call("read_local_config", json::object());
  ASSERT_TRUE(read.ok) << read.error;
  EXPECT_EQ(read.value, "{\"old\":true}");
  ASSERT_TRUE(commands.call("write_local_config", {{"content", "{\"new\":1}"}}).ok);
  EXPECT_EQ(read_file(root / "Skyvell/Vantlap/vantlap.config.json"), "{\"new\":1}");
  // The write goes to the other location and leaves the old file as it was.
  EXPECT_EQ(read_file(root / "Vantlap/vantlap.config.json"), "{\"old\":true}");
}

struct UrlCase {
  std::string given;
  std::optional<std::string> opened;  // nullopt: refused
};

TEST(OpenSiteUrl, OnlyHttpAndHttpsAreHandedOn) {
  const UrlCase cases[] = {
      {"https://example.org/docs", "https://example.org/docs"},
      {"  http://example.org/a b \n", "http://example.org/a b"},
      {"\u3000https://example.org\u3000", "https://example.org"},
      {"ftp://example.org", std::nullopt},
      {"HTTPS://example.org", std::nullopt},
      {"Http://example.org", std::nullopt},
      {"example.org", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"--help", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    std::vector<std::string> started;
    std::string error = error_of([&] {
      open_site_url_with(c.given, [&](const std::string& url) -> std::optional<std::string> {
        started.push_back(url);
        return std::nullopt;
      });
    });
    if (c.opened) {
      EXPECT_EQ(error, "(no error)") << c.given;
      // Comparing the whole list also proves that the starter ran exactly once.
      EXPECT_EQ(started, std::vector<std::string>{*c.opened}) << c.given;
    } else {
      EXPECT_EQ(error, "只能打开以 http:// 或 https:// 开头的链接") << c.given;
      // A refused link must never get as far as the starter.
      EXPECT_TRUE(started.empty()) << c.given;
    }
  }
}

TEST(OpenSiteUrl, StartFailureIsReported) {
  // The starter's own error text is appended to the fixed prefix, so the reason reaches the user.
  EXPECT_EQ(error_of([] {
              open_site_url_with("https://example.org",
                                 [](const std::string&) { return std::optional<std::string>("No such file"); });
            }),
            "打开浏览器失败：No such file");
}

}  // namespace
}  // namespace vl
