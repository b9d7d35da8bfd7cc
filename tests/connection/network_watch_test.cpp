/*
 * Feeds hand-built rtnetlink datagrams to RouteMessages and then checks NetworkWatch against the
 * real kernel. The helper functions build on each other: padded bytes, an attribute, a message
 * with its header, and finally whole address and route messages, which a table of cases pairs with
 * the expected changes. The second half sets up a network namespace with the ip tool, opens the
 * watch inside it and alters addresses and routes while the test runs the loop. That half needs
 * root and is skipped without it.
 */
#include "connection/network_watch.hpp"
#include "connection/route_messages.hpp"
#include "connection/run_until.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sched.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace tessaport::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Kind = NetworkChange::Kind;

// Netlink places its parts at multiples of four bytes, so the data is filled up with zeros: 6
// bytes get 2 more, 4 bytes none. This holds as long as the buffer is aligned before the call,
// which it is when everything goes in through here.
void append(Bytes& out, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out.insert(out.end(), bytes, bytes + size);
    out.resize(out.size() + (RTA_ALIGN(size) - size), 0);
}

void appendAttribute(Bytes& out, unsigned short type, const Bytes& value)
{
    rtattr attribute{};
    attribute.rta_type = type;
    // The length covers the attribute's header and value but not the padding behind it: a 4-byte
    // IPv4 address gives 8, and that is how a reader knows where the value ends.
    attribute.rta_len = static_cast<unsigned short>(RTA_LENGTH(value.size()));
    append(out, &attribute, sizeof attribute);
    append(out, value.data(), value.size());
}

// A colon in the text selects IPv6 and 16 bytes; other text is read as IPv4 into 4 bytes. The
// result is in network byte order, as address attributes carry it.
Bytes ip(const char* text)
{
    Bytes bytes(std::strchr(text, ':') ? 16 : 4);
    EXPECT_EQ(::inet_pton(bytes.size() == 4 ? AF_INET : AF_INET6, text, bytes.data()), 1) << text;
    return bytes;
}

