#include "connection/rtc/rtc_stack.hpp"

#include "common/debug_log.hpp"

#include <api/create_peerconnection_factory.h>
#include <api/field_trials_view.h>
#include <api/task_queue/default_task_queue_factory.h>
#include <rtc_base/logging.h>

#include <condition_variable>
#include <mutex>
#include <thread>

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

// Stacks stopping on a thread of their own.
struct Stopping {
    std::mutex mutex;
    std::condition_variable done;
    int count = 0;
};

Stopping& stopping()
{
    static auto* const state = new Stopping;
    return *state;
}

} // namespace

void RtcStack::waitForStops(std::chrono::milliseconds limit)
{
    std::unique_lock lock(stopping().mutex);
    stopping().done.wait_for(lock, limit, [] { return stopping().count == 0; });
}

std::shared_ptr<RtcStack> RtcStack::start()
{
    routeStackLog();
    std::shared_ptr<RtcStack> stack(new RtcStack);
    stack->network_ = rtc::Thread::CreateWithSocketServer();
    stack->worker_ = rtc::Thread::Create();
    stack->signaling_ = rtc::Thread::Create();
    stack->network_->SetName("rtc_network", nullptr);
    stack->worker_->SetName("rtc_worker", nullptr);
    stack->signaling_->SetName("rtc_signaling", nullptr);
    if (!stack->network_->Start() || !stack->worker_->Start() || !stack->signaling_->Start()) {
        return nullptr;
    }
    webrtc::PeerConnectionFactoryDependencies dependencies;
    dependencies.network_thread = stack->network_.get();
    dependencies.worker_thread = stack->worker_.get();
    dependencies.signaling_thread = stack->signaling_.get();
    dependencies.task_queue_factory = webrtc::CreateDefaultTaskQueueFactory();
    dependencies.trials = std::make_unique<StackSettings>();
    // Waits for the signaling thread once, where the stack is made.
    stack->factory_ = webrtc::CreateModularPeerConnectionFactory(std::move(dependencies));
    if (!stack->factory_) {
        return nullptr;
    }
    return stack;
}

RtcStack::~RtcStack()
{
    auto stop = [network = std::move(network_), worker = std::move(worker_), signaling = std::move(signaling_),
                 factory = std::move(factory_)]() mutable {
        if (factory) {
            // The last closes that peer connections and channels posted run
            // first: a stopped thread would drop them with the stack's objects.
            // (Without a factory the threads may not have started.)
            signaling->BlockingCall([] {});
        }
        factory = nullptr;
        signaling.reset();
        worker.reset();
        network.reset();
    };
    const bool onOwnThread = (network_ && network_->IsCurrent()) || (worker_ && worker_->IsCurrent()) ||
        (signaling_ && signaling_->IsCurrent());
    if (onOwnThread) {
        // A thread cannot wait for itself to stop.
        {
            std::lock_guard lock(stopping().mutex);
            ++stopping().count;
        }
        std::thread([stop = std::move(stop)]() mutable {
            stop();
            std::lock_guard lock(stopping().mutex);
            --stopping().count;
            stopping().done.notify_all();
        }).detach();
    } else {
        stop();
    }
}

} // namespace tessaport
