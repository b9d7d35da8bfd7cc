/*
 * Keeps codes, their tokens and tickets, and the messages between a code's two roles in Redis.
 * issue, reissue and join end in a ticket, redeem uses it up, and attach then records a connection
 * under the code. From there relay queues a message and publishes a notice, drain hands the queue
 * over, and detach clears what the connection left. The hash of the code is the state they share:
 * its o, p and s fields decide who may send, who may receive and whether both sides belong to the
 * same exchange. Zero or an empty list means that nothing was granted or handed over.
 */
#include "server/redis_scripts.hpp"

// Keys, all under "tessaport:":
//   code:<code>          hash: serial; t0/t1 the tokens, k0/k1 the tickets,
//                        g0/g1 when each ticket was granted,
//                        o0/o1 the relay connections, b0/b1 the bytes waiting
//                        for each role (0 the issuer, 1 the joiner), p0/p1
//                        the other role's connection each is paired with,
//                        s0/s1 set once that connection has spoken
//   token:<token>        "<code>:<role>"
//   ticket:<ticket>      "<code>:<role>"
//   queue:<code>:<role>  list of messages waiting for the role
//   codes                sorted set of live codes by expiry time, to count them
//   serial               counter naming codes in logs
//   rate:<counter>       sorted set of events by time
// Every key of a code expires with it. A relay connection is named
// "<instance>:<number>"; an instance hears on channel instance:<instance>
// "d <code> <role>" when messages wait for its connection and "c <connection>"
// when its connection has been replaced.
//
// Key names are built inside the scripts: the state is meant for one Redis,
// not a cluster.

namespace tessaport::redis_scripts {

// Literal concatenation puts these helpers in front of every script, so a change here changes
// every script's SHA-1. nowMs joins the seconds and microseconds of TIME: 1700000000 and 123456
// give 1700000000123. touch moves the expiry of all keys of a code together; absent hash fields
// come back as false and are skipped, and PEXPIRE on an absent queue does nothing. grant deletes
// the role's former ticket, so at most one works, and stores the new one before touch reads it.
// instanceOf turns "ab12:7" into the channel "tessaport:instance:ab12".
#define TESSAPORT_LUA_PRELUDE                                                                                          \
    "local P = 'tessaport:'\n"                                                                                         \
    "local function nowMs()\n"                                                                                         \
    "  local t = redis.call('TIME')\n"                                                                                 \
    "  return tonumber(t[1]) * 1000 + math.floor(tonumber(t[2]) / 1000)\n"                                             \
    "end\n"                                                                                                            \
    "local function touch(code, ttl)\n"                                                                                \
    "  local h = P .. 'code:' .. code\n"                                                                               \
    "  local f = redis.call('HMGET', h, 't0', 't1', 'k0', 'k1')\n"                                                     \
    "  redis.call('PEXPIRE', h, ttl)\n"                                                                                \
    "  for i = 1, 2 do if f[i] then redis.call('PEXPIRE', P .. 'token:' .. f[i], ttl) end end\n"                       \
    "  for i = 3, 4 do if f[i] then redis.call('PEXPIRE', P .. 'ticket:' .. f[i], ttl) end end\n"                      \
    "  redis.call('PEXPIRE', P .. 'queue:' .. code .. ':0', ttl)\n"                                                    \
    "  redis.call('PEXPIRE', P .. 'queue:' .. code .. ':1', ttl)\n"                                                    \
    "  redis.call('ZADD', P .. 'codes', nowMs() + ttl, code)\n"                                                        \
    "end\n"                                                                                                            \
    "local function grant(code, role, ticket, ttl)\n"                                                                  \
    "  local h = P .. 'code:' .. code\n"                                                                               \
    "  local old = redis.call('HGET', h, 'k' .. role)\n"                                                               \
    "  if old then redis.call('DEL', P .. 'ticket:' .. old) end\n"                                                     \
    "  redis.call('HSET', h, 'k' .. role, ticket, 'g' .. role, nowMs())\n"                                             \
    "  redis.call('SET', P .. 'ticket:' .. ticket, code .. ':' .. role, 'PX', ttl)\n"                                  \
    "  touch(code, ttl)\n"                                                                                             \
    "end\n"                                                                                                            \
    "local function instanceOf(connection)\n"                                                                          \
    "  return P .. 'instance:' .. string.match(connection, '^([^:]+)')\n"                                              \
    "end\n"

// Expired codes leave the sorted set first, so ZCARD counts live ones only. The first candidate
// without a hash is taken; serial and t0 are written before grant, because the touch inside it
// sets the expiry of a hash that must already exist. A {0, live} with live below the limit means
// that every candidate was in use, and the caller may try others.
const std::string_view issue = TESSAPORT_LUA_PRELUDE R"lua(
local ttl = tonumber(ARGV[1])
local codes = P .. 'codes'
redis.call('ZREMRANGEBYSCORE', codes, '-inf', nowMs())
local live = redis.call('ZCARD', codes)
if live >= tonumber(ARGV[2]) then return {0, live} end
for i = 5, #ARGV do
  local code = ARGV[i]
  local h = P .. 'code:' .. code
  if redis.call('EXISTS', h) == 0 then
    local serial = redis.call('INCR', P .. 'serial')
    redis.call('HSET', h, 'serial', serial, 't0', ARGV[3])
    redis.call('SET', P .. 'token:' .. ARGV[3], code .. ':0', 'PX', ttl)
    grant(code, 0, ARGV[4], ttl)
    return {1, code, serial}
  end
end
return {0, live}
)lua";

