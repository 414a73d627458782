// SPDX-License-Identifier: Apache-2.0
#pragma once

// The kernel's tables of IPv4 TCP and UDP sockets (/proc/net/tcp, /proc/net/udp), read once per
// call: what the stream servers and the tests ask about the sockets on 127.0.0.1.

#include <string>
#include <vector>

namespace fixtures {

enum class SocketKind { Tcp, Udp };

// One socket: its two ends as the kernel writes them, address and port in hexadecimal
// ("0100007F:1F90" is 127.0.0.1:8080), its state ("01" for an established TCP connection) and
// the bytes the kernel holds for it unread.
struct SocketRow {
  std::string local;
  std::string remote;
  std::string state;
  unsigned long unread = 0;
};

// Every socket of `kind`; empty when the table cannot be read.
std::vector<SocketRow> socketTable(SocketKind kind);

// The port of an end as the kernel writes it; -1 when the text is no end.
int portOf(const std::string& end);

// 127.0.0.1:port as the kernel writes it.
std::string loopbackEnd(int port);

}  // namespace fixtures
