#pragma once

// The few socket operations the stand-in agent needs, over POSIX or Winsock. Kept apart from the
// exports because <windows.h> declares a GetVersion of its own.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace tarvik_agent {

using Socket = std::uintptr_t;
inline constexpr Socket kNoSocket = ~Socket{0};

void initSockets();

// Keeps the module that holds `address` loaded for the rest of the process.
void pinModule(const void* address);

// A connected TCP socket to host:port, or kNoSocket with `error` set. Gives up after `timeout`
// per address, and early once `stopRequested` says so.
Socket connectTo(const std::string& host, const std::string& port,
                 std::chrono::milliseconds timeout, const std::function<bool()>& stopRequested,
                 std::string& error);

// Whether the peer still holds the connection; drains and drops what it sent.
bool stillOpen(Socket socket, std::string& reason);

void closeSocket(Socket socket);

} // namespace tarvik_agent