// The token must lead to role 0 and still be the one in the hash. The pattern accepts codes made
// of digits only. HGET yields a string, so the serial goes through tonumber to reach C++ as an
// integer reply.
const std::string_view reissue = TESSAPORT_LUA_PRELUDE R"lua(
local binding = redis.call('GET', P .. 'token:' .. ARGV[1])
if not binding then return {0} end
local code, role = string.match(binding, '^(%d+):(%d)$')
local h = P .. 'code:' .. code
if role ~= '0' or redis.call('HGET', h, 't0') ~= ARGV[1] then return {0} end
grant(code, 0, ARGV[2], tonumber(ARGV[3]))
return {1, code, tonumber(redis.call('HGET', h, 'serial'))}
)lua";

// A joiner who shows the stored token keeps it and only gets a new ticket. Another one is refused
// while o1 is set or the last ticket is younger than the grace time: granted at 1000 with a grace
// of 10000, it blocks at 5000 but no longer at 11000. After that the old token is deleted, so it
// cannot lead back to the code.
const std::string_view join = TESSAPORT_LUA_PRELUDE R"lua(
-- ARGV: code, the joiner's token, a new token, a new ticket, the time to live,
-- how long a granted ticket is taken as about to be used. Returns {0} for no
-- such code, {2} while the earlier joiner is there, else {1, token, serial, replaced}.
local code = ARGV[1]
local ttl = tonumber(ARGV[5])
local h = P .. 'code:' .. code
if redis.call('EXISTS', h) == 0 then return {0} end
local token = redis.call('HGET', h, 't1')
local replaced = 0
if ARGV[2] == '' or ARGV[2] ~= token then
  if token then
    local f = redis.call('HMGET', h, 'o1', 'k1', 'g1')
    if f[1] or (f[2] and nowMs() - tonumber(f[3] or '0') < tonumber(ARGV[6])) then return {2} end
    replaced = 1
    redis.call('DEL', P .. 'token:' .. token)
  end
  token = ARGV[3]
  redis.call('HSET', h, 't1', token)
  redis.call('SET', P .. 'token:' .. token, code .. ':1', 'PX', ttl)
end
grant(code, 1, ARGV[4], ttl)
return {1, token, tonumber(redis.call('HGET', h, 'serial')), replaced}
)lua";

