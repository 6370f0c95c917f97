/*
 * Tests the command handler as a whole and in pieces: taking task input from a header or body,
 * parsing plain or base64 JSON path lists, expanding environment references, looking up files,
 * directories and links, and building the JSON reply with its headers and log lines. Each test
 * gets a fresh temporary directory and command, and the process logger writes into a string
 * writer, so tests can match exact log text. Single lookups go through a LookupPool over the real
 * file system and then gatherFileMetaData, while whole requests go through Handle. Tests needing
 * other privileges or a private mount namespace run in a forked child and skip when the system
 * refuses.
 */
#include "src/handler/command.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "common/plugin/protocol/base64.h"

namespace handler {
namespace {

namespace fs = std::filesystem;

// A temporary directory, a command with the default configuration, and the
// process logger captured at DEBUG.
class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/command_test.XXXXXX";
    root_ = mkdtemp(pattern);
    // mkdtemp makes the directory private to its owner; opening it up lets the child in
    // UnreadableSubdirectoryGivesTheDirectorysOwnSize, after it leaves root, still reach the tree.
    chmod(root_.c_str(), 0755);
    // Cleared before Create so each test installs its own process logger;
    // ParsesPlainAndBase64Input reaches that logger again through logger::Get.
    logger::ResetRegistryForTesting();
    logger::Config config;
    config.LogLevel = logger::kDebug;
    config.Destination = logger::kStderr;
    auto created = logger::Create(config);
    ASSERT_TRUE(created.has_value()) << created.error().Message();
    std::shared_ptr<logger::Log> log = *created;
    // Every log line of the test lands here, so tests can search the text for the exact level,
    // request id and message.
    log_ = std::make_shared<io::StringWriter>();
    log->SetWriter(log_);
    auto cfg = std::make_shared<model::FileSystemPluginConfig>();
    cfg->PluginPath.Command = "/filesystem/command";
    // Echoed back as a response header, which ReplyCarriesTimesAndEscapedPaths checks.
    cfg->AgentPath.Data = "/filesystem";
    command_ = newCommand(cfg);
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string path(const std::string& relative) const { return root_ + "/" + relative; }
  void file(const std::string& relative, size_t size) const {
    // Filled with size bytes of 'x', so expected sizes in the tests are plain byte counts.
    std::ofstream(path(relative), std::ios::binary) << std::string(size, 'x');
  }
  void dir(const std::string& relative) const { fs::create_directories(path(relative)); }
  // Sets both times of a path (following links) to seconds + nanos.
  void times(const std::string& relative, time_t seconds, long nanos) const {
    // Access and modification times are set to the same value, so the reply's lastModified and
    // lastAccessed must match.
    const struct timespec ts[2] = {{seconds, nanos}, {seconds, nanos}};
    ASSERT_EQ(utimensat(AT_FDCWD, path(relative).c_str(), ts, 0), 0);
  }
  filesystem::Entry lookup(const std::string& target) {
    filesystem::Entry entry;
    entry.Path = target;
    // A pool over this single target; Await(0, max) waits with no deadline for its only result,
    // and gatherFileMetaData fills the rest of the entry whose Path was set above.
    LookupPool pool({target}, LookupStepsFor(RealFileSystem(), {}), {1, 1}, util::RealClock());
    command_->gatherFileMetaData(target, pool.Await(0, util::Clock::SteadyTime::max()), entry);
    return entry;
  }
  // What Handle gave, in a form the tests can take apart.
  struct handled {
    // On success err stays default-constructed, which tests read as false.
    std::shared_ptr<protocol::Response> response;  // null on failure
    Error err;
  };
  // Turns the expected into a plain struct so tests can take it apart with structured bindings.
  static handled unpack(std::expected<std::shared_ptr<protocol::Response>, Error> got) {
    if (got) return {std::move(*got), {}};
    return {nullptr, got.error()};
  }
  // Runs the command on a request whose header carries input.
  handled handleHeader(const std::string& input) {
    auto request = protocol::NewRequest();
    request->Headers.SetKeyValue(protocol::kHeaderTaskInput, input);
    // Tests look for this id in the log prefix (" r1 command.cpp:") and in the X-Request-Id reply
    // header.
    request->Headers.SetKeyValue(protocol::kHeaderRequestID, "r1");
    return unpack(command_->Handle(request));
  }
  static std::string body(protocol::Response& response) {
    std::string text;
    EXPECT_FALSE(io::ReadAll(*response.Body, text));
    return text;
  }

