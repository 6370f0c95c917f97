/*
 * Connects the request stream, parser, router and response writer behind protocol::Server.
 * ReceiveRequest takes the current request stream under streams_mu_ and makes sure it reads
 * through a large enough BufferedReader. It then parses one head with ReadRequest, builds a
 * protocol::Request, and routes it by the decoded path. RegisterRoutes fills the router and
 * routeMap, which links each router entry to its Route. SendResponse takes the current response
 * stream and serialises the reply while holding send_mu_.
 */
#include "common/plugin/protocol/http/server.h"

#include <string>
#include <utility>

#include "common/plugin/protocol/http/buffered_reader.h"
#include "common/plugin/protocol/http/request_reader.h"
#include "common/plugin/protocol/http/response_writer.h"
#include "common/runtime/logger/logger.h"

namespace http {

serverHTTP::serverHTTP(std::shared_ptr<io::Reader> req_stream,
                       std::shared_ptr<io::Writer> res_stream)
    : reqStream(std::move(req_stream)), resStream(std::move(res_stream)) {}

void serverHTTP::SetReqRespStream(std::shared_ptr<io::Reader> request_stream,
                                  std::shared_ptr<io::Writer> response_stream) {
  // Both streams are swapped together under the lock; calls already running hold their own
  // shared_ptr copies.
  std::lock_guard lock(streams_mu_);
  reqStream = std::move(request_stream);
  resStream = std::move(response_stream);
}

void serverHTTP::RegisterRoutes(std::vector<std::shared_ptr<const protocol::Route>> routes) {
  // The router is created on the first call; later calls append their entries after the existing
  // ones.
  if (!muxRouter) muxRouter = std::make_unique<Router>();
  for (auto& route : routes) {
    if (!route) continue;
    auto entry = muxRouter->Add(route->Path);
    if (!entry) {
      logger::Get()->Error(std::string(logger::kNilTransactionID), "ErrInvalidPluginPath",
                           "route %q refused: %s", route->Path, entry.error());
      continue;
    }
    // Keyed by the entry's address, which stays valid as long as muxRouter lives.
    routeMap[*entry] = route;
  }
}

std::expected<std::shared_ptr<protocol::Request>, exception::Error> serverHTTP::ReceiveRequest() {
  std::shared_ptr<io::Reader> stream;
  {
    std::lock_guard lock(streams_mu_);
    stream = reqStream;
  }
  // Reuses the stream when it is already a BufferedReader with at least kRequestBufferSize bytes
  // of buffer; otherwise it wraps it in a new one of that size.
  auto reader = std::dynamic_pointer_cast<BufferedReader>(stream);
  if (!reader || reader->BufferSize() < kRequestBufferSize) {
    reader = std::make_shared<BufferedReader>(stream, kRequestBufferSize);
  }
  FSP_ASSIGN_OR_RETURN(RequestHead head, ReadRequest(reader));

  auto request = protocol::NewRequest();
  // Path keeps the target as String() writes it back, while routing below matches the
  // percent-decoded head.target.path.
  request->Path = head.target.String();
  request->Headers = std::move(head.headers);
  request->Body = std::move(head.body);
  // Before any RegisterRoutes there is no router, so Route and PathParams stay as NewRequest made
  // them.
  if (muxRouter) {
    if (auto match = muxRouter->Match(head.target.path)) {
      // at() cannot miss, because the router only holds entries added in RegisterRoutes, each of
      // which got a routeMap key.
      request->Route = routeMap.at(match->entry);
      request->PathParams = std::move(match->variables);
    }
  }
  return request;
}

exception::Error serverHTTP::SendResponse(protocol::Response& response) {
  std::shared_ptr<io::Writer> stream;
  {
    std::lock_guard lock(streams_mu_);
    stream = resStream;
  }
  // send_mu_ is taken after the stream is copied and held through the body read and the Write, so
  // concurrent replies go out whole and one after another.
  std::lock_guard lock(send_mu_);
  return responseSerializeRaw(response, *stream);
}

std::shared_ptr<protocol::Server> GetServer(std::shared_ptr<io::Reader> req_stream,
                                            std::shared_ptr<io::Writer> res_stream) {
  return std::make_shared<serverHTTP>(std::move(req_stream), std::move(res_stream));
}

// Forwards to the free GetServer, so both paths build the same server.
std::shared_ptr<protocol::Server> ServerHTTPFactory::GetServer(
    std::shared_ptr<io::Reader> req_stream, std::shared_ptr<io::Writer> res_stream) const {
  return http::GetServer(std::move(req_stream), std::move(res_stream));
}

}  // namespace http