// Integer attributes travel in the byte order of the machine, so the value is copied as it lies in
// memory, without a conversion.
Bytes number(std::uint32_t value)
{
    Bytes bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

// RouteMessages is constructed with this port and can recognise the answers to its own dump by it.
constexpr std::uint32_t ownPort = 4242;

// Who a message answers: the kernel's own news, a change another program
// asked for (which carries its port and sequence number), or our dump.
enum class Cause { news, otherProgram, ownDump };

Bytes message(std::uint16_t type, const Bytes& body, Cause cause)
{
    nlmsghdr header{};
    header.nlmsg_type = type;
    header.nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(body.size()));
    if (cause == Cause::otherProgram) {
        // Another program's change deliberately carries the same sequence number as our dump. A
        // reader that compared the sequence alone would mistake it for the dump and keep quiet
        // about a new route.
        header.nlmsg_pid = 5151;
        header.nlmsg_seq = RouteMessages::dumpSequence;
    } else if (cause == Cause::ownDump) {
        header.nlmsg_pid = ownPort;
        header.nlmsg_seq = RouteMessages::dumpSequence;
        header.nlmsg_flags = NLM_F_MULTI;
    }
    Bytes out;
    append(out, &header, sizeof header);
    // No padding is needed here, because the body was put together from parts that are already
    // aligned.
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// An address message as the kernel sends it; IFA_LOCAL only where given.
Bytes addressMessage(std::uint16_t type, const char* address, const char* local = nullptr)
{
    ifaddrmsg fixed{};
    fixed.ifa_family = std::strchr(address, ':') ? AF_INET6 : AF_INET;
    fixed.ifa_prefixlen = 24;
    fixed.ifa_index = 2;
    Bytes body;
    append(body, &fixed, sizeof fixed);
    appendAttribute(body, IFA_ADDRESS, ip(address));
    if (local) appendAttribute(body, IFA_LOCAL, ip(local));
    // Address messages are marked as another program's doing, so the removal cases also show that
    // such a change is not ignored.
    return message(type, body, Cause::otherProgram);
}

// The defaults describe an IPv4 default route: prefix 0 matches every destination. A case
// overrides just the field it is about, as in {.priority = 50}. A priority of 0 leaves the
// attribute out of the message altogether.
struct Route {
    const char* gateway = "10.0.0.1";
    unsigned char prefix = 0;
    std::uint32_t interface = 2;
    std::uint32_t priority = 0;
    unsigned char kind = RTN_UNICAST;
};

Bytes routeMessage(std::uint16_t type, const Route& route, Cause cause = Cause::news)
{
    rtmsg fixed{};
    fixed.rtm_family = std::strchr(route.gateway, ':') ? AF_INET6 : AF_INET;
    fixed.rtm_dst_len = route.prefix;
    fixed.rtm_table = RT_TABLE_MAIN;
    fixed.rtm_type = route.kind;
    Bytes body;
    append(body, &fixed, sizeof fixed);
    appendAttribute(body, RTA_TABLE, number(RT_TABLE_MAIN));
    appendAttribute(body, RTA_GATEWAY, ip(route.gateway));
    appendAttribute(body, RTA_OIF, number(route.interface));
    if (route.priority) appendAttribute(body, RTA_PRIORITY, number(route.priority));
    return message(type, body, cause);
}

Bytes joined(std::initializer_list<Bytes> messages)
{
    Bytes out;
    for (const Bytes& one : messages) out.insert(out.end(), one.begin(), one.end());
    return out;
}

struct MessagesCase {
    const char* name;
    std::vector<Bytes> datagrams;
    std::vector<NetworkChange> expected; // from all of them together
};

class RouteMessagesRead : public ::testing::TestWithParam<MessagesCase> {};

TEST_P(RouteMessagesRead, TellsOfWhatATransferMustNotWaitOut)
{
    // One reader takes all datagrams of a case, so what it learned from the first decides whether
    // the second brings anything new.
    RouteMessages messages(ownPort);
    std::vector<NetworkChange> changes;
    for (const Bytes& datagram : GetParam().datagrams) {
        for (NetworkChange& change : messages.read(datagram)) changes.push_back(std::move(change));
    }
    // Must be an assertion that ends the test, because the loop below indexes the expected list by
    // the position in the actual one.
    ASSERT_EQ(changes.size(), GetParam().expected.size());
    for (std::size_t i = 0; i < changes.size(); ++i) {
        EXPECT_EQ(changes[i].kind, GetParam().expected[i].kind) << i;
        EXPECT_EQ(changes[i].address, GetParam().expected[i].address) << i;
    }
}

const Bytes defaultRoute = routeMessage(RTM_NEWROUTE, {});

INSTANTIATE_TEST_SUITE_P(
    Cases, RouteMessagesRead,
    ::testing::Values(
        MessagesCase{"removedIpv4AddressNamesItsLocalSide",
                     {addressMessage(RTM_DELADDR, "10.9.0.7", "10.9.0.2")},
                     {{Kind::addressRemoved, "10.9.0.2"}}},
        MessagesCase{"removedIpv6Address", {addressMessage(RTM_DELADDR, "fd00::2")}, {{Kind::addressRemoved, "fd00::2"}}},
        MessagesCase{"newAddressIsNoChange", {addressMessage(RTM_NEWADDR, "10.9.0.3", "10.9.0.3")}, {}},
        MessagesCase{"newDefaultRoute", {defaultRoute}, {{Kind::defaultRouteAdded, "10.0.0.1"}}},
        MessagesCase{"renewedDefaultRouteIsNotNew", {defaultRoute, defaultRoute}, {{Kind::defaultRouteAdded, "10.0.0.1"}}},
        MessagesCase{"defaultRouteOfTheDumpIsNotNew", {routeMessage(RTM_NEWROUTE, {}, Cause::ownDump), defaultRoute}, {}},
        MessagesCase{"secondDefaultRouteAtAnotherPriority",
                     {routeMessage(RTM_NEWROUTE, {}, Cause::ownDump), routeMessage(RTM_NEWROUTE, {.priority = 50})},
                     {{Kind::defaultRouteAdded, "10.0.0.1"}}},
        MessagesCase{"defaultRouteBackAfterRemoval",
                     {routeMessage(RTM_NEWROUTE, {}, Cause::ownDump), routeMessage(RTM_DELROUTE, {}), defaultRoute},
                     {{Kind::defaultRouteAdded, "10.0.0.1"}}},
        MessagesCase{"defaultRouteAnotherProgramAdded",
                     {routeMessage(RTM_NEWROUTE, {}, Cause::otherProgram)},
                     {{Kind::defaultRouteAdded, "10.0.0.1"}}},
        MessagesCase{"ipv6DefaultRoute",
                     {routeMessage(RTM_NEWROUTE, {.gateway = "fe80::1"})},
                     {{Kind::defaultRouteAdded, "fe80::1"}}},
        MessagesCase{"subnetRouteIsNoChange", {routeMessage(RTM_NEWROUTE, {.prefix = 24})}, {}},
        MessagesCase{"unreachableDefaultIsNoChange", {routeMessage(RTM_NEWROUTE, {.kind = RTN_UNREACHABLE})}, {}},
        MessagesCase{"severalMessagesInOneDatagram",
                     {joined({addressMessage(RTM_DELADDR, "10.9.0.2", "10.9.0.2"), defaultRoute})},
                     {{Kind::addressRemoved, "10.9.0.2"}, {Kind::defaultRouteAdded, "10.0.0.1"}}},
        MessagesCase{"truncatedMessageIsDropped",
                     {Bytes(defaultRoute.begin(), defaultRoute.end() - 6), Bytes(3, 0xff)},
                     {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The real kernel, in a network namespace of the test's own.
class NetworkWatchInNamespace : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
        name_ = "tpw" + std::to_string(::getpid());
        // Clears a namespace of this name that an earlier process with the same id may have left;
        // failing because there is none is fine.
        ip("netns del " + name_ + " 2>/dev/null");
        if (!ip("netns add " + name_)) GTEST_SKIP() << "this machine cannot make network namespaces";
        // Set as soon as the namespace exists, so that TearDown removes it even when one of the
        // following assertions ends SetUp early.
        made_ = true;
        ASSERT_TRUE(ip("-n " + name_ + " link add d0 type veth peer name d1"));
        ASSERT_TRUE(ip("-n " + name_ + " addr add 10.79.0.2/24 dev d0"));
        ASSERT_TRUE(ip("-n " + name_ + " addr add 10.79.0.3/24 dev d0"));
        ASSERT_TRUE(ip("-n " + name_ + " link set d1 up"));
        ASSERT_TRUE(ip("-n " + name_ + " link set d0 up"));
        // Comes last, because the kernel accepts a gateway only when it can be reached, which
        // takes the address and an interface that is up.
        ASSERT_TRUE(ip("-n " + name_ + " route add default via 10.79.0.1"));
    }

    void TearDown() override
    {
        if (made_) ip("netns del " + name_);
    }

    // Runs the ip tool and reports whether it exited with 0. Inside this fixture the name hides
    // the free function ip that turns text into address bytes.
    static bool ip(const std::string& arguments) { return std::system(("ip " + arguments).c_str()) == 0; }

    // The watch's socket belongs to the namespace of the thread that opens it.
    std::unique_ptr<NetworkWatch> watchInside(boost::asio::io_context& loop, std::vector<NetworkChange>& changes)
    {
        std::unique_ptr<NetworkWatch> watch;
        // setns moves just the calling thread. Using a short-lived thread keeps the test's own
        // thread where it was, and the join makes sure the watch is complete before it is
        // returned.
        std::thread([&] {
            const int namespaceFile = ::open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
            // A failed assertion leaves the lambda, not the test, so the watch stays null and the
            // caller has to check for that.
            ASSERT_GE(namespaceFile, 0);
            ASSERT_EQ(::setns(namespaceFile, CLONE_NEWNET), 0);
            ::close(namespaceFile);
            watch = std::make_unique<NetworkWatch>(loop.get_executor(),
                                                   [&changes](const NetworkChange& change) { changes.push_back(change); });
        }).join();
        return watch;
    }

    std::string name_;
    bool made_ = false;
};

TEST_F(NetworkWatchInNamespace, ReportsARemovedAddressAndANewDefaultRouteButNotTheRoutesThereWere)
{
    boost::asio::io_context loop;
    std::vector<NetworkChange> changes;
    const auto watch = watchInside(loop, changes);
    ASSERT_TRUE(watch);
    // Lets the dump of the routes there are arrive first.
    runUntil(loop, [] { return false; }, std::chrono::seconds(1));
    ASSERT_TRUE(changes.empty()) << changes.front().address;

    ASSERT_TRUE(ip("-n " + name_ + " addr del 10.79.0.3/24 dev d0"));
    ASSERT_TRUE(runUntil(loop, [&] { return !changes.empty(); }));
    EXPECT_EQ(changes.front(), (NetworkChange{Kind::addressRemoved, "10.79.0.3"}));

    changes.clear();
    // The metric lets this route stand beside the existing default; with the same metric the
    // kernel would refuse to add it.
    ASSERT_TRUE(ip("-n " + name_ + " route add default via 10.79.0.4 metric 50"));
    ASSERT_TRUE(runUntil(loop, [&] { return !changes.empty(); }));
    EXPECT_EQ(changes.front(), (NetworkChange{Kind::defaultRouteAdded, "10.79.0.4"}));
}

} // namespace
} // namespace tessaport::test
