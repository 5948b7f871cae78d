// Request targets, query strings, bearer headers and the table query grammar over arbitrary
// bytes: the path every REST and realtime request goes through before anything else.
#include "request_target.hpp"
#include "rest/query.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)kelto::bearer_token(text);
  if (auto target = kelto::parse_request_target(text)) {
    (void)target->param("apikey");
    if (auto query = kelto::parse_table_query(target->params)) {
      for (const auto& column : query->columns) {
        if (column != "*" && !kelto::is_identifier(column)) __builtin_trap();
      }
    }
  }
  const auto q = text.find('?');
  if (q != std::string_view::npos) (void)kelto::parse_query_string(text.substr(q + 1));
  return 0;
}