  std::string root_;
  std::shared_ptr<io::StringWriter> log_;
  std::shared_ptr<Command> command_;
};

// A present header wins even when empty, and then the body is never read. The body is taken byte
// for byte, whitespace included. With neither header nor body the input is empty and the call
// still succeeds.
TEST_F(CommandTest, TaskInputFromHeaderOrBody) {
  struct Row {
    const char* name;
    bool has_header;
    const char* header;
    const char* body;  // null: no body
    std::string want;
  } rows[] = {
      {"header wins over body", true, R"(["/h"])", R"(["/b"])", R"(["/h"])"},
      {"empty header does not read the body", true, "", R"(["/b"])", ""},
      {"body taken unchanged", false, "", " [\"/b\"] \n", " [\"/b\"] \n"},
      {"no header and no body", false, "", nullptr, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto request = protocol::NewRequest();
    if (row.has_header) request->Headers.SetKeyValue(protocol::kHeaderTaskInput, row.header);
    if (row.body) request->Body = std::make_shared<io::StringReader>(row.body);
    auto input = command_->extractTaskInput(*request);
    ASSERT_TRUE(input.has_value());
    EXPECT_EQ(*input, row.want);
  }
}

// Every Read fails, so Handle must return that very error and log it under the request id t7.
TEST_F(CommandTest, ABodyThatFailsIsReportedAndLogged) {
  struct failingReader : io::Reader {
    std::expected<size_t, Error> Read(std::span<char>) override {
      return std::unexpected(Error::New("unexpected EOF"));
    }
  };
  auto request = protocol::NewRequest();
  request->Headers.SetKeyValue(protocol::kHeaderRequestID, "t7");
  request->Body = std::make_shared<failingReader>();
  auto [response, err] = unpack(command_->Handle(request));
  EXPECT_EQ(response, nullptr);
  EXPECT_EQ(err.Message(), "unexpected EOF");
  EXPECT_NE(log_->Text().find(" t7 command.cpp:"), std::string::npos) << log_->Text();
  EXPECT_NE(log_->Text().find("ERROR  ErrProcessingTask error reading task input unexpected EOF\n"),
            std::string::npos)
      << log_->Text();
}

// Input that is valid base64 is decoded before parsing, and a decoding that fails to parse is an
// error. So bare "null" fails, while " null" with a leading space parses as plain JSON null and
// gives no paths. An invalid UTF-8 byte such as \xE9 becomes U+FFFD (EF BF BD). Objects,
// non-string elements and trailing text fail as plain input, and duplicates are kept.
TEST_F(CommandTest, ParsesPlainAndBase64Input) {
  struct Row {
    std::string input;
    std::vector<std::string> want;
    const char* error_log;  // null: parsing succeeds
  } rows[] = {
      {R"(["/a","/b","/a"])", {"/a", "/b", "/a"}, nullptr},
      {protocol::EncodeBase64(R"(["/a","/b","/a"])"), {"/a", "/b", "/a"}, nullptr},
      {"[]", {}, nullptr},
      {" null", {}, nullptr},
      {protocol::EncodeBase64("null"), {}, nullptr},
      {R"([""])", {""}, nullptr},
      {"[\"/caf\xE9\"]", {"/caf\xEF\xBF\xBD"}, nullptr},
      {"null", {}, "from decoded task input"},  // valid base64 for three other bytes
      {"abcd", {}, "from decoded task input"},
      {R"({"path":"/a"})", {}, "from plain task input"},
      {R"(["/a",1])", {}, "from plain task input"},
      {R"(["/a"] x)", {}, "from plain task input"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    // A fresh writer per row, so each row's log holds that row's lines alone.
    log_ = std::make_shared<io::StringWriter>();
    logger::Get()->SetWriter(log_);
    auto paths = command_->parseTaskInput(row.input);
    if (row.error_log == nullptr) {
      ASSERT_TRUE(paths.has_value()) << paths.error().Message();
      EXPECT_EQ(*paths, row.want);
      EXPECT_EQ(log_->Text(), "");
    } else {
      ASSERT_FALSE(paths.has_value());
      EXPECT_NE(log_->Text().find("ERROR  ErrProcessingTask error occurred while unmarshaling "
                                  "file paths " +
                                  std::string(row.error_log) + ": " + paths.error().Message()),
                std::string::npos)
          << log_->Text();
    }
  }
}

// A blank input fails with the error name alone and writes no log line.
TEST_F(CommandTest, BlankInputFailsWithoutALogLine) {
  auto [response, err] = handleHeader("");
  EXPECT_EQ(response, nullptr);
  EXPECT_EQ(err.Message(), "ErrTaskInputIsBlank");
  EXPECT_EQ(log_->Text(), "");
}

TEST(EnvironmentReferenceTest, ExpandsTheFirstReference) {
  setenv("HOME", "/root", 1);
  setenv("USER", "alice", 1);
  setenv("EMPTY_VAR", "", 1);
  unsetenv("NOT_SET_VAR");
  // The table shows that only the leftmost reference is expanded, in either $NAME or %NAME% form.
  // A doubled leading sign is taken into the match ("%%HOME%/x" gives "/root/x"), and the matched
  // text is replaced wherever it occurs, so "$HOME/$HOMEDIR" gives "/root//rootDIR". Unset or
  // empty variables, braces, a lone $ and a lone % expand nothing.
  const re2::RE2 pattern(kEnvReferencePattern);
  struct Row {
    const char* path;
    const char* want;  // null: no expansion
  } rows[] = {
      {"$HOME/notes", "/root/notes"},
      {"%HOME%/notes", "/root/notes"},
      {"%%HOME%/x", "/root/x"},
      {"$$HOME/x", "/root/x"},
      {"$HOME/$HOMEDIR", "/root//rootDIR"},
      {"$HOME/$USER", "/root/$USER"},
      {"/a/$USER/%HOME%", "/a/alice/%HOME%"},  // the leftmost reference wins
      {"%HOME%$USER", "/root$USER"},
      {"$NOT_SET_VAR/x", nullptr},
      {"$EMPTY_VAR/x", nullptr},
      {"${HOME}/x", nullptr},
      {"/a/$", nullptr},
      {"/plain/path", nullptr},
      {"100%/x", nullptr},
  };
  for (const Row& row : rows) {
    auto [expanded, did] = isPathWithEnvVariable(pattern, row.path);
    if (row.want) {
      EXPECT_TRUE(did) << row.path;
      EXPECT_EQ(expanded, row.want) << row.path;
    } else {
      // Without an expansion the returned text is empty, not the input.
      EXPECT_FALSE(did) << row.path;
      EXPECT_EQ(expanded, "") << row.path;
    }
  }
}

TEST_F(CommandTest, LooksUpFilesDirectoriesAndLinks) {
  dir("tree/sub/deeper");
  dir("tree/only-dirs/a");
  dir("tree/only-dirs/b");
  dir("tree/empty");
  file("tree/f1", 100);
  file("tree/sub/f2", 23);
  file("tree/sub/deeper/f3", 7);
  fs::create_symlink("sub", path("tree/link-to-dir"));
  fs::create_symlink(path("tree/f1"), path("tree/link-to-file"));
  fs::create_symlink("nowhere", path("tree/dangling"));
  ASSERT_EQ(mkfifo(path("tree/fifo").c_str(), 0644), 0);
  // A link's size is the length of the text it points at, so the expected tree size adds those
  // lengths to the file bytes.
  const int64_t links = fs::read_symlink(path("tree/link-to-dir")).string().size() +
                        fs::read_symlink(path("tree/link-to-file")).string().size() +
                        fs::read_symlink(path("tree/dangling")).string().size();
  // An absolute target, so dirlink's expected size below is the length of this path.
  fs::create_symlink(path("tree/sub"), path("dirlink"));

  // Sizes add up the whole tree, but counts cover direct children only. "tree" counts 5 files (f1,
  // three links, fifo) and 3 directories, while f2, f3, deeper and the only-dirs children are left
  // out of the counts though their bytes (23 + 7) are in the size.
  struct Row {
    const char* target;
    bool exists;
    bool is_dir;
    int64_t size;
    int64_t files;
    int64_t dirs;
  } rows[] = {
      {"tree", true, true, 100 + 23 + 7 + links, 5,
       3},  // f1, three links, fifo; sub, only-dirs, empty
      {"tree/f1", true, false, 100, 0, 0},
      {"tree/empty", true, true, 0, 0, 0},
      {"tree/only-dirs", true, true, 0, 0, 2},
      {"tree/link-to-file", true, false, 100, 0, 0},  // followed for the status
      {"tree/dangling", false, false, 0, 0, 0},
      {"tree/fifo", true, false, 0, 0, 0},
      {"missing", false, false, 0, 0, 0},
      // A link to a directory: a directory, sized as the link itself, counted as its target.
      {"dirlink", true, true, static_cast<int64_t>(path("tree/sub").size()), 1, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target);
    const filesystem::Entry entry = lookup(path(row.target));
    EXPECT_EQ(entry.Exists, row.exists);
    // Attributes are present exactly when the path exists, so the field checks below apply only to
    // found entries.
    ASSERT_EQ(entry.Attributes.has_value(), row.exists);
    if (!row.exists) continue;
    EXPECT_EQ(entry.Attributes->IsDirectory, row.is_dir);
    EXPECT_EQ(entry.Attributes->SizeInBytes, row.size);
    EXPECT_EQ(entry.Attributes->FileCount, row.files);
    EXPECT_EQ(entry.Attributes->DirCount, row.dirs);
  }
  // A missing path is logged at DEBUG with the stat error text, not as an error.
  EXPECT_NE(log_->Text().find("DEBUG  target file or directory: " + path("missing") +
                              ", was not founded with error: stat " + path("missing") +
                              ": No such file or directory\n"),
            std::string::npos)
      << log_->Text();
  // An empty path is looked up like any other and does not exist.
  EXPECT_EQ(lookup("").Exists, false);
}

TEST_F(CommandTest, ReplyCarriesTimesAndEscapedPaths) {
  dir("d");
  file("d/a&<b>", 5);
  file("d/raw\xFFname", 6);
  times("d/a&<b>", 1714637649, 0);
  times("d/raw\xFFname", 1718125421, 500000000);
  times("d", 1718125421, 1);
  const std::string input =
      "[\"" + path("d/a&<b>") + "\",\"" + path("d") + "\",\"" + path("nope") + "\"]";
  auto [response, err] = handleHeader(input);
  ASSERT_FALSE(err) << err.Message();
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(response->Status, 200);
  EXPECT_EQ(response->Headers.GetKeyValue("Content-Type"), "text/json");
  EXPECT_EQ(response->Headers.GetKeyValue("Velmora-Plugin-Broker-Path"), "/filesystem");
  EXPECT_EQ(response->Headers.GetKeyValue("Velmora-Plugin-Persist-Data"), "true");
  EXPECT_EQ(response->Headers.GetKeyValue("X-Request-Id"), "r1");
  EXPECT_EQ(
      body(*response),
      "[{\"path\":\"" + path("d/a\\u0026\\u003cb\\u003e") +
          "\",\"exists\":true,\"platform\":\"linux\",\"attributes\":{\"sizeInBytes\":5,"
          "\"lastModified\":\"2024-05-02T08:14:09Z\",\"lastAccessed\":\"2024-05-02T08:14:09Z\"}},"
          "{\"path\":\"" +
          path("d") +
          "\",\"exists\":true,\"platform\":\"linux\",\"attributes\":{\"isDirectory\":true,"
          "\"sizeInBytes\":11,\"lastModified\":\"2024-06-11T17:03:41.000000001Z\","
          "\"lastAccessed\":\"2024-06-11T17:03:41.000000001Z\",\"fileCount\":2}},"
          "{\"path\":\"" +
          path("nope") + "\",\"exists\":false,\"platform\":\"linux\"}]");
  EXPECT_NE(log_->Text().find(" r1 command.cpp:"), std::string::npos);
  EXPECT_NE(log_->Text().find("INFO   received request body: " + input + "\n"), std::string::npos);
  EXPECT_NE(log_->Text().find("DEBUG  send response for /command: [{"), std::string::npos);

  // The raw byte of a file name comes out as \ufffd.
  auto [raw_reply, raw_err] = handleHeader(protocol::EncodeBase64("[\"" + path("d") + "\"]"));
  ASSERT_FALSE(raw_err);
  auto [named, named_err] = handleHeader("[\"" + path("d/raw") + "\\u00ffname\"]");
  ASSERT_FALSE(named_err);
  EXPECT_NE(body(*named).find("raw\xC3\xBFname\",\"exists\":false"), std::string::npos);
}

TEST_F(CommandTest, EmptyListAndSameResultForBase64) {
  file("f", 3);
  const std::string plain = "[\"" + path("f") + "\"]";
  auto [a, err_a] = handleHeader(plain);
  auto [b, err_b] = handleHeader(protocol::EncodeBase64(plain));
  ASSERT_FALSE(err_a);
  ASSERT_FALSE(err_b);
  EXPECT_EQ(body(*a), body(*b));
  // An empty list still answers with an empty JSON array, not null or an error.
  auto [empty, err_empty] = handleHeader("[]");
  ASSERT_FALSE(err_empty);
  EXPECT_EQ(body(*empty), "[]");
}

TEST_F(CommandTest, TimeBeyondYear9999FailsTheRequest) {
  // ext4 cannot hold such a time; tmpfs can.
  char pattern[] = "/dev/shm/command_test.XXXXXX";
  if (mkdtemp(pattern) == nullptr) GTEST_SKIP() << "no tmpfs at /dev/shm";
  const std::string future = std::string(pattern) + "/future";
  std::ofstream(future) << "x";
  const struct timespec ts[2] = {{0, 0}, {253402300800, 0}};  // modified 10000-01-01
  ASSERT_EQ(utimensat(AT_FDCWD, future.c_str(), ts, 0), 0);
  struct stat status;
  ASSERT_EQ(stat(future.c_str(), &status), 0);
  // Run only where the file system keeps the time as written; otherwise the marshaling error could
  // not arise.
  if (status.st_mtim.tv_sec != 253402300800) GTEST_SKIP() << "file system clamps the time";

  auto [response, err] = handleHeader("[\"" + future + "\"]");
  // Removed before the checks because this directory lies outside root_, which TearDown cleans.
  fs::remove_all(pattern);
  EXPECT_EQ(response, nullptr);
  // A time that cannot be marshaled fails the whole request rather than just this entry.
  EXPECT_EQ(err.Message(), "Time.MarshalJSON: year outside of range [0,9999]");
}

TEST_F(CommandTest, ExpandedPathIsLookedUpButTheRequestedOneReported) {
  dir("home/sub");
  file("home/a", 4);
  setenv("CMD_TEST_HOME", path("home").c_str(), 1);
  // The lookup uses the expanded path, while the reply carries the path as requested. The home
  // directory counts one file (a) and one directory (sub).
  auto [response, err] = handleHeader(R"(["$CMD_TEST_HOME","%CMD_TEST_HOME%/a"])");
  ASSERT_FALSE(err);
  const std::string text = body(*response);
  EXPECT_NE(text.find(R"({"path":"$CMD_TEST_HOME","exists":true)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("fileCount":1,"dirCount":1)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"({"path":"%CMD_TEST_HOME%/a","exists":true)"), std::string::npos) << text;
}

// Runs body in a forked child and returns its exit status (77: skipped).
int inChild(const std::function<int()>& body) {
  const pid_t pid = fork();
  // _exit skips test-framework teardown and exit handlers in the child; privilege drops and mount
  // changes stay out of the test process.
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal maps to 100 plus the signal number, apart from the body's own codes
  // 0–4 and 77.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// A NUL byte (from base64 or an environment value) is part of the path: no
// system call may see the path cut short at it.
TEST_F(CommandTest, APathWithANulByteDoesNotExist) {
  file("a.txt", 3);
  dir("d");
  for (const std::string& target :
       {path("a.txt") + std::string("\0junk", 5), path("d") + std::string("\0", 1)}) {
    SCOPED_TRACE(target);
    const filesystem::Entry entry = lookup(target);
    EXPECT_FALSE(entry.Exists);
    EXPECT_FALSE(entry.Attributes.has_value());
  }
  // The system call rejects the embedded NUL byte, and that error is logged.
  EXPECT_NE(log_->Text().find(": Invalid argument\n"), std::string::npos) << log_->Text();
  auto [response, err] =
      handleHeader(protocol::EncodeBase64("[\"" + path("a.txt") + "\\u0000junk\"]"));
  ASSERT_FALSE(err);
  EXPECT_NE(body(*response).find(R"(","exists":false,)"), std::string::npos);
}

TEST_F(CommandTest, UnreadableSubdirectoryGivesTheDirectorysOwnSize) {
  dir("top/locked/inner");
  file("top/f", 9);
  chmod(path("top/locked").c_str(), 0);
  struct stat own;
  ASSERT_EQ(stat(path("top").c_str(), &own), 0);
  const int status = inChild([&] {
    // Root ignores the mode-0 directory, so the child gives up root first; if it cannot, it
    // reports a skip.
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 77;
    const filesystem::Entry entry = lookup(path("top"));
    if (!entry.Exists || !entry.Attributes->IsDirectory) return 1;
    // The walk fails, so the directory reports its own stat size and no counts, and an ERROR line
    // names the unreadable subdirectory.
    if (entry.Attributes->SizeInBytes != own.st_size) return 2;
    if (entry.Attributes->FileCount != 0 || entry.Attributes->DirCount != 0) return 3;
    const std::string want =
        "ERROR  ErrProcessingTask gathering size for directory: " + path("top") +
        ", with error: open " + path("top/locked") + ": Permission denied\n";
    return log_->Text().find(want) == std::string::npos ? 4 : 0;
  });
  // Mode restored so TearDown can remove the locked directory.
  chmod(path("top/locked").c_str(), 0755);
  if (status == 77) GTEST_SKIP() << "cannot drop privileges here";
  EXPECT_EQ(status, 0);
}

TEST_F(CommandTest, BindMountCycleEndsWithTheDirectorysOwnSize) {
  dir("loop/b");
  file("loop/f", 4);
  const int status = inChild([&] {
    // A private mount namespace in the child keeps the bind mount from the host. Making /
    // recursively private stops mounts from spreading back.
    if (unshare(CLONE_NEWNS) != 0) return 77;
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
    // Mounting loop onto its own subdirectory makes a cycle, so the walk meets loop again inside
    // itself.
    if (mount(path("loop").c_str(), path("loop/b").c_str(), nullptr, MS_BIND, nullptr) != 0) {
      return 77;
    }
    struct stat own;
    if (stat(path("loop").c_str(), &own) != 0) return 1;
    const filesystem::Entry entry = lookup(path("loop"));
    // The cycle ends the walk as a failure: the directory's own size, zero counts, and a logged
    // gathering error.
    if (!entry.Exists || entry.Attributes->SizeInBytes != own.st_size) return 2;
    if (entry.Attributes->FileCount != 0 || entry.Attributes->DirCount != 0) return 3;
    return log_->Text().find("gathering size for directory: " + path("loop")) == std::string::npos
               ? 4
               : 0;
  });
  if (status == 77) GTEST_SKIP() << "no private mount namespace here (unshare or mount refused)";
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace handler
