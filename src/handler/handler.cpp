#include "src/handler/handler.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "common/exception/exception.h"
#include "common/plugin/protocol/http/server.h"
#include "common/pluginUtils/pluginUtils.h"
#include "src/handler/command.h"
#include "src/handler/duration.h"
#include "src/handler/input_watch.h"

namespace handler {
namespace {

constexpr std::string_view kNilTransactionID = logger::kNilTransactionID;
constexpr std::string_view kLogCode = "ErrHandlingRequest";

// The hand-over from the receiving thread: room for exactly one request, so
// the receiver never blocks, even when nobody waits any more. It also orders
// the two replies of a read failure.
class requestSlot {
 public:
  explicit requestSlot(const util::Clock& clock) : clock_(clock) {}

  void Put(std::shared_ptr<protocol::Request> request) {
    {
      std::lock_guard lock(mutex_);
      request_ = std::move(request);
    }
    changed_.notify_all();
  }
  // The request, or nothing when the deadline passes first.
  std::shared_ptr<protocol::Request> WaitUntil(util::Clock::SteadyTime deadline) {
    std::unique_lock lock(mutex_);
    clock_.WaitUntil(lock, changed_, deadline, [this] { return request_ != nullptr; });
    return std::move(request_);
  }
  // Waits while reading() holds, until the request comes or a read-failure
  // reply begins, or until limit. Reading is polled: it changes on another
  // thread that does not notify.
  std::shared_ptr<protocol::Request> WaitWhileReading(util::Clock::SteadyTime limit,
                                                      const std::function<bool()>& reading) {
    constexpr auto kPoll = std::chrono::milliseconds(10);
    std::unique_lock lock(mutex_);
    while (request_ == nullptr && failure_reply_ == kNone && reading() &&
           clock_.SteadyNow() < limit) {
      clock_.WaitUntil(lock, changed_,
                       std::min(limit, util::DeadlineAfter(clock_.SteadyNow(), kPoll)),
                       [this] { return request_ != nullptr || failure_reply_ != kNone; });
    }
    return std::move(request_);
  }
  // Decides the time-out: from now on BeginFailureReply refuses. Returns a
  // request that came at the last moment instead, if one did.
  std::shared_ptr<protocol::Request> TimeOut() {
    std::lock_guard lock(mutex_);
    if (request_ == nullptr) timed_out_ = true;
    return std::move(request_);
  }

  // The receiving thread is about to write a read-failure reply; false when
  // the time-out reply has been decided already, so writing one now would
  // put it second.
  bool BeginFailureReply() {
    std::lock_guard lock(mutex_);
    if (timed_out_) return false;
    failure_reply_ = kWriting;
    return true;
  }
  void EndFailureReply() {
    {
      std::lock_guard lock(mutex_);
      failure_reply_ = kWritten;
    }
    changed_.notify_all();
  }
  // Waits until a failure reply that has begun is written, or until deadline.
  void WaitForFailureReply(util::Clock::SteadyTime deadline) {
    std::unique_lock lock(mutex_);
    clock_.WaitUntil(lock, changed_, deadline, [this] { return failure_reply_ != kWriting; });
  }

 private:
  enum FailureReply { kNone, kWriting, kWritten };

