/*
 * Supplies request heads for tests: one function streams given bytes through the server's head
 * reader, the other builds a POST head around one optional header.
 */
#include "support/head_in_pieces.hpp"

#include "lan/request_head_reader.hpp"
#include "support/memory_connection.hpp"

namespace palomir::test {

Result<LanRequestHead> read_head_in_pieces(std::string_view bytes, std::size_t cycle) {
  MemoryConnection connection(bytes, cycle);
  ConnectionReader reader(connection);
  return read_request_head(reader);
}

std::string head_with_header(std::string_view name, const std::optional<std::string>& value) {
  std::string head = "POST /lan-transfer/t HTTP/1.1\r\nHost: 192.168.1.2\r\n";
  // An empty string still writes the header line, with an empty value.
  if (value) head.append(name).append(": ").append(*value).append("\r\n");
  return head + "\r\n";
}

}  // namespace palomir::test
