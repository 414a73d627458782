// SPDX-License-Identifier: Apache-2.0
#include "socket_table.hpp"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace fixtures {

// Reads a kernel socket table into rows, whose ends stay as text to be compared with loopbackEnd's
// or turned into a port by portOf.
std::vector<SocketRow> socketTable(SocketKind kind) {
  std::ifstream table(kind == SocketKind::Udp ? "/proc/net/udp" : "/proc/net/tcp");
  std::vector<SocketRow> rows;
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, queues;
    SocketRow row;
    fields >> slot >> row.local >> row.remote >> row.state >> queues;
    // tx_queue:rx_queue, both in hexadecimal.
    const std::size_t colon = queues.find(':');
    if (!fields || colon == std::string::npos) continue;
    row.unread = std::stoul(queues.substr(colon + 1), nullptr, 16);
    rows.push_back(row);
  }
  return rows;
}

int portOf(const std::string& end) {
  const std::size_t colon = end.find(':');
  if (colon == std::string::npos || colon + 1 == end.size()) return -1;
  std::size_t used = 0;
  const int port = std::stoi(end.substr(colon + 1), &used, 16);
  // Trailing characters that are not hexadecimal spoil the port: "1F90" uses all 4 and gives 8080,
  // "1F9x" only 3 and gives -1.
  return used == end.size() - colon - 1 ? port : -1;
}

std::string loopbackEnd(int port) {
  char text[32];
  // Upper case and zero padding matter, since udpBound compares the text exactly: port 80 becomes
  // "0100007F:0050".
  std::snprintf(text, sizeof text, "0100007F:%04X", port);
  return text;
}

}  // namespace fixtures
