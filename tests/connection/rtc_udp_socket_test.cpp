// The stack's UDP socket as we patch it: datagrams sent during one task of its
// thread leave together, and must arrive as the same datagrams, in order.

#include <rtc_base/async_udp_socket.h>
#include <rtc_base/physical_socket_server.h>
#include <rtc_base/third_party/sigslot/sigslot.h>
#include <rtc_base/thread.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace tessaport::testing {
namespace {

// The address as text for the given family; any value other than AF_INET6 gives the IPv4 one.
const char* loopback(int family)
{
    return family == AF_INET6 ? "::1" : "127.0.0.1";
}

// A plain socket on loopback that the datagrams are sent to.
class Receiver {
public:
    // Binds to port 0, so the kernel picks a free port, and then asks which one it was. A failed
    // bind is only recorded in `bound_`, so a test can skip itself where the machine lacks the
    // address family.
    explicit Receiver(int family = AF_INET) : family_(family)
    {
        fd_ = ::socket(family, SOCK_DGRAM, 0);
        sockaddr_storage address{};
        socklen_t length = rtc::SocketAddress(loopback(family), 0).ToSockAddrStorage(&address);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0;
        // bind was given the length of one family's address; getsockname needs the room available
        // and writes back what it used.
        length = sizeof(address);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        rtc::SocketAddress bound;
        rtc::SocketAddressFromSockAddrStorage(address, &bound);
        port_ = bound.port();
        // The tests read only after everything has been sent, so a whole burst has to fit in this
        // buffer; what does not fit is dropped by the kernel without an error.
        const int buffer = 8 * 1024 * 1024;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
    }
    ~Receiver() { ::close(fd_); }
    // The destructor closes the descriptor, so a copy would close it twice.
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    bool bound() const { return bound_; }
    rtc::SocketAddress address() const { return rtc::SocketAddress(loopback(family_), port_); }

    // Every datagram that arrives until none has come for a while.
    std::vector<std::string> receiveAll() const
    {
        std::vector<std::string> datagrams;
        // Larger than any UDP payload, so a datagram that arrives uncut from a merged send shows
        // its true length and is not truncated to the expected one.
        std::vector<char> buffer(65536);
        pollfd poller{fd_, POLLIN, 0};
        // Half a second of silence ends the loop, and so does a poll error. Each call therefore
        // takes at least that long when nothing goes wrong.
        while (::poll(&poller, 1, 500) == 1) {
            const ssize_t length = ::recv(fd_, buffer.data(), buffer.size(), 0);
            if (length < 0) break;
            // The explicit length matters: the payloads contain zero bytes, which would end a C
            // string early.
            datagrams.emplace_back(buffer.data(), static_cast<std::size_t>(length));
        }
        return datagrams;
    }

private:
    int family_;
    int fd_ = -1;
    bool bound_ = false;
    std::uint16_t port_ = 0;
};

// A datagram whose bytes tell it apart from every other one.
std::string datagram(std::size_t size, int number)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // Each number shifts the pattern's start by 131 modulo 251: number 0 starts at 0, number 1
        // at 131, number 2 at 262 % 251 = 11. As 251 is prime, starts repeat only after 251
        // numbers, more than these tests use.
        bytes[i] = static_cast<char>((static_cast<std::size_t>(number) * 131 + i) % 251);
    }
    return bytes;
}

