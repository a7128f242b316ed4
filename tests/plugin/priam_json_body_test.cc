// The one rule for the JSON bodies of Priam requests: text goes as the JSON
// library writes it; a name or value that is not UTF-8 is refused.

#include <gtest/gtest.h>

#include <string>

#include "common/PriamQuery.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/json/TqJsonWriter.h"

namespace {

TEST(PriamJsonBody, TextIsWrittenAndBytesThatAreNotUtf8AreRefused) {
  struct Case {
    const char* name;
    std::string value;
    const char* body;  // null: refused
  } cases[] = {
      {"plain", "ks", "{\"keyspace\":\"ks\",\"n\":2}"},
      {"quote and backslash", "a\"b\\c", "{\"keyspace\":\"a\\\"b\\\\c\",\"n\":2}"},
      {"UTF-8", "k\xc3\xa9", "{\"keyspace\":\"k\xc3\xa9\",\"n\":2}"},
      {"a stray byte", "k\xff", nullptr},
      {"a cut sequence", "k\xc3", nullptr},
      {"an overlong form", "\xc0\xaf", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = "left over";
    CQiError e = TQCassandra::PriamJsonBody(
        "TruncateTable", TqJson::ObjectWriter().Add("keyspace", c.value).Add("n", 2), text);
    if (c.body) {
      ASSERT_FALSE(e.IsError()) << e.AsString(2);
      EXPECT_EQ(text, c.body);
    } else {
      EXPECT_TRUE(FXErrorUtil::IsWin32(e, 87));
      EXPECT_EQ(e.GetMessage(),
                "The TruncateTable request is not sent: a name or path in it is not UTF-8 text");
      EXPECT_TRUE(text.empty());
    }
  }
}

}  // namespace
