#pragma once
// The one way a database target is shown (logs, messages, tool output): every password
// replaced by "***", both in "key=value" strings (password=..., quoted or not) and in
// "postgresql://user:password@host/db?password=..." URLs. Other text is kept as given.

#include <string>
#include <string_view>

namespace rqc::suitedb {

std::string redactTarget(std::string_view target);
// `text` as one word of a shell command to copy: as it is when it holds only characters no
// shell treats specially, otherwise in single quotes ("a&b" -> 'a&b').
std::string shellWord(std::string_view text);

}  // namespace rqc::suitedb