// A socket whose send buffer the test fills and drains.
class HeldSocket final : public rtc::Socket {
public:
    rtc::SocketAddress GetLocalAddress() const override { return rtc::SocketAddress("127.0.0.1", 5000); }
    rtc::SocketAddress GetRemoteAddress() const override { return {}; }
    // Has to succeed, since AsyncUDPSocket::Create binds the socket it is given and returns null
    // when that fails.
    int Bind(const rtc::SocketAddress&) override { return 0; }
    int Connect(const rtc::SocketAddress&) override { return -1; }
    int Send(const void*, size_t) override { return -1; }
    int SendTo(const void* data, size_t size, const rtc::SocketAddress&) override
    {
        // A single datagram is a run whose piece size equals its length, so both ways of sending
        // share the check for a full buffer and the record.
        return SendToMany(static_cast<const char*>(data), size, size, {});
    }
    // Takes all of the buffer or nothing: when `full` is set no datagram is recorded and the error
    // is the one a non-blocking socket gives.
    int SendToMany(const char* buffer, size_t length, size_t size, const rtc::SocketAddress&) override
    {
        if (full) {
            error_ = EWOULDBLOCK;
            return -1;
        }
        // Cuts the buffer as the kernel would: 2500 bytes with a size of 1200 become datagrams of
        // 1200, 1200 and 100. Only the last may be shorter.
        for (size_t offset = 0; offset < length; offset += size) {
            sent.emplace_back(buffer + offset, std::min(size, length - offset));
        }
        return static_cast<int>(length);
    }
    int Recv(void*, size_t, int64_t*) override { return -1; }
    int RecvFrom(void*, size_t, rtc::SocketAddress*, int64_t*) override { return -1; }
    int Listen(int) override { return -1; }
    rtc::Socket* Accept(rtc::SocketAddress*) override { return nullptr; }
    int Close() override { return 0; }
    int GetError() const override { return error_; }
    void SetError(int error) override { error_ = error; }
    ConnState GetState() const override { return CS_CLOSED; }
    int GetOption(Option, int*) override { return -1; }
    int SetOption(Option, int) override { return 0; }

    // The test changes this between blocking calls, when no task of its own is using the socket.
    bool full = false;
    std::vector<std::string> sent;

private:
    int error_ = 0;
};

// sigslot can connect only to objects derived from has_slots, whose destructor also disconnects
// them. A counter local to a test may therefore go before the socket does.
struct ReadyCounter : public sigslot::has_slots<> {
    void onReady(rtc::AsyncPacketSocket*) { ++count; }
    int count = 0;
};

struct Send {
    std::string bytes;
    // Index into the address list given to sendInOneTask, and into the two receivers of
    // expectArrivedAsSent.
    int receiver = 0;
};

// The socket belongs to the thread that serves it, so it is created, used and destroyed in
// blocking calls on that thread. BlockingCall returns once the task has run, which lets a test
// look at the results afterwards without a lock.
class UdpSocketTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        thread_ = std::make_unique<rtc::Thread>(&server_);
        thread_->Start();
    }
    void TearDown() override
    {
        // The socket has to go first and on its own thread; once the thread has stopped, no task
        // could destroy it there.
        thread_->BlockingCall([this] { socket_.reset(); });
        thread_->Stop();
    }

    // Opens the socket on its thread; `prepare` sees its descriptor first.
    void open(int family = AF_INET, void (*prepare)(int descriptor) = nullptr)
    {
        thread_->BlockingCall([&] {
            rtc::Socket* raw = server_.CreateSocket(family, SOCK_DGRAM);
            // The cast relies on PhysicalSocketServer making its sockets as SocketDispatcher
            // objects; it would not hold for another kind of socket server.
            const int descriptor = static_cast<rtc::SocketDispatcher*>(raw)->GetDescriptor();
            // Runs before the UDP socket is built on the descriptor, so that one finds the options
            // already in place.
            if (prepare) prepare(descriptor);
            // Create takes over `raw` and returns null when it cannot bind; the assertion below
            // turns that into a failure.
            socket_.reset(rtc::AsyncUDPSocket::Create(raw, rtc::SocketAddress(loopback(family), 0)));
        });
        ASSERT_NE(socket_, nullptr);
    }

    // Sends them all within one task of the socket's thread, as a transfer
    // does in answer to one acknowledgement; each must report its full size.
    void sendInOneTask(const std::vector<Send>& sends, const std::vector<rtc::SocketAddress>& to)
    {
        // One blocking call around the whole loop is what makes this a single task. A call per
        // datagram would give each its own task, and nothing would be sent together.
        thread_->BlockingCall([&] {
            for (const Send& send : sends) {
                const int sent = socket_->SendTo(send.bytes.data(), send.bytes.size(), to[send.receiver],
                                                 rtc::PacketOptions());
                EXPECT_EQ(sent, static_cast<int>(send.bytes.size()));
            }
        });
    }

    // Declared before the thread that runs on it, so it is destroyed after it.
    rtc::PhysicalSocketServer server_;
    std::unique_ptr<rtc::Thread> thread_;
    std::unique_ptr<rtc::AsyncUDPSocket> socket_;
};

