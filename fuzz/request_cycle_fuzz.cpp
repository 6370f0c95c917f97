#include <re2/re2.h>
#include <stdlib.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/io/io.h"
#include "common/plugin/protocol/http/server.h"
#include "common/runtime/logger/logger.h"
#include "fuzz/fuzz_targets.h"
#include "src/handler/command.h"
#include "src/handler/handler.h"

namespace fuzz {
namespace {

constexpr std::string_view kCommandPath = "/filesystem/command";
constexpr std::string_view kDataPath = "/filesystem";
// Long enough that a request read from memory always arrives in time.
constexpr std::string_view kTimeoutForRequests = "2s";

// The process logger (DISCARD), and a working directory that holds a small
// tree of its own, so that the relative paths the fuzzer invents find a file,
// a directory and links, and nothing large.
std::shared_ptr<logger::Log> setUpOnce() {
  static const std::shared_ptr<logger::Log> made = [] {
    logger::Config config;
    config.Destination = logger::kDiscard;
    auto created = logger::Create(config);
    auto log = created ? *created : logger::Get();  // another target made it first

    static std::filesystem::path root;
    char pattern[] = "/tmp/fsp-request-cycle-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    root = pattern;
    std::filesystem::create_directories(root / "dir" / "sub");
    std::ofstream(root / "file") << "12345";
    std::ofstream(root / "dir" / "inner") << "abc";
    std::filesystem::create_directory_symlink("dir", root / "link");
    std::filesystem::create_symlink("missing", root / "dangling");
    std::filesystem::current_path(root);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::current_path("/", ignored);
      std::filesystem::remove_all(root, ignored);
    });
    return log;
  }();
  return made;
}

// Holds the request stream back until Open, so that after a read failure the
// cycle's own reply comes first and the receiving thread's second, and tells
// when the last owner of the stream (perhaps that thread) has let go of it.
class streamGate {
 public:
  void Open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    changed_.notify_all();
  }
  void WaitOpen() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [this] { return open_; });
  }
  void Released() {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    changed_.notify_all();
  }
  void WaitReleased() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [this] { return released_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool open_ = false;      // guarded by mu_
  bool released_ = false;  // guarded by mu_
};

class gatedReader final : public io::Reader {
 public:
  gatedReader(std::string text, std::shared_ptr<streamGate> gate)
      : inner_(std::move(text)), gate_(std::move(gate)) {}
  ~gatedReader() override { gate_->Released(); }
  std::expected<size_t, exception::Error> Read(std::span<char> buffer) override {
    gate_->WaitOpen();
    return inner_.Read(buffer);
  }

 private:
  io::StringReader inner_;
  std::shared_ptr<streamGate> gate_;
};

std::shared_ptr<const model::FileSystemPluginConfig> config(std::string_view timeout) {
  auto cfg = std::make_shared<model::FileSystemPluginConfig>();
  cfg->PluginPath.Command = kCommandPath;
  cfg->AgentPath.Data = kDataPath;
  cfg->RequestTimeout = timeout;
  return cfg;
}

