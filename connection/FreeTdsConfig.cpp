// Reading freetds.conf for the settings that hang on the server's name; see FreeTdsConfig.h.
#include "connection/FreeTdsConfig.h"

#include <QDir>
#include <QFile>

using namespace Qt::StringLiterals;

namespace korvane {

bool configConcernsHost(const QString& configText, const QString& host) {
    QString section;
    for (QString line : configText.split(u'\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            section = line.mid(1, line.size() - 2).trimmed();
            if (!host.isEmpty() && section.compare(host, Qt::CaseInsensitive) == 0)
                return true;
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0)
            continue;
        // FreeTDS reads keys ignoring case and the blanks between words.
        const QString key = line.left(equals).simplified().toLower();
        const QString value = line.mid(equals + 1).trimmed();
        if (key == u"ca file"_s && !value.isEmpty() && section.compare(u"global"_s, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QStringList freeTdsConfigFiles() {
    QStringList files;
    if (const QString own = qEnvironmentVariable("FREETDSCONF"); !own.isEmpty())
        files << own;
    files << QDir::homePath() + u"/.freetds.conf"_s << u"/etc/freetds/freetds.conf"_s;
    return files;
}

bool freeTdsConfigConcernsHost(const QString& host) {
    for (const QString& path : freeTdsConfigFiles()) {
        QFile file(path);
        // A config file bigger than this is no config file; reading stops short of it.
        constexpr qint64 kMostRead = 1 << 20;
        if (file.open(QIODevice::ReadOnly) &&
            configConcernsHost(QString::fromUtf8(file.read(kMostRead)), host))
            return true;
    }
    return false;
}

} // namespace korvane
