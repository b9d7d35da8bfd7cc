/*
 * Announces this device over DNS-SD and finds others that announce the same protocol version. Both
 * classes make a service reference and give it to a ResultPump, whose thread waits on the
 * references' sockets and runs the library's callbacks. Browsing is a chain on that thread:
 * onBrowsed() starts a resolve, onResolved() checks the version and starts an address query, and
 * onAddress() builds a URL, which report() posts to the caller's executor. A pump must be stopped
 * before the state its callbacks point to goes away.
 */
#include "connection/dns_sd.hpp"

#include "common/debug_log.hpp"

#include <boost/asio/post.hpp>

#include <dns_sd.h>

#include <arpa/inet.h>
#include <sys/select.h>

#include <atomic>
#include <list>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tessaport {
namespace {

constexpr const char* versionKey = "v";
constexpr std::string_view protocolVersion = "1";
constexpr std::string_view instancePrefix = "tessaport-";
// How often the pump looks at its stop flag.
constexpr long pollMicroseconds = 100000;

std::string randomInstanceName()
{
    std::random_device random;
    std::ostringstream name;
    name << instancePrefix << std::hex << random() << random();
    return name.str();
}

// Runs the results of a set of service references on one thread of its own:
// the DNS-SD calls block, the event loop must not.
class ResultPump {
public:
    ResultPump() = default;
    ~ResultPump() { stop(); }

    // Takes ownership of a reference made on the pump's thread or before start().
    void add(DNSServiceRef ref) { refs_.push_back(ref); }

    void start()
    {
        thread_ = std::thread([this] { run(); });
    }

    // The thread is joined before the references are freed, since run() uses them without a lock.
    // An idle thread sees the flag within about 0.1 s. A second call, such as the destructor's,
    // finds nothing left to do. stopping_ is not reset, so a stopped pump cannot be used again.
    void stop()
    {
        stopping_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        for (DNSServiceRef ref : refs_) {
            DNSServiceRefDeallocate(ref);
        }
        refs_.clear();
    }

private:
    void run()
    {
        while (!stopping_) {
            fd_set readable;
            FD_ZERO(&readable);
            int highest = -1;
            // A copy, because a callback that calls add() can reallocate refs_ during the loop
            // below; references added then are watched from the next pass.
            const std::vector<DNSServiceRef> current = refs_;
            for (DNSServiceRef ref : current) {
                const int fd = DNSServiceRefSockFD(ref);
                // FD_SET is undefined for descriptors outside this range. With none usable,
                // highest stays -1 and select() just sleeps for the timeout.
                if (fd >= 0 && fd < FD_SETSIZE) {
                    FD_SET(fd, &readable);
                    highest = std::max(highest, fd);
                }
            }
            timeval timeout{0, pollMicroseconds};
            if (::select(highest + 1, &readable, nullptr, nullptr, &timeout) <= 0) {
                continue;
            }
            for (DNSServiceRef ref : current) {
                const int fd = DNSServiceRefSockFD(ref);
                if (fd >= 0 && fd < FD_SETSIZE && FD_ISSET(fd, &readable)) {
                    // Callbacks may add references; they run on this thread.
                    DNSServiceProcessResult(ref);
                }
            }
        }
    }

    std::vector<DNSServiceRef> refs_;
    std::atomic<bool> stopping_ = false;
    std::thread thread_;
};

void onRegistered(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType error, const char* name, const char*, const char*,
                  void*)
{
    if (error != kDNSServiceErr_NoError) {
        debugLog("DNS-SD announcement failed: " + std::to_string(error));
    } else {
        debugLog(std::string("DNS-SD announced as ") + name);
    }
}

} // namespace

struct DnsSdAnnouncement::Impl {
    ResultPump pump;
};

DnsSdAnnouncement::DnsSdAnnouncement(std::uint16_t port) : impl_(std::make_unique<Impl>())
{
    TXTRecordRef txt;
    TXTRecordCreate(&txt, 0, nullptr);
    TXTRecordSetValue(&txt, versionKey, static_cast<std::uint8_t>(protocolVersion.size()), protocolVersion.data());
    DNSServiceRef ref = nullptr;
    const std::string name = randomInstanceName();
    // The library takes the port in network byte order: 8080 (0x1F90) passed unswapped on a
    // little-endian machine would be announced as 36895.
    const auto error = DNSServiceRegister(&ref, 0, kDNSServiceInterfaceIndexAny, name.c_str(),
                                          std::string(dnsSdServiceType).c_str(), nullptr, nullptr, htons(port),
                                          TXTRecordGetLength(&txt), TXTRecordGetBytesPtr(&txt), onRegistered, nullptr);
    // Freed before the error check, so the throw does not leak it; the register call no longer
    // needs the record once it has returned.
    TXTRecordDeallocate(&txt);
    if (error != kDNSServiceErr_NoError) {
        throw std::runtime_error("DNS-SD unavailable: " + std::to_string(error));
    }
    impl_->pump.add(ref);
    impl_->pump.start();
}

