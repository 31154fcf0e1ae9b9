// A scripted HTTP peer: the fuzz build's port of the platform's socket and TLS headers (the
// scripted-peer library, linked in place of platform-socket and platform-tls), so a whole
// transfer runs in memory: no descriptor, no wait, no name lookup and no TLS library is
// involved. A platform function it does not define fails the link.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ScriptedPeerScript {
  std::vector<std::string> responses;  // what the server sends on each connection, in order
  std::uint32_t seed;                  // drives read sizes and hiccups
  int maxChunk;                        // a receive returns 1 to maxChunk bytes
  int hiccupRate;                      // 0: none; else about one call in hiccupRate fails or waits
};

struct ScriptedPeerStats {
  long calls;                         // every socket call made since the reset
  int openSockets;                    // opened and not yet closed
  int openSessions;                   // TLS sessions created and not yet deleted
  int connections;                    // connects accepted
  std::vector<std::string> requests;  // bytes received from the client, per connection
};

// Starts a new script; every earlier socket is forgotten.
void ScriptedPeer_Reset(const ScriptedPeerScript& script);
// Ends the run if the client has made more than `limit` socket calls since the reset.
void ScriptedPeer_SetCallLimit(long limit);
const ScriptedPeerStats& ScriptedPeer_GetStats();
