#include "scoped_environment.hpp"

#include "connection/http_api_client.hpp"
#include "connection/local_api_client.hpp"
#include "connection/rendezvous_factory.hpp"
#include "connection/signaling_transport.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace tessaport::test {
namespace {

TEST(RendezvousFactoryTest, ApiClientIsTheConfiguredServiceOrTheInProcessOne)
{
    {
        ScopedEnvironment api("TESSAPORT_API_URL", std::nullopt);
        EXPECT_TRUE(dynamic_cast<LocalApiClient*>(makeApiClient("").get()));
    }
    {
        ScopedEnvironment api("TESSAPORT_API_URL", "");
        EXPECT_TRUE(dynamic_cast<LocalApiClient*>(makeApiClient("").get()));
    }
    {
        ScopedEnvironment api("TESSAPORT_API_URL", "https://rv.example.org/");
        EXPECT_TRUE(dynamic_cast<HttpApiClient*>(makeApiClient("t0ken").get()));
    }
}

TEST(RendezvousFactoryTest, SignalingIsWebSocketOnlyForAServerUrl)
{
    boost::asio::io_context loop;
    EXPECT_FALSE(makeSignalingTransport(loop.get_executor(), "")->isWebSocket());
    EXPECT_TRUE(makeSignalingTransport(loop.get_executor(), "wss://rv.example.org/signal?ticket=x")->isWebSocket());
}

} // namespace
} // namespace tessaport::test
