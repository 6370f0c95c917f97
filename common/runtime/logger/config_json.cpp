// The JSON form of a logger's Config.
#include "common/json/writer.h"
#include "common/runtime/logger/logger.h"

namespace logger {

std::expected<std::string, exception::Error> Config::MarshalJSON() const {
  // A level or destination that was never set has no JSON form.
  if (LogLevel.value.empty()) {
    return std::unexpected(exception::Error::New("logger: logLevel is not set"));
  }
  if (Destination.value.empty()) {
    return std::unexpected(exception::Error::New("logger: destination is not set"));
  }
  json::Writer w;
  w.BeginObject();
  w.Key("name");
  w.String(Name);
  w.Key("filename");
  w.String(FileName);
  w.Key("maxsize");
  w.Int(MaxSize);
  w.Key("maxage");
  w.Int(MaxAge);
  w.Key("maxbackups");
  w.Int(MaxBackups);
  w.Key("servicename");
  w.String(ServiceName);
  w.Key("filler");
  w.String(Filler);
  w.Key("logLevel");
  w.Raw(LogLevel.MarshalJSON());
  w.Key("destination");
  w.Raw(Destination.MarshalJSON());
  w.Key("CallDepth");
  w.Int(CallDepth);
  w.EndObject();
  return w.Take();
}

}  // namespace logger