// GET and DEL happen in one script, so of two requests with the same ticket only one succeeds. The
// ticket must also match the k field of its role, which fails when the code has expired. Success
// renews the whole code through touch.
const std::string_view redeem = TESSAPORT_LUA_PRELUDE R"lua(
local key = P .. 'ticket:' .. ARGV[1]
local binding = redis.call('GET', key)
if not binding then return {0} end
redis.call('DEL', key)
local code, role = string.match(binding, '^(%d+):(%d)$')
local h = P .. 'code:' .. code
if redis.call('HGET', h, 'k' .. role) ~= ARGV[1] then return {0} end
redis.call('HDEL', h, 'k' .. role)
touch(code, tonumber(ARGV[2]))
return {1, code, tonumber(role), tonumber(redis.call('HGET', h, 'serial'))}
)lua";

// The EXISTS test matters: touch would otherwise add an expired code to the sorted set again, and
// issue would count it as live.
const std::string_view touch = TESSAPORT_LUA_PRELUDE R"lua(
local ttl = tonumber(ARGV[1])
for i = 2, #ARGV do
  if redis.call('EXISTS', P .. 'code:' .. ARGV[i]) == 1 then touch(ARGV[i], ttl) end
end
return 0
)lua";

// The window slides: events at least one window old are dropped before counting. With a window of
// 60000, the oldest event at 10000 and now at 45500, the wait is 24.5 seconds, rounded up to 25.
// The event name must be unique, since ZADD with a known member only moves its score.
const std::string_view take = TESSAPORT_LUA_PRELUDE R"lua(
-- ARGV: the window, the event, then pairs of counter and limit. Checks every
-- counter, then counts the event in each unless one is full: one step, so that
-- requests in parallel cannot all pass. Returns the longest wait, 0 when counted.
local window = tonumber(ARGV[1])
local now = nowMs()
local wait = 0
for i = 3, #ARGV, 2 do
  local key = P .. 'rate:' .. ARGV[i]
  redis.call('ZREMRANGEBYSCORE', key, '-inf', now - window)
  if redis.call('ZCARD', key) >= tonumber(ARGV[i + 1]) then
    local oldest = redis.call('ZRANGE', key, 0, 0, 'WITHSCORES')
    wait = math.max(wait, 1, math.ceil((tonumber(oldest[2]) + window - now) / 1000))
  end
end
if wait > 0 then return wait end
for i = 3, #ARGV, 2 do
  local key = P .. 'rate:' .. ARGV[i]
  redis.call('ZADD', key, now, ARGV[2])
  redis.call('PEXPIRE', key, window)
end
return 0
)lua";

// Rank -1 is the newest event, so the oldest, from which take works out the wait, stays unless it
// is the only one. An empty counter is left as it is.
const std::string_view giveBack = TESSAPORT_LUA_PRELUDE R"lua(
-- ARGV: the counters. Which event goes does not matter, only how many are left.
for i = 1, #ARGV do redis.call('ZREMRANGEBYRANK', P .. 'rate:' .. ARGV[i], -1, -1) end
return 0
)lua";

// Both byte counts return to 0 because both queues are emptied: one is discarded, the other
// returned behind a leading 1, as in {1, "a", "b"}. If the other side has already spoken to an
// older partner, its p field keeps naming that one, and its next relay answers 'left'. If it has
// spoken without a partner, the two are paired and its waiting words are handed over here.
const std::string_view attach = TESSAPORT_LUA_PRELUDE R"lua(
local code, role, connection = ARGV[1], ARGV[2], ARGV[3]
local other = tostring(1 - tonumber(role))
local h = P .. 'code:' .. code
if redis.call('EXISTS', h) == 0 then return {0} end
local older = redis.call('HGET', h, 'o' .. role)
redis.call('HSET', h, 'o' .. role, connection, 'b' .. role, 0, 'b' .. other, 0)
redis.call('HDEL', h, 'p' .. role, 's' .. role)
-- Paired with the other connection unless that one has spoken in an older exchange.
local present = redis.call('HGET', h, 'o' .. other)
if present and not (redis.call('HGET', h, 'p' .. other) and redis.call('HGET', h, 's' .. other)) then
  redis.call('HSET', h, 'p' .. role, present, 'p' .. other, connection)
