#include "connection/rtc/rtc_peer_connection_factory.hpp"

#include "connection/rtc/event_poster.hpp"
#include "connection/rtc/rtc_peer_connection.hpp"

#include <api/peer_connection_interface.h>
#include <openssl/ssl.h>
#include <rtc_base/rtc_certificate_generator.h>

#include <cstdlib>
#include <mutex>
#include <stdexcept>

namespace tessaport {
namespace {

webrtc::PeerConnectionInterface::IceServers stackIceServers(const IceServerList& list)
{
    webrtc::PeerConnectionInterface::IceServers servers;
    for (const auto& entry : list) {
        webrtc::PeerConnectionInterface::IceServer server;
        server.urls = entry.urlList();
        server.username = entry.username.value_or("");
        server.password = entry.credential.value_or("");
        servers.push_back(std::move(server));
    }
    return servers;
}

class RtcPeerConnectionFactory final : public PeerConnectionFactory {
public:
    explicit RtcPeerConnectionFactory(std::shared_ptr<RtcStack> stack) : stack_(std::move(stack)) {}

    boost::asio::awaitable<std::shared_ptr<PeerConnection>>
    create(boost::asio::any_io_executor executor, const IceServerList& iceServers, PeerConnectionEvents events) override
    {
        if (!stack_) {
            throw std::runtime_error("the WebRTC stack could not be started");
        }
        webrtc::PeerConnectionInterface::RTCConfiguration config;
        config.servers = stackIceServers(iceServers);
        config.sdp_semantics = webrtc::SdpSemantics::kUnifiedPlan; // DTLS is always on in this stack
        // A path whose checks go unanswered is reported as disconnected after
        // 1.5 s rather than the stack's 5 s: a device that changed networks is
        // met again on its new path that much sooner.
        config.ice_unwritable_timeout = 1500;
        // Made here rather than by the stack, so that its fingerprint is known
        // from the certificate itself: the code proof covers it.
        auto certificate = rtc::RTCCertificateGenerator::GenerateCertificate(rtc::KeyParams::ECDSA(), absl::nullopt);
        if (!certificate) {
            throw std::runtime_error("no DTLS certificate could be made");
        }
        config.certificates.push_back(std::move(certificate));
        co_return co_await RtcPeerConnection::create(stack_, std::move(config), EventPoster(std::move(executor)),
                                                     std::move(events));
    }

private:
    // Each peer connection holds a share too: the stack outlives them all.
    const std::shared_ptr<RtcStack> stack_;
};

std::mutex& factoryMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<PeerConnectionFactory>& installedFactory()
{
    static std::shared_ptr<PeerConnectionFactory> factory;
    return factory;
}

// The process's own stack, made at first use.
std::shared_ptr<PeerConnectionFactory>& processFactory()
{
    static auto* const factory = new std::shared_ptr<PeerConnectionFactory>;
    return *factory;
}

// Runs when the process ends, before the static objects that the stack's
// threads use (its log sink among them) are destroyed: the closes that the
// last peer connections posted run and the threads stop. A peer connection
// still alive keeps its share and the stack running.
void releaseProcessFactory()
{
    {
        std::lock_guard lock(factoryMutex());
        processFactory().reset();
    }
    RtcStack::waitForStops(std::chrono::seconds(5));
}

} // namespace

PeerConnectionFactory& peerConnectionFactory()
{
    std::lock_guard lock(factoryMutex());
    if (auto& installed = installedFactory()) {
        return *installed;
    }
    auto& process = processFactory();
    if (!process) {
        process = makeStackPeerConnectionFactory();
        // OpenSSL frees its state at exit in a handler of its own, which must
        // run after ours: it is registered first, by starting OpenSSL now.
        OPENSSL_init_ssl(0, nullptr);
        std::atexit(releaseProcessFactory);
    }
    return *process;
}

std::shared_ptr<PeerConnectionFactory> makeRtcPeerConnectionFactory(std::shared_ptr<RtcStack> stack)
{
    return std::make_shared<RtcPeerConnectionFactory>(std::move(stack));
}

std::shared_ptr<PeerConnectionFactory> makeStackPeerConnectionFactory()
{
    return makeRtcPeerConnectionFactory(RtcStack::start());
}

void setPeerConnectionFactory(std::shared_ptr<PeerConnectionFactory> factory)
{
    std::lock_guard lock(factoryMutex());
    installedFactory() = std::move(factory);
}

} // namespace tessaport
