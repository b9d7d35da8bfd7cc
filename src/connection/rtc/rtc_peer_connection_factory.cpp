#include "common/debug_log.hpp"
#include "connection/peer_connection.hpp"
#include "connection/rtc/event_poster.hpp"
#include "connection/rtc/rtc_peer_connection.hpp"

#include <api/create_peerconnection_factory.h>
#include <api/field_trials_view.h>
#include <api/peer_connection_interface.h>
#include <api/task_queue/default_task_queue_factory.h>
#include <rtc_base/logging.h>
#include <rtc_base/rtc_certificate_generator.h>
#include <rtc_base/thread.h>

#include <mutex>
#include <stdexcept>

namespace tessaport {
namespace {

// The stack's own warnings join our diagnostics instead of standard error.
class DebugLogSink final : public rtc::LogSink {
public:
    void OnLogMessage(const std::string& message) override
    {
        std::string_view line = message;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.remove_suffix(1);
        }
        debugLog(line);
    }
};

void routeStackLog()
{
    rtc::LogMessage::LogToDebug(rtc::LS_NONE);
    if (debugLogEnabled()) {
        static DebugLogSink sink;
        rtc::LogMessage::AddLogToStream(&sink, rtc::LS_WARNING);
    }
}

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

// Settings the stack looks up by name. The kernel's default UDP receive
// buffer (about 200 KB, some 90 full packets) overflows whenever the network
// thread is held up for a millisecond at gigabit rates, and every loss halves
// SCTP's window. The kernel caps what is asked at net.core.rmem_max.
class StackSettings final : public webrtc::FieldTrialsView {
public:
    std::string Lookup(absl::string_view key) const override
    {
        return key == "WebRTC-SetSocketReceiveBuffer" ? "Enabled-2048" : "";
    }
};

// The stack with its own network, worker and signaling threads, made for
// data channels only: no audio or video engine is given to it.
class RtcPeerConnectionFactory final : public PeerConnectionFactory {
public:
    RtcPeerConnectionFactory()
    {
        routeStackLog();
        network_ = rtc::Thread::CreateWithSocketServer();
        worker_ = rtc::Thread::Create();
        signaling_ = rtc::Thread::Create();
        network_->SetName("rtc_network", nullptr);
        worker_->SetName("rtc_worker", nullptr);
        signaling_->SetName("rtc_signaling", nullptr);
        if (!network_->Start() || !worker_->Start() || !signaling_->Start()) {
            return;
        }
        webrtc::PeerConnectionFactoryDependencies dependencies;
        dependencies.network_thread = network_.get();
        dependencies.worker_thread = worker_.get();
        dependencies.signaling_thread = signaling_.get();
        dependencies.task_queue_factory = webrtc::CreateDefaultTaskQueueFactory();
        dependencies.trials = std::make_unique<StackSettings>();
        factory_ = webrtc::CreateModularPeerConnectionFactory(std::move(dependencies));
    }

    boost::asio::awaitable<std::shared_ptr<PeerConnection>>
    create(boost::asio::any_io_executor executor, const IceServerList& iceServers, PeerConnectionEvents events) override
    {
        if (!factory_) {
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
        co_return RtcPeerConnection::create(*factory_, config, signaling_.get(), EventPoster(std::move(executor)),
                                            std::move(events));
    }

private:
    std::unique_ptr<rtc::Thread> network_;
    std::unique_ptr<rtc::Thread> worker_;
    std::unique_ptr<rtc::Thread> signaling_;
    rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory_;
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

} // namespace

PeerConnectionFactory& peerConnectionFactory()
{
    std::lock_guard lock(factoryMutex());
    if (auto& installed = installedFactory()) {
        return *installed;
    }
    // Never destroyed: the stack's threads run until the process ends.
    static auto* const stack = new RtcPeerConnectionFactory;
    return *stack;
}

std::shared_ptr<PeerConnectionFactory> makeStackPeerConnectionFactory()
{
    return std::make_shared<RtcPeerConnectionFactory>();
}

void setPeerConnectionFactory(std::shared_ptr<PeerConnectionFactory> factory)
{
    std::lock_guard lock(factoryMutex());
    installedFactory() = std::move(factory);
}

} // namespace tessaport
