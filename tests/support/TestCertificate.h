#pragma once

#include <QString>

namespace tessel::test {

// A self-signed certificate and its key for "localhost", made with the openssl
// command in a folder; both files in PEM. Empty names when openssl failed.
struct TestCertificate {
    QString certificateFile;
    QString keyFile;

    static TestCertificate make(const QString& folder);
    bool isValid() const { return !certificateFile.isEmpty(); }
};

} // namespace tessel::test
