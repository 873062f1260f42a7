#include "lockctl/json.h"

#include <cstdio>

namespace lockctl {
namespace {

// Length of the valid UTF-8 sequence at text[i], or 0 when there is none.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t length = 0;
  uint32_t low = 0;
  if (lead >= 0xC2 && lead <= 0xDF) length = 2, low = 0x80;
  else if (lead >= 0xE0 && lead <= 0xEF) length = 3, low = 0x800;
  else if (lead >= 0xF0 && lead <= 0xF4) length = 4, low = 0x10000;
  else return 0;
  if (i + length > text.size()) return 0;
  uint32_t point = lead & (0x7Fu >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto c = static_cast<unsigned char>(text[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    point = (point << 6) | (c & 0x3F);
  }
  const bool surrogate = point >= 0xD800 && point <= 0xDFFF;
  return point < low || point > 0x10FFFF || surrogate ? 0 : length;
}

void AppendEscaped(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
  }
  char code[8];
  std::snprintf(code, sizeof code, "\\u%04X", c);
  out += code;
}

}  // namespace

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == '"' || c == '\\' || c == 0x7F) AppendEscaped(out, c);
      else out += static_cast<char>(c);
      ++i;
      continue;
    }
    const std::size_t length = Utf8SequenceLength(text, i);
    if (length == 0) {
      out += "\\uFFFD";
      ++i;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out + "\"";
}

void JsonObject::Name(std::string_view name) {
  if (!body_.empty()) body_ += ",";
  body_ += JsonString(name);
  body_ += ":";
}

JsonObject& JsonObject::String(std::string_view name, std::string_view text) {
  Name(name);
  body_ += JsonString(text);
  return *this;
}

JsonObject& JsonObject::Number(std::string_view name, int64_t number) {
  Name(name);
  body_ += std::to_string(number);
  return *this;
}

JsonObject& JsonObject::Bool(std::string_view name, bool value) {
  Name(name);
  body_ += value ? "true" : "false";
  return *this;
}

JsonObject& JsonObject::Null(std::string_view name) {
  Name(name);
  body_ += "null";
  return *this;
}

JsonObject& JsonObject::Raw(std::string_view name, std::string_view value) {
  Name(name);
  body_ += value;
  return *this;
}

JsonArray& JsonArray::Add(std::string_view value) {
  if (!body_.empty()) body_ += ",";
  body_ += value;
  return *this;
}

}  // namespace lockctl
