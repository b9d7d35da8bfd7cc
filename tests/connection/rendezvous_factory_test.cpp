/*
 * Checks which concrete client or transport the factory functions choose for given arguments,
 * looking behind the returned base pointer with dynamic_cast or asking isWebSocket. With neither a
 * URL nor an own rendezvous, the network search is the fallback.
 */
#include "connection/http_api_client.hpp"
#include "connection/local_network_api_client.hpp"
#include "connection/local_rendezvous.hpp"
#include "connection/named_endpoint_api_client.hpp"
#include "connection/rendezvous_factory.hpp"
#include "connection/rendezvous_settings.hpp"
#include "connection/signaling_transport.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace tessaport::test {
namespace {

TEST(RendezvousFactoryTest, ApiClientIsTheConfiguredServiceTheOwnRendezvousOrTheSearch)
{
    const RendezvousSettings none;
    const RendezvousSettings configured{.apiUrl = "https://rv.example.org/"};
    LocalRendezvous own(none);

    EXPECT_TRUE(dynamic_cast<LocalNetworkApiClient*>(makeApiClient(none, "", nullptr).get()));
    EXPECT_TRUE(dynamic_cast<HttpApiClient*>(makeApiClient(none, "", &own).get()));
    EXPECT_TRUE(dynamic_cast<NamedEndpointApiClient*>(makeApiClient(configured, "t0ken", nullptr).get()));
}

TEST(RendezvousFactoryTest, SignalingIsWebSocketOnlyForAServerUrl)
{
    // The loop only lends its executor and is never run, so the transport's kind has to be settled
    // at construction.
    boost::asio::io_context loop;
    EXPECT_FALSE(makeSignalingTransport(loop.get_executor(), "")->isWebSocket());
    EXPECT_TRUE(makeSignalingTransport(loop.get_executor(), "wss://rv.example.org/signal?ticket=x")->isWebSocket());
}

} // namespace
} // namespace tessaport::test
