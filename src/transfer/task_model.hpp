#pragma once

#include "common/bytes.hpp"
#include "common/json.hpp"
#include "transfer/ordered_map.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaport {

// Item id -> size in bytes; the order is the order of transfer.
using ItemSizes = OrderedMap<std::int64_t>;
// What an item list says of an item beside its size.
struct ItemAttribute {
    std::optional<std::int64_t> modifiedTime; // seconds since the epoch; on the wire "modifiedTime"

    friend bool operator==(const ItemAttribute&, const ItemAttribute&) = default;
};
// Item id -> its attributes, for the items that have any.
using ItemAttributes = OrderedMap<ItemAttribute>;

// Gives an item's bytes from its first byte, one chunk per call; nullopt at the
// end. Throws when the source fails.
using ReadStream = std::function<std::optional<Bytes>()>;

enum class KavrelTaskMode { none, sendFile, sendText, receiveFile, receiveText };

enum class KavrelTaskStatus {
    init,
    run,
    runOnUpdatedKey,
    runOnUpdatedDataList,
    runOnProgress,
    doneOnSuccess,
    doneOnFailed,
    doneOnCancelled,
    doneOnCancelledByPeer,
};

enum class TaskResult { success, failed, cancelled, cancelledByPeer };

// `unproven`: the other device did not prove that it holds the code.
// `codeInUse`: another receiver takes part in the code's transfer.
enum class TaskError {
    wrongKey,
    connectServer,
    disconnected,
    peer,
    unproven,
    codeInUse,
    dataOpen,
    dataRead,
    dataWrite,
    dataInvalid
};

enum class KavrelFileType { file, directory, text };

bool isSending(KavrelTaskMode mode);
bool isTextMode(KavrelTaskMode mode);
bool isRunning(KavrelTaskStatus status);
bool isDone(KavrelTaskStatus status);
// The status a task ends in; a task without any result counts as failed.
KavrelTaskStatus finalStatus(std::optional<TaskResult> result);

std::string_view toString(TaskResult result);
std::string_view toString(TaskError error);

// One item as a source or as a received result.
struct TransferItem {
    std::string path;
    std::string name;
    Bytes bytes;
    ReadStream readStream;
    std::int64_t size = 0;
};

// One row of the windowed face's item lists.
struct TransferListEntry {
    KavrelFileType type = KavrelFileType::file;
    TransferItem item;
    std::string fullPath;
    std::string text;
    std::optional<std::int64_t> totalSize;
    std::int64_t progressSize = 0;

    std::int64_t effectiveSize() const { return totalSize.value_or(item.size); }
    std::string toString() const;
};

using OnCode = std::function<void(const std::string& code)>;
// Once the peer has proved that it holds the code: the check both users can
// compare ("1234 5678"); empty for a peer that proves nothing (the plain
// protocol, allowed only through a rendezvous server).
using OnCheck = std::function<void(const std::string& check)>;
using OnItemList = std::function<void(const ItemSizes& itemSizes, const ItemAttributes& attributes)>;
using OnProgress = std::function<void(const std::string& id, std::int64_t done, std::int64_t size)>;

// What a running transfer says of its connection between its progress reports.
enum class ConnectionNotice {
    stalled, // nothing arrived for a while: the next attempt starts
    waitingForNetwork, // the next attempt cannot reach the rendezvous yet
};
using OnNotice = std::function<void(ConnectionNotice notice)>;

// How long a transfer bears with its connection.
struct ConnectionLimits {
    // While an item runs and the peer does not answer, nothing from it for this long is a stall.
    std::chrono::milliseconds stall{15000};
    // A network away between attempts is waited for this long, trying again with back-off.
    std::chrono::milliseconds networkWait{120000};
};

// The fixed item id of a transferred text.
inline constexpr std::string_view textItemId = ".tessaport_text";
// A text is held in memory whole and shown at once; a longer one is not taken (or sent).
inline constexpr std::int64_t textSizeLimit = 16 * 1024 * 1024;

} // namespace tessaport
