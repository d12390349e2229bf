// The two working-database presets: one database, "Tarvo", and two fixed copies of its
// files. They are values of the program, not settings.
#pragma once

#include <QStringView>

namespace korvane {

struct Preset {
    QStringView dataFile;
    QStringView logFile;
};

inline constexpr QStringView presetDatabaseName = u"Tarvo";

// N1, "current": the copy kept in the backup taken before the cheque work.
inline constexpr Preset presetCurrent{
    u"D:\\Morvik\\Vorden\\Works\\Lentaro\\Backup\\Source (1392-03-19) - 3.4.0 Before Cheque\\Database\\Work "
    u"DB\\Tarvo_Data.MDF",
    u"D:\\Morvik\\Vorden\\Works\\Lentaro\\Backup\\Source (1392-03-19) - 3.4.0 Before Cheque\\Database\\Work "
    u"DB\\Tarvo_Log.LDF",
};

// N2, "cheques and bank": the copy in the working source tree.
inline constexpr Preset presetChequesAndBank{
    u"D:\\Morvik\\Vorden\\Works\\Lentaro\\Source\\Database\\Work DB\\Tarvo_Data.MDF",
    u"D:\\Morvik\\Vorden\\Works\\Lentaro\\Source\\Database\\Work DB\\Tarvo_Log.LDF",
};

} // namespace korvane