  const util::Clock& clock_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::shared_ptr<protocol::Request> request_;  // guarded by mutex_
  bool timed_out_ = false;                      // guarded by mutex_
  FailureReply failure_reply_ = kNone;          // guarded by mutex_
};

// Body of the receiving thread.
void receiveRequest(std::shared_ptr<const FileSystemPluginServer> self,
                    std::shared_ptr<requestSlot> slot) {
  auto request = self->server->ReceiveRequest();
  if (request) {
    slot->Put(std::move(*request));
    return;
  }
  if (!slot->BeginFailureReply()) return;
  self->sendErrorResponse(kNilTransactionID, 500, nullptr,
                          exception::New("ErrFileSystemLogMsgListener", request.error()));
  slot->EndFailureReply();
}

}  // namespace

void FileSystemPluginServer::Process() const {
  auto self = std::make_shared<FileSystemPluginServer>(*this);
  auto input =
      std::make_shared<InputWatch>(pluginUtils::StandardIOReaderImpl{}.GetReader(), STDIN_FILENO);
  self->inputPending = [input] { return input->Busy(); };
  self->readWholeInputAhead = [input] { return input->ReadAhead(kReadAheadLimit); };
  self->server =
      http::ServerHTTPFactory{}.GetServer(input, pluginUtils::StandardIOWriterImpl{}.GetWriter());
  self->registerRoutes();
  self->handleRequest();
}

void FileSystemPluginServer::registerRoutes() {
  auto command = newCommand(Cfg, *clock);
  auto route = std::make_shared<protocol::Route>();
  route->Path = Cfg->PluginPath.Command;
  route->Handle = [command](std::shared_ptr<protocol::Request> request) {
    return command->Handle(std::move(request));
  };
  server->RegisterRoutes({route});
}

void FileSystemPluginServer::handleRequest() {
  auto slot = std::make_shared<requestSlot>(*clock);

  std::chrono::nanoseconds timeout = kFallbackTimeout;
  if (auto parsed = parseDuration(Cfg->RequestTimeout)) {
    timeout = *parsed;
  } else {
    Logger->Error(kNilTransactionID, kLogCode, "Error while parsing timeout %s:", parsed.error());
  }
  // The deadline is the one-shot timer; a zero or negative time-out fires at once.
  const auto deadline = util::DeadlineAfter(clock->SteadyNow(), timeout);

  // The receiving thread shares a copy of this server, so that abandoning it
  // when the cycle ends is safe.
  auto shared = std::make_shared<const FileSystemPluginServer>(*this);
  if (readWholeInputAhead && readWholeInputAhead()) {
    receiveRequest(shared, slot);  // cannot block: every byte is in hand
  } else {
    std::thread(receiveRequest, shared, slot).detach();
  }

  auto request = slot->WaitUntil(deadline);
  if (!request && inputPending) {
    request = slot->WaitWhileReading(util::DeadlineAfter(clock->SteadyNow(), kFailureReplyWait),
                                     inputPending);
  }
  if (!request) request = slot->TimeOut();
  if (!request) {
    slot->WaitForFailureReply(util::DeadlineAfter(clock->SteadyNow(), kFailureReplyWait));
    const exception::Error err = exception::Error::New("ErrRequestNotReceive");
    Logger->Error(kNilTransactionID, kLogCode, "Error while handle request %s:", err);
    sendErrorResponse(kNilTransactionID, 500, nullptr, err);
    return;
  }

  const std::string txid = request->Headers.GetKeyValue(protocol::kHeaderRequestID);
  if (!request->Route) {
    sendErrorResponse(txid, 404, nullptr, exception::Error::New("ErrInvalidPluginPath"));
    return;
  }
  auto response = request->Route->Handle(request);
  if (!response) {
    Logger->Error(txid, kLogCode, "Error while handle request %s:", response.error());
    sendErrorResponse(txid, 500, nullptr, response.error());
    return;
  }
  if (Error send_err = server->SendResponse(**response)) {
    Logger->Error(txid, kLogCode, "Error while sending response %s:", send_err);
  }
}

void FileSystemPluginServer::sendErrorResponse(std::string_view transaction_id,
                                               protocol::ResponseStatus status,
                                               std::shared_ptr<protocol::Response> response,
                                               const exception::Error& err) const {
  Logger->Error(transaction_id, kLogCode, "Error details: %s", err);
  if (!response) response = protocol::NewResponse();
  Logger->Error(transaction_id, kLogCode, "Response failure: Status %d", status);
  response->SetError(status, err);
  response->Headers.SetKeyValue(protocol::kHeaderBrokerPath, std::string(kErrorBrokerPath));
  if (exception::Error send_err = server->SendResponse(*response)) {
    Logger->Error(transaction_id, kLogCode, "Error while sending response: %s", send_err);
  }
}

}  // namespace handler
