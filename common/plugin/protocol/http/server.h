// serverHTTP: the plugin transport. It reads one raw HTTP/1.x request from a
// byte stream, routes it by its path to a registered Route, and writes
// replies to another stream as complete HTTP/1.1 responses.
//
// Thread-safety: RegisterRoutes must finish before ReceiveRequest starts on
// another thread (the router is only read afterwards). ReceiveRequest runs on
// one thread at a time. SendResponse may be called from several threads at
// once: replies are serialised, so their bytes never interleave (the
// receiving thread answers a read failure while the main thread may answer a
// time-out). SetReqRespStream may be called at any time; calls already
// running keep the streams they started with.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "common/exception/error.h"
#include "common/io/io.h"
#include "common/plugin/protocol/http/router.h"
#include "common/plugin/protocol/protocol.h"

namespace http {

// The buffer through which a request head is read.
inline constexpr size_t kRequestBufferSize = 4096;

class serverHTTP final : public protocol::Server {
 public:
  // REQUIRES: non-null streams.
  serverHTTP(std::shared_ptr<io::Reader> req_stream, std::shared_ptr<io::Writer> res_stream);

  // Reads one request. Reading goes through the stream itself when it is a
  // BufferedReader with at least kRequestBufferSize bytes of buffer, else
  // through a new buffered reader that the request's body keeps.
  std::expected<std::shared_ptr<protocol::Request>, exception::Error> ReceiveRequest() override;
  // Adds an entry per route, in order. A template the router refuses adds
  // none, so it never matches; the refusal is logged.
  void RegisterRoutes(std::vector<std::shared_ptr<const protocol::Route>> routes) override;
  exception::Error SendResponse(protocol::Response& response) override;
  void SetReqRespStream(std::shared_ptr<io::Reader> request_stream,
                        std::shared_ptr<io::Writer> response_stream) override;

 private:
  std::mutex streams_mu_;
  std::shared_ptr<io::Reader> reqStream;  // GUARDED_BY(streams_mu_)
  std::shared_ptr<io::Writer> resStream;  // GUARDED_BY(streams_mu_)
  std::mutex send_mu_;                    // held for a whole SendResponse
  std::map<const Router::Entry*, std::shared_ptr<const protocol::Route>> routeMap;
  std::unique_ptr<Router> muxRouter;  // absent until the first RegisterRoutes
};

// A new serverHTTP bound to the two streams, with no routes.
std::shared_ptr<protocol::Server> GetServer(std::shared_ptr<io::Reader> req_stream,
                                            std::shared_ptr<io::Writer> res_stream);

struct ServerHTTPFactory {
  std::shared_ptr<protocol::Server> GetServer(std::shared_ptr<io::Reader> req_stream,
                                              std::shared_ptr<io::Writer> res_stream) const;
};

}  // namespace http
