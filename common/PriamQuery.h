#pragma once

#include <string>

#include "platform/base/QiError.h"

namespace TqJson {
class ObjectWriter;
}

namespace TQCassandra {

// `value` as one value of a Priam resource's query ("name?key=value&..."):
// letters, digits, "-._~" and the characters of `literal` go as they are,
// every other byte is percent-encoded, so that a name or path holding "&",
// "=", "#", "?", "%" or a blank can never add, cut or change a parameter.
std::string PriamQueryValue(const std::string& value, const char* literal = "");

// The text of the JSON body of the Priam request `request`. Every body goes
// through here, under one rule: a name or value that is not UTF-8 fails
// (87) and the request is not sent, since JSON text cannot carry such bytes
// and a replaced byte would name another keyspace, table or path.
CQiError PriamJsonBody(const char* request, const TqJson::ObjectWriter& body, std::string& text);

}  // namespace TQCassandra
