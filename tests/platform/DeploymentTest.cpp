/*
 * Checks that each deployment value reads its own environment variable and falls back to the build
 * default when that variable is unset or empty. kTextValues pairs each variable with its reader
 * and default so that one loop covers every text value. ScopedEnv sets or clears a variable for as
 * long as it lives. The broker port is tested on its own: it takes only whole numbers from 1 to
 * 65535, and anything else gives the default.
 */
#include "Deployment.h"
#include "DeploymentDefaults.h"
#include "ScopedEnv.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

using namespace tessel;
using tessel::test::ScopedEnv;

namespace {

// One row per text value: the variable it reads, the function that reads it, and the build default
// it falls back to.
struct TextValue {
    const char* variable;
    QString (*read)();
    const char* fallback;
};

const TextValue kTextValues[] = {
    {"TESSEL_API_V1", deployment::apiBaseV1, TESSEL_DEFAULT_API_V1},
    {"TESSEL_API_V2", deployment::apiBaseV2, TESSEL_DEFAULT_API_V2},
    {"TESSEL_S3_ENDPOINT", deployment::s3Endpoint, TESSEL_DEFAULT_S3_ENDPOINT},
    {"TESSEL_DOWNLOAD_HOST", deployment::downloadHost, TESSEL_DEFAULT_DOWNLOAD_HOST},
    {"TESSEL_BROKER_HOST", deployment::brokerHost, TESSEL_DEFAULT_BROKER_HOST},
    {"TESSEL_BROKER_PASSWORD", deployment::brokerPassword, TESSEL_DEFAULT_BROKER_PASSWORD},
    {"TESSEL_DRIVER_PAGE", deployment::driverPage, TESSEL_DEFAULT_DRIVER_PAGE},
    {"TESSEL_HOME_PAGE", deployment::homePage, TESSEL_DEFAULT_HOME_PAGE},
    {"TESSEL_HELP_PAGE", deployment::helpPage, TESSEL_DEFAULT_HELP_PAGE},
    {"TESSEL_WEB_DOMAIN", deployment::webDomain, TESSEL_DEFAULT_WEB_DOMAIN},
    {"TESSEL_STAT_KEY", deployment::statisticsKey, TESSEL_DEFAULT_STAT_KEY},
};

QByteArray overrideFor(const char* variable)
{
    return QByteArray("http://127.0.0.1:9/") + variable + "/";
}

} // namespace

TEST(Deployment, EachValueReadsItsOwnVariable)
{
    // All overrides are set together and kept alive through the checks, so a reader tied to the
    // wrong variable gets another row's value rather than its own.
    std::vector<std::unique_ptr<ScopedEnv>> overrides;
    for (const TextValue& value : kTextValues)
        overrides.push_back(std::make_unique<ScopedEnv>(value.variable, overrideFor(value.variable)));

    for (const TextValue& value : kTextValues) {
        SCOPED_TRACE(value.variable);
        EXPECT_EQ(value.read(), QString::fromLatin1(overrideFor(value.variable)));
    }
}

TEST(Deployment, UnsetOrEmptyVariableGivesTheBuildDefault)
{
    for (const TextValue& value : kTextValues) {
        SCOPED_TRACE(value.variable);
        {
            ScopedEnv unset(value.variable, std::nullopt);
            EXPECT_EQ(value.read(), QString::fromUtf8(value.fallback));
        }
        {
            // An empty value must act like an unset one and give the default.
            ScopedEnv empty(value.variable, QByteArray(""));
            EXPECT_EQ(value.read(), QString::fromUtf8(value.fallback));
        }
    }
}

TEST(Deployment, BrokerPortParsesTheVariableAndFallsBackOnBadInput)
{
    const int fallback = TESSEL_DEFAULT_BROKER_PORT;
    // The port must differ from the default, so that getting it back proves the variable was read:
    // a default of 1883 gives 1884.
    const int other = fallback == 1883 ? 1884 : 1883;
    const struct {
        std::optional<QByteArray> value;
        int expected;
    } cases[] = {
        {std::nullopt, fallback},
        {QByteArray(""), fallback},
        {QByteArray::number(other), other},
        {QByteArray("65535"), 65535},
        {QByteArray("mqtt"), fallback},
        {QByteArray("18x83"), fallback},
        {QByteArray("0"), fallback},
        {QByteArray("-1883"), fallback},
        {QByteArray("65536"), fallback},
        {QByteArray("99999999999"), fallback},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value->constData() : "(unset)");
        ScopedEnv port("TESSEL_BROKER_PORT", c.value);
        EXPECT_EQ(deployment::brokerPort(), c.expected);
    }
}