// Full datagrams in runs longer than one system call carries, a shorter one
// that ends a run, a switch of address, and small ones that go out alone.
std::vector<Send> mixedSends()
{
    std::vector<Send> sends;
    // Counts on across all the groups, so a datagram that lands in the wrong group or place is
    // noticed.
    int number = 0;
    const auto add = [&](std::size_t size, int receiver, int count) {
        for (int i = 0; i < count; ++i) sends.push_back({datagram(size, number++), receiver});
    };
    // 70 times 1200 is 84000 bytes, more than the 65535 one UDP send can hold, so this run has to
    // be split.
    add(1200, 0, 70);
    // A shorter datagram can only be the last piece of a run, so the full ones after it must begin
    // a new one.
    add(700, 0, 1);
    add(1200, 0, 3);
    add(1200, 1, 5);
    add(100, 1, 1);
    add(1200, 1, 2);
    // Larger than the 1200 bytes before them, so they cannot be further pieces of that run.
    add(1300, 1, 2);
    // Back to the first address: 75 datagrams for it in all, and 10 for the second.
    add(1200, 0, 1);
    return sends;
}

void expectArrivedAsSent(const std::vector<Send>& sends, const Receiver& first, const Receiver& second)
{
    std::vector<std::string> expected[2];
    // Order is compared for each receiver by itself; nothing is claimed about the order between
    // the two.
    for (const Send& send : sends) expected[send.receiver].push_back(send.bytes);
    // The second receiver's datagrams wait in its kernel buffer while the first is read until it
    // falls silent.
    const std::vector<std::string> arrived[2] = {first.receiveAll(), second.receiveAll()};
    for (int receiver = 0; receiver < 2; ++receiver) {
        // Fatal, because the loop below indexes both lists by the expected count.
        ASSERT_EQ(arrived[receiver].size(), expected[receiver].size()) << "receiver " << receiver;
        for (std::size_t i = 0; i < expected[receiver].size(); ++i) {
            EXPECT_EQ(arrived[receiver][i].size(), expected[receiver][i].size())
                << "receiver " << receiver << ", datagram " << i;
            // Compared as a bool so that a failure does not print more than a kilobyte of binary
            // data.
            EXPECT_TRUE(arrived[receiver][i] == expected[receiver][i]) << "receiver " << receiver << ", datagram " << i;
        }
    }
}

// The parameter is the address family, used for the receivers and the sending socket alike.
class UdpSocketFamilyTest : public UdpSocketTest, public ::testing::WithParamInterface<int> {};

TEST_P(UdpSocketFamilyTest, DatagramsSentTogetherArriveAsSentAndInOrder)
{
    Receiver first(GetParam());
    Receiver second(GetParam());
    // Some machines have no IPv6 loopback; that is no failure of the socket.
    if (!first.bound() || !second.bound()) GTEST_SKIP() << "no loopback address of this family";
    open(GetParam());
    const std::vector<Send> sends = mixedSends();
    sendInOneTask(sends, {first.address(), second.address()});
    expectArrivedAsSent(sends, first, second);
}

INSTANTIATE_TEST_SUITE_P(Families, UdpSocketFamilyTest, ::testing::Values(AF_INET, AF_INET6),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == AF_INET6 ? "ipv6" : "ipv4");
                         });