end
-- What the older connection sent belongs to an exchange its successor starts again.
redis.call('DEL', P .. 'queue:' .. code .. ':' .. other)
local queue = P .. 'queue:' .. code .. ':' .. role
local waiting = redis.call('LRANGE', queue, 0, -1)
redis.call('DEL', queue)
if older and older ~= connection then
  redis.call('PUBLISH', instanceOf(older), 'c ' .. older)
end
table.insert(waiting, 1, 1)
return waiting
)lua";

// Only the connection recorded for the role may send. When its partner is gone or replaced, a
// sender that has spoken gets 'left', while a silent one is unpaired and its text queued for
// whoever comes next. Sizes are in bytes and the limit itself is allowed: with 900 waiting and a
// limit of 1000, 100 more fit and 101 are 'full'. RPUSH may create the list without an expiry,
// hence the PEXPIRE.
const std::string_view relay = TESSAPORT_LUA_PRELUDE R"lua(
local code, role, connection, text = ARGV[1], ARGV[2], ARGV[3], ARGV[4]
local h = P .. 'code:' .. code
if redis.call('HGET', h, 'o' .. role) ~= connection then return 'replaced' end
local other = tostring(1 - tonumber(role))
local partner = redis.call('HGET', h, 'p' .. role)
local receiver = redis.call('HGET', h, 'o' .. other)
if partner and partner ~= receiver then
  if redis.call('HGET', h, 's' .. role) then return 'left' end
  redis.call('HDEL', h, 'p' .. role)
  partner = false
end
local queue = P .. 'queue:' .. code .. ':' .. other
local bytes = tonumber(redis.call('HGET', h, 'b' .. other) or '0')
if redis.call('LLEN', queue) >= tonumber(ARGV[5]) or bytes + #text > tonumber(ARGV[6]) then return 'full' end
redis.call('RPUSH', queue, text)
redis.call('PEXPIRE', queue, ARGV[7])
redis.call('HINCRBY', h, 'b' .. other, #text)
redis.call('HSET', h, 's' .. role, 1)
-- Unpaired, the words wait for the other role's next connection.
if partner then
  redis.call('PUBLISH', instanceOf(receiver), 'd ' .. code .. ' ' .. other)
  return 'passed'
end
return 'queued'
)lua";

// A connection that was replaced, or whose partner is no longer the other role's current
// connection, gets an empty list and the queue stays untouched. Reading, deleting and resetting
// the byte count in one script leaves no gap in which relay could add a message that is then lost.
const std::string_view drain = TESSAPORT_LUA_PRELUDE R"lua(
local code, role, connection = ARGV[1], ARGV[2], ARGV[3]
local h = P .. 'code:' .. code
if redis.call('HGET', h, 'o' .. role) ~= connection then return {} end
local other = tostring(1 - tonumber(role))
if redis.call('HGET', h, 'p' .. role) ~= redis.call('HGET', h, 'o' .. other) then return {} end
local queue = P .. 'queue:' .. code .. ':' .. role
local waiting = redis.call('LRANGE', queue, 0, -1)
if #waiting > 0 then
  redis.call('DEL', queue)
  redis.call('HSET', h, 'b' .. role, 0)
end
return waiting
)lua";

// A late call from a replaced connection returns 0 and leaves its successor alone. Undelivered
// messages from this connection are dropped, while those waiting for its role remain. The other
// side's p field still names it, which is how relay notices that the partner has left.
const std::string_view detach = TESSAPORT_LUA_PRELUDE R"lua(
local code, role, connection = ARGV[1], ARGV[2], ARGV[3]
local h = P .. 'code:' .. code
if redis.call('HGET', h, 'o' .. role) ~= connection then return 0 end
local other = tostring(1 - tonumber(role))
redis.call('HDEL', h, 'o' .. role, 'p' .. role, 's' .. role)
redis.call('HSET', h, 'b' .. other, 0)
redis.call('DEL', P .. 'queue:' .. code .. ':' .. other)
return 1
)lua";

#undef TESSAPORT_LUA_PRELUDE

} // namespace tessaport::redis_scripts
