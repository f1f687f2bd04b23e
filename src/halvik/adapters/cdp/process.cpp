#include "halvik/adapters/cdp/process.h"

namespace halvik::cdp {

void MessageFramer::feed(std::string_view bytes, std::vector<std::string>& out) {
  // Only the new bytes are searched: a picture reply of several megabytes arrives in
  // many small reads.
  std::size_t scan_from = buffer_.size();
  buffer_.append(bytes);
  std::size_t start = 0;
  for (std::size_t nul = buffer_.find('\0', scan_from); nul != std::string::npos;
       nul = buffer_.find('\0', start)) {
    out.emplace_back(buffer_, start, nul - start);
    start = nul + 1;
  }
  buffer_.erase(0, start);
}

}  // namespace halvik::cdp