DnsSdAnnouncement::~DnsSdAnnouncement() = default;

struct DnsSdBrowser::Impl {
    // One address query: the port it adds to the addresses found.
    struct Query {
        Impl* owner = nullptr;
        std::uint16_t port = 0;
    };

    boost::asio::any_io_executor executor;
    OnEndpoint onEndpoint;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    // A list, because onAddress() receives a pointer to its element, which later additions must
    // not move.
    std::list<Query> queries; // touched on the pump's thread only
    ResultPump pump;

    void report(std::string url)
    {
        // Called on the pump's thread, while onEndpoint belongs on the executor, hence the post.
        // The handler may run after the browser is gone, so it tests alive before using this.
        boost::asio::post(executor, [alive = std::weak_ptr<bool>(alive), this, url = std::move(url)]() mutable {
            if (!alive.expired() && onEndpoint) {
                onEndpoint(std::move(url));
            }
        });
    }

    static void onBrowsed(DNSServiceRef, DNSServiceFlags flags, std::uint32_t interfaceIndex, DNSServiceErrorType error,
                          const char* name, const char* type, const char* domain, void* context)
    {
        auto* self = static_cast<Impl*>(context);
        // Without the add flag the call reports a service that went away; it is ignored, so
        // endpoints already reported are not withdrawn.
        if (error != kDNSServiceErr_NoError || (flags & kDNSServiceFlagsAdd) == 0) {
            return;
        }
        DNSServiceRef resolve = nullptr;
        if (DNSServiceResolve(&resolve, 0, interfaceIndex, name, type, domain, onResolved, self) ==
            kDNSServiceErr_NoError) {
            self->pump.add(resolve);
        }
    }

    static void onResolved(DNSServiceRef, DNSServiceFlags, std::uint32_t interfaceIndex, DNSServiceErrorType error,
                           const char*, const char* host, std::uint16_t networkPort, std::uint16_t txtLength,
                           const unsigned char* txt, void* context)
    {
        auto* self = static_cast<Impl*>(context);
        if (error != kDNSServiceErr_NoError) {
            return;
        }
        std::uint8_t versionLength = 0;
        // The TXT value carries a length and no terminating zero, so it is compared by length. A
        // service without the key, or with another version, is dropped before its address is asked
        // for.
        const void* version = TXTRecordGetValuePtr(txtLength, txt, versionKey, &versionLength);
        if (version == nullptr ||
            std::string_view(static_cast<const char*>(version), versionLength) != protocolVersion) {
            return;
        }
        auto& query = self->queries.emplace_back(Query{self, ntohs(networkPort)});
        DNSServiceRef addresses = nullptr;
        if (DNSServiceQueryRecord(&addresses, 0, interfaceIndex, host, kDNSServiceType_A, kDNSServiceClass_IN,
                                  onAddress, &query) == kDNSServiceErr_NoError) {
            self->pump.add(addresses);
        }
    }

    static void onAddress(DNSServiceRef, DNSServiceFlags flags, std::uint32_t, DNSServiceErrorType error, const char*,
                          std::uint16_t type, std::uint16_t, std::uint16_t length, const void* data, std::uint32_t,
                          void* context)
    {
        auto* query = static_cast<Query*>(context);
        // Only added IPv4 addresses pass. A host with several gives a URL for each, and repeats
        // are not filtered out here.
        if (error != kDNSServiceErr_NoError || (flags & kDNSServiceFlagsAdd) == 0 || type != kDNSServiceType_A ||
            length != 4) {
            return;
        }
        char text[INET_ADDRSTRLEN] = {};
        if (::inet_ntop(AF_INET, data, text, sizeof text) != nullptr) {
            query->owner->report("http://" + std::string(text) + ":" + std::to_string(query->port) + "/");
        }
    }
};

DnsSdBrowser::DnsSdBrowser(boost::asio::any_io_executor executor, OnEndpoint onEndpoint)
    : impl_(std::make_shared<Impl>())
{
    // Both are set before the pump's thread runs, as its callbacks rely on them.
    impl_->executor = std::move(executor);
    impl_->onEndpoint = std::move(onEndpoint);
    DNSServiceRef ref = nullptr;
    const auto error = DNSServiceBrowse(&ref, 0, kDNSServiceInterfaceIndexAny, std::string(dnsSdServiceType).c_str(),
                                        nullptr, Impl::onBrowsed, impl_.get());
    if (error != kDNSServiceErr_NoError) {
        throw std::runtime_error("DNS-SD unavailable: " + std::to_string(error));
    }
    impl_->pump.add(ref);
    impl_->pump.start();
}

DnsSdBrowser::~DnsSdBrowser()
{
    // Order matters: handlers already posted are disabled first, then the thread is joined while
    // impl_ still exists, because the callbacks hold a bare pointer to it.
    impl_->alive.reset();
    impl_->pump.stop();
}

} // namespace tessaport
