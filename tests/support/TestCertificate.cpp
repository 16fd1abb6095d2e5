#include "TestCertificate.h"

#include <QFile>
#include <QProcess>

namespace tessel::test {

TestCertificate TestCertificate::make(const QString& folder)
{
    TestCertificate made;
    const QString certificate = folder + QStringLiteral("/cert.pem");
    const QString key = folder + QStringLiteral("/key.pem");
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                   QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-keyout"), key, QStringLiteral("-out"), certificate,
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=localhost")});
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit
        || openssl.exitCode() != 0 || !QFile::exists(certificate) || !QFile::exists(key))
        return made;
    // The broker may read them under a user of its own.
    for (const QString& file : {certificate, key})
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                        | QFile::ReadOther);
    made.certificateFile = certificate;
    made.keyFile = key;
    return made;
}

} // namespace tessel::test
