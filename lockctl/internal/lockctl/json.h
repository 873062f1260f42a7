// A small JSON writer for lockctl's output: one object built field by field,
// strings escaped as UTF-8 (a byte that is not UTF-8 becomes U+FFFD).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace lockctl {

// The JSON text of a string, quotes included.
std::string JsonString(std::string_view text);

class JsonObject {
 public:
  JsonObject& String(std::string_view name, std::string_view text);
  JsonObject& Number(std::string_view name, int64_t number);
  JsonObject& Bool(std::string_view name, bool value);
  JsonObject& Null(std::string_view name);
  // value is JSON text already (an object or an array).
  JsonObject& Raw(std::string_view name, std::string_view value);
  std::string str() const { return "{" + body_ + "}"; }

 private:
  void Name(std::string_view name);
  std::string body_;
};

// "[a,b,c]" of JSON texts.
class JsonArray {
 public:
  JsonArray& Add(std::string_view value);
  std::string str() const { return "[" + body_ + "]"; }

 private:
  std::string body_;
};

}  // namespace lockctl
