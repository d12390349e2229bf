// The two built-in working-database presets: one database, "Tarvo", and two fixed copies of
// its files. They are what the presets menu offers when the user has no presets file of their
// own (PresetFile.h).
#pragma once

#include <QStringView>

namespace korvane {

struct Preset {
    QStringView dataFile;
    QStringView logFile;
};

inline constexpr QStringView presetDatabaseName = u"Tarvo";

// The menu captions, Persian as the program always showed them: "current" and "cheques and
// bank".
inline constexpr QStringView presetCurrentCaption = u"\u0641\u0639\u0644\u064A";
inline constexpr QStringView presetChequesAndBankCaption =
    u"\u0686\u0643\u0020\u0648\u0020\u0628\u0627\u0646\u0643";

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
