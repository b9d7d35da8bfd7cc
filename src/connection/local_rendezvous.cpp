/*
 * Runs a rendezvous server inside the sender's process and makes it findable. The constructor
 * binds the server, starts its loop on a separate thread and then, where the settings ask for it,
 * writes the endpoint file and starts the DNS-SD announcement. One PublishedCodeOffers is shared
 * between the server, which receives it in its configuration, and the methods here that forward
 * codes and receiver news to it. Teardown goes the other way: first whatever leads others here,
 * then the server, then its thread.
 */
#include "connection/local_rendezvous.hpp"

#include "common/debug_log.hpp"
#include "connection/dns_sd.hpp"
#include "connection/endpoint_files.hpp"
#include "connection/local_key_registry.hpp"
#include "connection/published_code_offers.hpp"
#include "server/rendezvous_server.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <optional>
#include <thread>

namespace tessaport {
namespace {

// Searches and wrong joins from the whole network together, per minute.
constexpr std::size_t localFailedJoinsPerMinuteInAll = 60;

// Both address families where the system allows it, else IPv4 alone.
constexpr const char* allInterfaces[] = {"::", "0.0.0.0"};

std::unique_ptr<RendezvousServer> listenOnAllInterfaces(const std::shared_ptr<PublishedCodeOffers>& offers)
{
    std::string failures;
    for (const char* address : allInterfaces) {
        ServerConfig config;
        config.listenAddress = address;
        // Port 0 lets the system pick a free port; the constructor below reads the real one back
        // through port().
        config.port = 0;
        // Devices of one network see each other's own addresses: no STUN needed.
        config.iceServers = {};
        config.codeOffers = offers;
        config.log = debugLogger();
        // A sender waits for one receiver; few searches a minute reach it.
        config.limits.failedJoinsPerMinuteInAll = localFailedJoinsPerMinuteInAll;
        try {
            return std::make_unique<RendezvousServer>(std::move(config));
        } catch (const std::exception& error) {
            // Kept for the final exception, which then gives the reason for each address and not
            // just the last.
            failures += std::string(error.what()) + "; ";
        }
    }
    throw std::runtime_error("no local rendezvous: " + failures);
}

// Addresses other machines may reach: up, not loopback, IPv4 or global IPv6.
std::vector<std::string> interfaceHosts(bool withIpv6)
{
    std::vector<std::string> hosts;
    ifaddrs* list = nullptr;
    // A failure gives an empty list, so interfaceUrls() returns no URLs instead of throwing.
    if (::getifaddrs(&list) != 0) {
        return hosts;
    }
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // An interface can be listed without an address, so the null test has to come before
        // sa_family is read.
        if (entry->ifa_addr == nullptr || (entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) {
            continue;
        }
        char text[INET6_ADDRSTRLEN] = {};
        if (entry->ifa_addr->sa_family == AF_INET) {
            const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr) {
                hosts.emplace_back(text);
            }
        } else if (withIpv6 && entry->ifa_addr->sa_family == AF_INET6) {
            const auto* address = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            if (IN6_IS_ADDR_LINKLOCAL(&address->sin6_addr) || IN6_IS_ADDR_LOOPBACK(&address->sin6_addr)) {
                continue; // a link-local address needs its interface, which a URL cannot carry
            }
            if (::inet_ntop(AF_INET6, &address->sin6_addr, text, sizeof text) != nullptr) {
                hosts.push_back("[" + std::string(text) + "]");
            }
        }
    }
    ::freeifaddrs(list);
    return hosts;
}

} // namespace

struct LocalRendezvous::Impl {
    std::shared_ptr<PublishedCodeOffers> offers = std::make_shared<PublishedCodeOffers>();
    std::unique_ptr<RendezvousServer> server;
    std::thread thread;
    std::string loopbackUrl;
    bool dualStack = false;
    std::optional<EndpointFile> file;
    std::unique_ptr<DnsSdAnnouncement> announcement;
    std::vector<std::string> published;

    ~Impl()
    {
        announcement.reset();
        file.reset();
        // The registry belongs to the process and outlives this object, so codes left in it would
        // still lead to the stopped server.
        for (const auto& code : published) {
            LocalKeyRegistry::instance().withdrawEndpoint(code);
        }
        // There is no server, and no thread to join, when listening failed and the constructor
        // threw.
        if (server) {
            server->stop();
        }
        // The thread runs on a plain pointer to the server, so it must have ended before the
        // members are destroyed.
        if (thread.joinable()) {
            thread.join();
        }
    }
};

LocalRendezvous::LocalRendezvous(const RendezvousSettings& settings) : impl_(std::make_unique<Impl>())
{
    impl_->server = listenOnAllInterfaces(impl_->offers);
    const auto port = std::to_string(impl_->server->port());
    impl_->dualStack = impl_->server->url().starts_with("http://[");
    impl_->loopbackUrl = "http://127.0.0.1:" + port + "/";
    impl_->thread = std::thread([server = impl_->server.get()] { server->run(); });
    if (!settings.endpointFolder.empty()) {
        try {
            impl_->file.emplace(settings.endpointFolder, impl_->loopbackUrl);
        } catch (const std::exception& error) {
            debugLog(std::string("no endpoint file: ") + error.what());
        }
    }
    if (settings.dnsSd) {
        try {
            impl_->announcement = std::make_unique<DnsSdAnnouncement>(impl_->server->port());
        } catch (const std::exception& error) {
            debugLog(std::string("no DNS-SD announcement: ") + error.what());
        }
    }
}

LocalRendezvous::~LocalRendezvous() = default;

const std::string& LocalRendezvous::loopbackUrl() const
{
    return impl_->loopbackUrl;
}

std::vector<std::string> LocalRendezvous::interfaceUrls() const
{
    std::vector<std::string> urls;
    // The interfaces are read afresh on each call, so the result follows addresses that come and
    // go.
    for (const auto& host : interfaceHosts(impl_->dualStack)) {
        urls.push_back("http://" + host + ":" + std::to_string(impl_->server->port()) + "/");
    }
    return urls;
}

void LocalRendezvous::setReceiverOnChannel(const std::string& code, bool onChannel)
{
    impl_->offers->setReceiverOnChannel(code, onChannel);
}

void LocalRendezvous::answerChallenge(const std::string& code, bool answered)
{
    impl_->offers->answerChallenge(code, answered);
}

void LocalRendezvous::addFailedProof(const std::string& code)
{
    impl_->offers->addFailedProof(code);
}

void LocalRendezvous::watchReceivers(ReceiverEvent onChallenged, ReceiverEvent onReplaced)
{
    // The two handlers are matched by position, so their order must stay the same.
    impl_->offers->watchReceivers({std::move(onChallenged), std::move(onReplaced)});
}

void LocalRendezvous::publish(const std::string& code)
{
    LocalKeyRegistry::instance().publishEndpoint(code, impl_->loopbackUrl);
    impl_->offers->publish(code);
    // Publishing a code again tells the registry and the offers again but lists it once, so it is
    // withdrawn once. The list has no lock; calls must not overlap.
    if (std::find(impl_->published.begin(), impl_->published.end(), code) == impl_->published.end()) {
        impl_->published.push_back(code);
    }
}

} // namespace tessaport
