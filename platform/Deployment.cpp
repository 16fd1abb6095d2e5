#include "Deployment.h"

#include "DeploymentDefaults.h"

namespace tessel::deployment {

namespace {

QString valueOf(const char* variable, const char* fallback)
{
    const QString value = qEnvironmentVariable(variable);
    return value.isEmpty() ? QString::fromUtf8(fallback) : value;
}

} // namespace

QString apiBaseV1() { return valueOf("TESSEL_API_V1", TESSEL_DEFAULT_API_V1); }
QString apiBaseV2() { return valueOf("TESSEL_API_V2", TESSEL_DEFAULT_API_V2); }
QString s3Endpoint() { return valueOf("TESSEL_S3_ENDPOINT", TESSEL_DEFAULT_S3_ENDPOINT); }
QString downloadHost() { return valueOf("TESSEL_DOWNLOAD_HOST", TESSEL_DEFAULT_DOWNLOAD_HOST); }
QString brokerHost() { return valueOf("TESSEL_BROKER_HOST", TESSEL_DEFAULT_BROKER_HOST); }

int brokerPort()
{
    bool ok = false;
    const int port = qEnvironmentVariable("TESSEL_BROKER_PORT").trimmed().toInt(&ok);
    return ok && port > 0 && port <= 65535 ? port : TESSEL_DEFAULT_BROKER_PORT;
}

QString brokerPassword() { return valueOf("TESSEL_BROKER_PASSWORD", TESSEL_DEFAULT_BROKER_PASSWORD); }
QString driverPage() { return valueOf("TESSEL_DRIVER_PAGE", TESSEL_DEFAULT_DRIVER_PAGE); }
QString homePage() { return valueOf("TESSEL_HOME_PAGE", TESSEL_DEFAULT_HOME_PAGE); }
QString helpPage() { return valueOf("TESSEL_HELP_PAGE", TESSEL_DEFAULT_HELP_PAGE); }
QString webDomain() { return valueOf("TESSEL_WEB_DOMAIN", TESSEL_DEFAULT_WEB_DOMAIN); }
QString statisticsKey() { return valueOf("TESSEL_STAT_KEY", TESSEL_DEFAULT_STAT_KEY); }

} // namespace tessel::deployment
