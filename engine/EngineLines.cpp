#include "EngineLines.h"

#include "Text.h"

namespace tessel {

namespace {

const QString kIdleStatistics = QStringLiteral("NOTICE:           0 B / 0 B, -, 0 B/s, ETA");

} // namespace

EngineLine classifyEngineLine(const QString& line)
{
    const QString lower = lowerAZ(line);
    const bool service = lower.contains(u"the service");
    if (service && lower.contains(u"has been started"))
        return EngineLine::Started;
    if (service && lower.contains(u"has been stopped"))
        return EngineLine::Stopped;
    if (lower.contains(u"notice:") && lower.contains(u"%,"))
        return EngineLine::Progress;
    if (lower.contains(u"xminioadminbucketquotaexceeded"))
        return EngineLine::Quota;
    if (line.contains(kIdleStatistics))
        return EngineLine::Idle;
    return EngineLine::Other;
}

int progressPercent(const QString& line)
{
    const qsizetype percent = line.indexOf(u'%');
    if (percent < 0)
        return 0;
    QString digits;
    for (qsizetype i = percent; i >= 0 && i >= percent - 4; --i) {
        const QChar c = line[i];
        if (c >= u'0' && c <= u'9')
            digits.prepend(c);
        if (c == u',')
            break;
    }
    bool ok = false;
    const int value = digits.toInt(&ok);
    return ok ? value : 0;
}

QString quotaPopupText(const QString& bucketName)
{
    const QString name = bucketName.toHtmlEscaped();
    return QStringLiteral("<P align=\"center\"><FONT  size=\"16\" face=\"Arial\">")
           + QStringLiteral("<B>brindle Tessel</B>") + QStringLiteral("</FONT></P>")
           + QStringLiteral("<P align=\"center\"><FONT color=\"#FF0000\">QUOTA EXCEEDED</FONT> ON BUCKET ")
           + name + QStringLiteral("</P>") + QStringLiteral("<P align=\"center\">BUCKET ")
           + name + QStringLiteral(" HAS BEEN DEACTIVATED</P>")
           + QStringLiteral("<P align=\"center\">ACTIVATE THE BUCKET MANUALLY</P>");
}

} // namespace tessel
