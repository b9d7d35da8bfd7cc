/*
 * Picks the sentence shown for a failed transfer from its error kind: fixed texts for most kinds,
 * the caller's own text for the data kinds.
 */
#include "transfer/failure_text.hpp"

namespace tessaport {

namespace {

constexpr std::string_view invalidCodeText = "Invalid code.";
constexpr std::string_view networkErrorText = "A network error occurred.";
constexpr std::string_view disconnectedText = "Disconnected from peer";
constexpr std::string_view generalErrorText = "An error occurred.";
constexpr std::string_view unprovenText = "The other device did not prove it holds this code.";
constexpr std::string_view codeInUseText = "Another device is already receiving with this code.";

} // namespace

std::string failureText(const std::optional<TaskError>& error, std::string_view dataFailureText)
{
    // An outcome may carry no kind; it gets the general text.
    if (!error) {
        return std::string(generalErrorText);
    }
    switch (*error) {
    case TaskError::wrongKey:
        return std::string(invalidCodeText);
    case TaskError::connectServer:
        return std::string(networkErrorText);
    case TaskError::disconnected:
    case TaskError::peer:
        return std::string(disconnectedText);
    case TaskError::unproven:
        return std::string(unprovenText);
    case TaskError::codeInUse:
        return std::string(codeInUseText);
    case TaskError::dataOpen:
    case TaskError::dataRead:
    case TaskError::dataWrite:
    case TaskError::dataInvalid:
        // Copied into the result, so the caller's view need only last for the call.
        return std::string(dataFailureText);
    }
    // With no default label in the switch, a compiler can warn about a kind left out; a value that
    // matches no case ends here.
    return std::string(generalErrorText);
}

} // namespace tessaport
