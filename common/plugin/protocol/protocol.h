// The records the plugin and the agent exchange, independent of how they
// travel: Request, Response, Headers, Route and the Server interface through
// which the request cycle registers routes, receives the one request and sends
// replies. Also the agent protocol's header keys and the error form of a reply
// (SetError).
//
// Records are made on the heap (NewRequest, NewResponse) and handed around by
// shared pointer; a record is used by one thread at a time. Bodies are byte
// streams that can be read once.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/exception/error.h"
#include "common/io/io.h"

namespace protocol {

using exception::Error;

// A header name; compared byte for byte, so case matters.
using HeaderKey = std::string;
using ResponseStatus = int64_t;
using Parameters = std::map<std::string, std::vector<std::string>>;

// Header fields: one key, any number of values. A missing key is never an
// error.
class Headers {
 public:
  using FieldMap = std::map<HeaderKey, std::vector<std::string>, std::less<>>;

  // The key's list becomes the single value.
  void SetKeyValue(std::string_view key, std::string value);
  // The key's list becomes exactly values.
  void SetKeyValues(std::string_view key, std::vector<std::string> values);
  // The first value; empty text when the key is missing or has no values.
  std::string GetKeyValue(std::string_view key) const;
  // The key's list as stored; empty when the key is missing.
  std::vector<std::string> GetKeyValues(std::string_view key) const;
  bool Contains(std::string_view key) const { return fields_.find(key) != fields_.end(); }

  // Entries in ascending byte order of their names.
  const FieldMap& Fields() const { return fields_; }
  FieldMap& MutableFields() { return fields_; }

 private:
  FieldMap fields_;
};

struct Request;
struct Response;

// The handler bound to a route: a request in, a reply and an error out. When
// the error is present the reply is not used.
using HandleRoute =
    std::function<std::expected<std::shared_ptr<Response>, Error>(std::shared_ptr<Request>)>;

struct Route {
  std::string Path;  // path template in the router syntax
  HandleRoute Handle;
};

struct Request {
  std::string Path;  // the request target as read, query included
  protocol::Headers Headers;
  std::shared_ptr<io::Reader> Body;  // absent when the request has none
  Parameters Params;
  std::shared_ptr<const protocol::Route> Route;                  // absent when no route matched
  std::optional<std::map<std::string, std::string>> PathParams;  // absent when no route matched
  std::string TransactionID;
};

struct Response {
  protocol::Headers Headers;
  std::shared_ptr<io::Reader> Body;  // absent when the reply has none
  ResponseStatus Status = 200;
  std::string TransactionID;  // when empty, the transport takes "X-Request-Id" from Headers

  // The error form of a reply: sets Status, "Velmora-Plugin-Error-Code",
  // "Content-Type" text/plain and a body holding the error's detailed form
  // (followed by the old body in base64, when there was one). With no error
  // only Status and the error-code header (holding its own name) change.
  void SetError(ResponseStatus status, const Error& err);
};

// Empty headers and parameters; everything else empty or absent.
std::shared_ptr<Request> NewRequest();
// Status 200, empty headers, no body.
std::shared_ptr<Response> NewResponse();

// Header keys of the agent protocol.
inline constexpr std::string_view kHeaderRequestID = "X-Request-Id";
inline constexpr std::string_view kHeaderTaskInput = "Velmora-Plugin-Task-Input";
inline constexpr std::string_view kHeaderContentType = "Content-Type";
inline constexpr std::string_view kHeaderBrokerPath = "Velmora-Plugin-Broker-Path";
inline constexpr std::string_view kHeaderPersistData = "Velmora-Plugin-Persist-Data";
inline constexpr std::string_view kHeaderErrorCode = "Velmora-Plugin-Error-Code";

// The transport the request cycle talks through.
class Server {
 public:
  virtual ~Server() = default;
  // Reads one request. On success Route and PathParams are set when a
  // registered route matches.
  virtual std::expected<std::shared_ptr<Request>, Error> ReceiveRequest() = 0;
  // Makes routes known to later ReceiveRequest calls; may be called again.
  virtual void RegisterRoutes(std::vector<std::shared_ptr<const Route>> routes) = 0;
  // Writes one whole reply.
  virtual Error SendResponse(Response& response) = 0;
  // Replaces the request and reply streams.
  virtual void SetReqRespStream(std::shared_ptr<io::Reader> request_stream,
                                std::shared_ptr<io::Writer> response_stream) = 0;
};

}  // namespace protocol