TEST_F(UdpSocketTest, SocketThatCannotHaveTheKernelCutDatagramsStillSendsThemAll)
{
    Receiver first;
    Receiver second;
    // Without checksums the kernel refuses to segment datagrams itself.
    open(AF_INET, [](int descriptor) {
        const int on = 1;
        ASSERT_EQ(::setsockopt(descriptor, SOL_SOCKET, SO_NO_CHECK, &on, sizeof(on)), 0);
    });
    // The same mix as in the family test, so the runs that would otherwise be handed over whole
    // must arrive unchanged by the other way.
    const std::vector<Send> sends = mixedSends();
    sendInOneTask(sends, {first.address(), second.address()});
    expectArrivedAsSent(sends, first, second);
}

TEST_F(UdpSocketTest, DatagramsStillQueuedGoOutWhenTheSocketCloses)
{
    Receiver receiver;
    open();
    std::vector<Send> sends;
    for (int i = 0; i < 10; ++i) sends.push_back({datagram(1200, i), 0});
    // The socket is destroyed within the task that sent, before the end of the task could send the
    // batch, so the datagrams depend on the destructor to go out.
    thread_->BlockingCall([&] {
        for (const Send& send : sends) {
            socket_->SendTo(send.bytes.data(), send.bytes.size(), receiver.address(), rtc::PacketOptions());
        }
        socket_.reset();
    });
    // Sent nothing, it fills the second place and is expected to receive nothing.
    Receiver unused;
    expectArrivedAsSent(sends, receiver, unused);
}

TEST_F(UdpSocketTest, BatchRefusedByAFullSendBufferWaitsUntilTheSocketIsWritable)
{
    auto* held = new HeldSocket; // the socket below owns it
    ReadyCounter ready;
    thread_->BlockingCall([&] {
        socket_.reset(rtc::AsyncUDPSocket::Create(held, rtc::SocketAddress("127.0.0.1", 0)));
        // Connected before the first send, so that no signal can be missed.
        socket_->SignalReadyToSend.connect(&ready, &ReadyCounter::onReady);
    });
    const rtc::SocketAddress to("127.0.0.1", 6000);
    std::vector<std::string> batch;
    for (int i = 0; i < 10; ++i) batch.push_back(datagram(1200, i));
    const std::string other = datagram(1200, 10);

    held->full = true;
    thread_->BlockingCall([&] {
        // Each send reports its full size although the datagrams are only queued; that the buffer
        // is full comes out when the batch is handed to the socket below.
        for (const std::string& bytes : batch) {
            EXPECT_EQ(socket_->SendTo(bytes.data(), bytes.size(), to, rtc::PacketOptions()), 1200);
        }
        // Bound elsewhere, it cannot join the batch held back: refused as a
        // send into a full buffer is.
        EXPECT_EQ(socket_->SendTo(other.data(), other.size(), rtc::SocketAddress("127.0.0.1", 6001),
                                  rtc::PacketOptions()),
                  -1);
        EXPECT_EQ(socket_->GetError(), EWOULDBLOCK);
    });
    // A write event alone does not mean there is room. The retry is refused again, so the batch
    // must be kept and nobody told to send.
    thread_->BlockingCall([&] { held->SignalWriteEvent(held); }); // still full
    EXPECT_TRUE(held->sent.empty());
    EXPECT_EQ(ready.count, 0);

    held->full = false;
    thread_->BlockingCall([&] { held->SignalWriteEvent(held); });
    // The ten held datagrams in their order, and not `other`: a refused send is not kept, so its
    // caller would have to repeat it.
    EXPECT_EQ(held->sent, batch);
    // The signal comes once, after the batch has gone, as the cue for a refused caller to try
    // again.
    EXPECT_EQ(ready.count, 1);
}

} // namespace
} // namespace tessaport::testing
