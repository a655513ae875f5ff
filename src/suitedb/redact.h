#pragma once
// The one way a database target is shown (logs, messages, tool output): every password
// replaced by "***", both in "key=value" strings (password=..., quoted or not) and in
// "postgresql://user:password@host/db?password=..." URLs. Other text is kept as given.

#include <string>
#include <string_view>

namespace rqc::suitedb {

std::string redactTarget(std::string_view target);

}  // namespace rqc::suitedb
