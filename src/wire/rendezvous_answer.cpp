/*
 * Writes, reads and logs the answer to a key request. answerJson builds the one body that both the
 * wire form and the log form use, so a member added there also reaches the log, and answerLogText
 * must mask it first if it is secret. Reading sorts a body into granted, unknown code or unusable,
 * and fills in the answer only when it is granted.
 */
#include "wire/rendezvous_answer.hpp"

#include "wire/json_member.hpp"

namespace tessaport {
namespace {

constexpr std::string_view keyMember = "key";
constexpr std::string_view signalServerMember = "signalserver";
constexpr std::string_view iceServersMember = "iceservers";
constexpr std::string_view initiatorMember = "initiator";
constexpr std::string_view accessTokenMember = "access_token";

Json answerJson(const RendezvousAnswer& answer)
{
    Json body = Json::object();
    body[std::string(keyMember)] = answer.code;
    body[std::string(signalServerMember)] = answer.signalServer;
    body[std::string(iceServersMember)] = iceServerListJson(answer.iceServers);
    body[std::string(initiatorMember)] = answer.initiator;
    body[std::string(accessTokenMember)] = answer.accessToken;
    return body;
}

} // namespace

std::string encodeRendezvousAnswer(const RendezvousAnswer& answer)
{
    return answerJson(answer).dump();
}

std::string encodeAnswerError(std::string_view text)
{
    Json body = Json::object();
    body[std::string(answerErrorMember)] = text;
    return body.dump();
}

ApiAnswer readRendezvousAnswer(const Json& body)
{
    if (!body.is_object()) {
        // An empty ApiAnswer has the kind unusable by default, here and at the returns below.
        return {};
    }
    const auto key = body.find(keyMember);
    // This test comes before the check of "initiator", so an object without "key", such as
    // {"error": "x"}, counts as an unknown code and not as unusable.
    if (key == body.end()) {
        return {AnswerKind::unknownCode, {}};
    }
    const auto initiator = body.find(initiatorMember);
    if (!key->is_string() || initiator == body.end() || !initiator->is_boolean()) {
        return {};
    }
    const auto servers = body.find(iceServersMember);
    // A missing "iceservers" and a null one both give an empty list; only another non-list, such
    // as a text, leaves this without a value.
    auto iceServers = servers == body.end() ? std::optional(IceServerList()) : readIceServerList(*servers);
    if (!iceServers) {
        return {};
    }
    ApiAnswer read{AnswerKind::granted, {}};
    read.answer.code = key->get<std::string>();
    read.answer.signalServer = stringMember(body, signalServerMember).value_or("");
    read.answer.iceServers = std::move(*iceServers);
    read.answer.initiator = initiator->get<bool>();
    read.answer.accessToken = stringMember(body, accessTokenMember).value_or("");
    return read;
}

std::string answerLogText(const RendezvousAnswer& answer)
{
    // Masking works on a copy, as the caller still needs the real values.
    RendezvousAnswer shown = answer;
    shown.code = "******";
    shown.accessToken = "***";
    for (auto& server : shown.iceServers) {
        // The mask is set only where a credential exists, so the log still shows which servers
        // came without one.
        if (server.credential) {
            server.credential = "***";
        }
    }
    // Everything after the first '?' is hidden and the part before it stays readable: "a/b?c=d" is
    // logged as "a/b?***".
    if (const auto query = shown.signalServer.find('?'); query != std::string::npos) {
        shown.signalServer = shown.signalServer.substr(0, query) + "?***";
    }
    // Outside input may hold invalid UTF-8; a log line must not throw.
    return answerJson(shown).dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace tessaport
