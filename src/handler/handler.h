// FileSystemPluginServer: answers exactly one request per process.
//
// Process binds the stdio transport, registers the one route (the configured
// command path, handled by the query command) and runs one request cycle: a
// receiving thread reads and routes the request while the calling thread
// waits for it or for the time-out. Every outcome writes exactly one reply of
// the cycle's own; a read failure adds the receiving thread's reply first.
// When the whole input is already in hand (the agent wrote the request and
// closed its end before the cycle began), receiving cannot block, and the
// calling thread does the receiving thread's work itself, in the same order:
// a thread's start and hand-over would cost more than the rest of a small
// request's answer.
//
// The receiving thread is never joined: when the cycle ends while it is still
// blocked reading standard input, it is abandoned and ends with the process.
// It holds shared ownership of everything it touches. A read-failure reply
// always comes before the time-out reply: once the receiving thread has begun
// its failure reply, the time-out reply waits for it (at most
// kFailureReplyWait); once the time-out reply is decided, a later read
// failure writes nothing. When the time-out passes while input that did
// arrive is still being read, the cycle waits for the request or its read
// failure (at most kFailureReplyWait) before it decides.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/exception/error.h"
#include "common/plugin/protocol/protocol.h"
#include "common/runtime/logger/logger.h"
#include "common/runtime/util/clock.h"
#include "src/model/config.h"

namespace handler {

// Fallback when "requestTimeout" does not parse.
inline constexpr std::chrono::nanoseconds kFallbackTimeout = std::chrono::seconds(5);
// How long the time-out reply waits for a read-failure reply that the
// receiving thread is already preparing (its stack is symbolized first).
inline constexpr std::chrono::nanoseconds kFailureReplyWait = std::chrono::seconds(5);
inline constexpr std::string_view kErrorBrokerPath = "/errors";
// How much of standard input the cycle reads ahead on the calling thread.
inline constexpr size_t kReadAheadLimit = 64 * 1024;

struct FileSystemPluginServer {
  std::shared_ptr<protocol::Server> server;  // replaced by Process with the stdio transport
  std::shared_ptr<const model::FileSystemPluginConfig> Cfg;
  std::shared_ptr<logger::Log> Logger;
  // Time for the request time-out and the command's query deadline; tests
  // put a fake here.
  const util::Clock* clock = &util::RealClock();
  // Whether input that reached the process is still being read (Process
  // watches standard input); unset: never.
  std::function<bool()> inputPending = {};
  // Reads ahead, without waiting, what has reached the process of its input;
  // true when that is all of it (Process reads standard input ahead); unset:
  // never.
  std::function<bool()> readWholeInputAhead = {};

  // Runs the one request cycle over standard input and output.
  // REQUIRES: Cfg and Logger set.
  void Process() const;

  // The steps of Process, on a copy that owns its transport (tests bind the
  // transport to pipes and call these directly).
  void registerRoutes();
  void handleRequest();
  void sendErrorResponse(std::string_view transaction_id, protocol::ResponseStatus status,
                         std::shared_ptr<protocol::Response> response,
                         const exception::Error& err) const;
};

}  // namespace handler
