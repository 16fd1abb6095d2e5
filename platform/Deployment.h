#pragma once

#include <QString>

namespace tessel {

// Addresses and secrets of the service this build talks to. Each value has a
// build-time default and can be overridden by an environment variable (named in
// the comment) so that tests can point the program at peers on loopback.
namespace deployment {

QString apiBaseV1();        // TESSEL_API_V1: account API, version 1, ends with "/"
QString apiBaseV2();        // TESSEL_API_V2: account API, version 2, ends with "/"
QString s3Endpoint();       // TESSEL_S3_ENDPOINT: scheme and host of the S3 endpoint
QString downloadHost();     // TESSEL_DOWNLOAD_HOST: scheme and host of the engine download
QString brokerHost();       // TESSEL_BROKER_HOST: host of the message broker
int brokerPort();           // TESSEL_BROKER_PORT: port of the message broker
QString brokerPassword();   // TESSEL_BROKER_PASSWORD: password of the broker user
QString driverPage();       // TESSEL_DRIVER_PAGE: download page of the file-system driver
QString homePage();         // TESSEL_HOME_PAGE: the maker's home page
QString helpPage();         // TESSEL_HELP_PAGE: the documentation page
QString webDomain();        // TESSEL_WEB_DOMAIN: the maker's web domain, as shown to users
QString statisticsKey();    // TESSEL_STAT_KEY: key sent with the statistics record

} // namespace deployment
} // namespace tessel
