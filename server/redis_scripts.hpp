#pragma once

#include <string_view>

// The Lua scripts through which RedisStore changes the shared state: each
// step runs atomically inside Redis, whichever instance asks for it.
namespace tessaport::redis_scripts {

// ARGV: ttl ms, max live codes, issuer token, ticket, candidate codes...
// -> {1, code, serial} or {0, live codes}
extern const std::string_view issue;
// ARGV: token, ticket, ttl ms -> {1, code, serial} or {0}
extern const std::string_view reissue;
// ARGV: code, token or "", new token, ticket, ttl ms -> {1, token, serial} or {0}
extern const std::string_view join;
// ARGV: ticket, ttl ms -> {1, code, role, serial} or {0}
extern const std::string_view redeem;
// ARGV: ttl ms, codes... Keeps live codes alive for another time to live.
extern const std::string_view touch;
// ARGV: window ms, unique event name, then pairs of counter and limit
// -> seconds to wait, 0 when the event was counted
extern const std::string_view take;
// ARGV: counters; each loses one event
extern const std::string_view giveBack;
// ARGV: code, role, connection, ttl ms -> {1, waiting messages...} or {0}
extern const std::string_view attach;
// ARGV: code, role, connection, text, max messages, max bytes, ttl ms
// -> "passed", "queued", "full" or "replaced"
extern const std::string_view relay;
// ARGV: code, role, connection -> the messages waiting for it
extern const std::string_view drain;
// ARGV: code, role, connection
extern const std::string_view detach;

} // namespace tessaport::redis_scripts
