#include "privacy/zvpn/proxy/proxy_connection.h"

namespace ovex::privacy {

namespace {

// An answer that cannot be held becomes the busy answer, its memory freed.
void replace_with_busy(ProxyAnswer& answer) {
  free_memory(answer.body);
  answer = busy_answer();
}

// The bytes of an answer that the server holds until the client has taken
// them: the body that goes out, and the header fields counted as a request
// head's are.
std::size_t held_answer_bytes(const ProxyAnswer& answer, bool head_request) {
  std::size_t bytes = answer_has_no_body(answer.status) || head_request ? 0 : answer.body.size();
  for (const auto& [name, value] : answer.headers)
    bytes += name.size() + value.size() + kFieldOverhead;
  return bytes;
}

}  // namespace

bool answer_has_no_body(unsigned status) {
  return status == 204 || status == 304;
}

void hold_answer(ProxyAnswer& answer, ByteShare& share, bool head_request) {
  if (!share.resize(held_answer_bytes(answer, head_request))) {
    share.release();
    replace_with_busy(answer);
  }
}

}  // namespace ovex::privacy
