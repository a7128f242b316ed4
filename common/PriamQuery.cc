/*
 * Builds the two parts of a Priam request that carry caller text: a query value percent-encoded
 * byte by byte, and a JSON body whose failed write becomes error 87 with an empty text.
 */
#include "common/PriamQuery.h"

#include <cctype>
#include <cstring>

#include "platform/base/FXErrorUtil.h"
#include "platform/json/TqJsonWriter.h"

namespace TQCassandra {

std::string PriamQueryValue(const std::string& value, const char* literal) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : value) {
    // The byte goes through unsigned char so that isalnum gets a value in its range and bytes at
    // or above 0x80 index kHex correctly; a byte 0xC3 becomes "%C3" (0xC3 >> 4 is 12, giving 'C',
    // and 0xC3 & 0x0F is 3).
    const unsigned char u = static_cast<unsigned char>(c);
    // The '\0' test is needed because strchr matches the terminator when searching for '\0', which
    // would otherwise let a NUL byte through unencoded.
    if (std::isalnum(u) ||
        (c != '\0' && (std::strchr("-._~", c) != nullptr || std::strchr(literal, c) != nullptr))) {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 0x0F];
    }
  }
  return out;
}

CQiError PriamJsonBody(const char* request, const TqJson::ObjectWriter& body, std::string& text) {
  if (!body.Text(text)) {
    // Cleared so that no text from the failed write is left for the caller to send.
    text.clear();
    return FXErrorUtil::ErrorWin32(FXLOC, 87,
                                   "The %s request is not sent: a name or path in it is not "
                                   "UTF-8 text",
                                   request);
  }
  return CQiError::Success();
}

}  // namespace TQCassandra
