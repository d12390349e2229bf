// What the user's own FreeTDS configuration (freetds.conf) says about a server, for the one
// decision the connect makes from it: whether the driver must be handed the server's name
// rather than the address Korvane resolved.
#pragma once

#include <QString>
#include <QStringList>

namespace korvane {

// Whether a freetds.conf text has settings that hang on the name the driver is given: a
// section named after the host (any case, as FreeTDS compares them), whose settings apply only
// when the driver is handed that name; or a "ca file" in [global] or in such a section, with
// which FreeTDS checks the server's certificate against the name it was given.
bool configConcernsHost(const QString& configText, const QString& host);

// The freetds.conf files FreeTDS reads, in its order: $FREETDSCONF, ~/.freetds.conf, then
// the system's (/etc/freetds/freetds.conf on Debian).
QStringList freeTdsConfigFiles();

// configConcernsHost over every file of freeTdsConfigFiles that can be read.
bool freeTdsConfigConcernsHost(const QString& host);

} // namespace korvane
