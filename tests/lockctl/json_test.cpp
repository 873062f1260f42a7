// JSON strings: what a key path or a device name can hold comes out as valid
// UTF-8 JSON, whatever bytes it had.
#include <gtest/gtest.h>

#include "lockctl/json.h"

namespace lockctl {
namespace {

TEST(LockctlJson, EscapesStrings) {
  const struct {
    std::string in;
    const char* out;
  } cases[] = {
      {"", "\"\""},
      {"\\\\.\\MyTokvar0", "\"\\\\\\\\.\\\\MyTokvar0\""},
      {"a\"b", "\"a\\\"b\""},
      {"line\nend\t\r", "\"line\\nend\\t\\r\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"\x1f\x7f", "\"\\u001F\\u007F\""},
      {"宋体", "\"宋体\""},
      {"\xC0\xAF", "\"\\uFFFD\\uFFFD\""},          // overlong '/'
      {"\xB7\xC7", "\"\\uFFFD\\uFFFD\""},          // GB2312 bytes, not UTF-8
      {"\xED\xA0\x80", "\"\\uFFFD\\uFFFD\\uFFFD\""},  // a surrogate
      {"\xE5\xAE", "\"\\uFFFD\\uFFFD\""},          // cut short
      {"\xF0\x9F\x94\x91", "\"\xF0\x9F\x94\x91\""},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonString(c.in), c.out) << c.in;
}

TEST(LockctlJson, BuildsObjectsAndArrays) {
  JsonArray array;
  array.Add("1").Add("{}");
  JsonObject object;
  object.String("a", "b").Number("n", -2147483648LL).Number("u", 4294967295LL).Bool("t", true)
      .Null("z").Raw("list", array.str());
  EXPECT_EQ(object.str(),
            "{\"a\":\"b\",\"n\":-2147483648,\"u\":4294967295,\"t\":true,\"z\":null,\"list\":[1,{}]}");
  EXPECT_EQ(JsonObject().str(), "{}");
  EXPECT_EQ(JsonArray().str(), "[]");
}

}  // namespace
}  // namespace lockctl
