#include "common/plugin/protocol/protocol.h"

#include "common/format/format.h"
#include "common/plugin/protocol/base64.h"

namespace protocol {

void Headers::SetKeyValue(std::string_view key, std::string value) {
  std::vector<std::string> values;
  values.push_back(std::move(value));
  SetKeyValues(key, std::move(values));
}

void Headers::SetKeyValues(std::string_view key, std::vector<std::string> values) {
  if (auto it = fields_.find(key); it != fields_.end()) {
    it->second = std::move(values);
    return;
  }
  fields_.emplace(std::string(key), std::move(values));
}

std::string Headers::GetKeyValue(std::string_view key) const {
  auto it = fields_.find(key);
  if (it == fields_.end() || it->second.empty()) return {};
  return it->second.front();
}

std::vector<std::string> Headers::GetKeyValues(std::string_view key) const {
  auto it = fields_.find(key);
  if (it == fields_.end()) return {};
  return it->second;
}

void Response::SetError(ResponseStatus status, const Error& err) {
  Status = status;
  if (!err) {
    // Even without an error the reply carries the header; it then holds its
    // own name, never an empty value.
    Headers.SetKeyValue(kHeaderErrorCode, std::string(kHeaderErrorCode));
    return;
  }
  Headers.SetKeyValue(kHeaderErrorCode, err.Message());
  Headers.SetKeyValue(kHeaderContentType, "text/plain");

  std::string text = format::Sprintf("%+v", err);
  if (Body) {
    std::string old_body;
    // A failing old body must not hide the error being reported: whatever was
    // read before the failure is still attached.
    (void)io::ReadAll(*Body, old_body);
    text += "\nContent (Base64 Encoded):\n";
    AppendBase64(text, old_body);
  }
  Body = std::make_shared<io::StringReader>(std::move(text));
}

std::shared_ptr<Request> NewRequest() { return std::make_shared<Request>(); }

std::shared_ptr<Response> NewResponse() { return std::make_shared<Response>(); }

}  // namespace protocol