// A path that cannot leave the working directory's tree.
bool staysInside(std::string_view path) {
  if (path.starts_with('/')) return false;
  for (std::string_view rest = path; !rest.empty();) {
    const size_t slash = rest.find('/');
    if (rest.substr(0, slash) == "..") return false;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return true;
}

// What the cycle must answer, worked out by reading the input through a
// transport of its own and decoding the task input the way the command does.
struct expectation {
  bool received = false;
  bool routed = false;
  std::string request_id;
  std::optional<size_t> path_count;  // set when the command succeeds
  bool looks_outside = false;        // a path would leave the working directory
};

expectation expect(const std::string& input, const std::shared_ptr<logger::Log>& log) {
  expectation e;
  auto transport = http::GetServer(std::make_shared<io::StringReader>(input),
                                   std::make_shared<io::StringWriter>());
  auto route = std::make_shared<protocol::Route>();
  route->Path = kCommandPath;
  transport->RegisterRoutes({route});
  auto request = transport->ReceiveRequest();
  if (!request) return e;
  e.received = true;
  e.request_id = (*request)->Headers.GetKeyValue(protocol::kHeaderRequestID);
  e.routed = (*request)->Route != nullptr;
  if (!e.routed) return e;

  handler::Command command(config(kTimeoutForRequests), log);
  auto task_input = command.extractTaskInput(**request);
  if (!task_input || task_input->empty()) return e;
  auto paths = command.parseTaskInput(*task_input);
  if (!paths) return e;
  static const re2::RE2 pattern(handler::kEnvReferencePattern);
  for (const std::string& path : *paths) {
    auto [expanded, did_expand] = handler::isPathWithEnvVariable(pattern, path);
    if (!staysInside(did_expand ? expanded : path)) e.looks_outside = true;
  }
  e.path_count = paths->size();
  return e;
}

struct reply {
  std::string status;  // "200 OK"
  protocol::Headers headers;
  size_t body_start = 0;  // offset in the whole output
};

// Reads the head of the reply that starts at offset from of out; its body
// runs to the end of out.
std::expected<reply, std::string> readReply(std::string_view out, size_t from) {
  std::string_view text = out.substr(from);
  if (!text.starts_with("HTTP/1.1 "))
    return std::unexpected("a reply does not start with HTTP/1.1");
  const size_t head_end = text.find("\r\n\r\n");
  if (head_end == std::string_view::npos) return std::unexpected("a reply head without CRLF CRLF");
  reply r;
  r.body_start = from + head_end + 4;
  std::string_view head = text.substr(0, head_end + 2);
  std::vector<std::string_view> lines;
  for (size_t end; (end = head.find("\r\n")) != std::string_view::npos;) {
    lines.push_back(head.substr(0, end));
    head.remove_prefix(end + 2);
  }
  r.status = std::string(lines[0].substr(9));
  if (lines.size() < 2 || lines[1] != "Connection: close") {
    return std::unexpected("\"Connection: close\" is not the second line");
  }
  std::string_view previous_name;
  for (size_t i = 2; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (line.find_first_of("\r\n") != std::string_view::npos) {
      return std::unexpected("bare CR or LF in a reply line");
    }
    const size_t colon = line.find(": ");
    if (colon == std::string_view::npos || colon == 0) {
      return std::unexpected("a header line without \"name: \"");
    }
    const std::string_view name = line.substr(0, colon);
    if (name < previous_name) return std::unexpected("header names out of order");
    previous_name = name;
    auto values = r.headers.GetKeyValues(name);
    values.emplace_back(line.substr(colon + 2));
    r.headers.SetKeyValues(name, std::move(values));
  }
  if (r.headers.GetKeyValues(protocol::kHeaderRequestID).size() != 1) {
    return std::unexpected("not exactly one X-Request-Id line");
  }
  return r;
}

std::string checkErrorReply(const reply& r, std::string_view status, std::string_view code) {
  if (r.status != status) return "error reply status " + r.status + ", want " + std::string(status);
  if (r.headers.GetKeyValue(protocol::kHeaderBrokerPath) != handler::kErrorBrokerPath) {
    return "error reply without the error broker path";
  }
  const std::string got_code = r.headers.GetKeyValue(protocol::kHeaderErrorCode);
  if (got_code.empty() || (!code.empty() && got_code != code)) {
    return "error code \"" + got_code + "\", want \"" + std::string(code) + "\"";
  }
  return {};
}

std::string checkOutput(std::string_view out, const expectation& e) {
  auto first = readReply(out, 0);
  if (!first) return first.error();
  const std::string_view body = out.substr(first->body_start);

  if (!e.received) {
    // The input is held back until the time-out has been answered: the time-out
    // reply alone, since a read failure after it must not put a reply second.
    constexpr std::string_view kTimeoutCode = "ErrRequestNotReceive";
    if (auto broken = checkErrorReply(*first, "500 Internal Server Error", kTimeoutCode);
        !broken.empty()) {
      return "time-out reply: " + broken;
    }
    if (body != kTimeoutCode) return "the time-out reply is not alone";
    return {};
  }
  if (!e.routed) {
    if (body != "ErrInvalidPluginPath") return "the 404 reply has another body or a second reply";
    return checkErrorReply(*first, "404 Not Found", "ErrInvalidPluginPath");
  }
  if (!e.path_count) return checkErrorReply(*first, "500 Internal Server Error", "");

  if (first->status != "200 OK") return "status " + first->status + " for a good task input";
  const protocol::Headers& h = first->headers;
  if (h.GetKeyValue(protocol::kHeaderContentType) != "text/json" ||
      h.GetKeyValue(protocol::kHeaderBrokerPath) != kDataPath ||
      h.GetKeyValue(protocol::kHeaderPersistData) != "true") {
    return "the reply misses a header of a normal reply";
  }
  if (h.GetKeyValue(protocol::kHeaderRequestID) != e.request_id) {
    return "the reply does not carry the request's X-Request-Id";
  }
  const nlohmann::json entries = nlohmann::json::parse(body, nullptr, false);
  if (!entries.is_array() || entries.size() != *e.path_count) {
    return "the body is not an array with one entry per path";
  }
  return {};
}

}  // namespace

std::string RequestCycleOneInput(std::string_view data) {
  const std::shared_ptr<logger::Log> log = setUpOnce();
  const std::string input(data);
  const expectation e = expect(input, log);
  if (e.looks_outside) return {};

  auto gate = std::make_shared<streamGate>();
  if (e.received) gate->Open();
  auto out = std::make_shared<io::StringWriter>();
  {
    handler::FileSystemPluginServer server{
        http::GetServer(std::make_shared<gatedReader>(input, gate), out),
        config(e.received ? kTimeoutForRequests : "0s"), log};
    server.registerRoutes();
    server.handleRequest();
  }
  // The cycle has answered; let a receiving thread still waiting on the
  // stream finish, and wait until it has, so that threads never pile up.
  gate->Open();
  gate->WaitReleased();
  return checkOutput(out->Text(), e);
}

}  // namespace fuzz
