// The preset paths are fixed texts of the program; a slip in one would only show on the
// machine that has the files, so they are pinned here character for character.
#include "maintenance/Presets.h"

#include <QString>
#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(Presets, AreTheFixedPaths) {
    EXPECT_EQ(presetDatabaseName.toString().toStdString(), "Tarvo");
    EXPECT_EQ(
        presetCurrent.dataFile.toString().toStdString(),
        R"(D:\Morvik\Vorden\Works\Lentaro\Backup\Source (1392-03-19) - 3.4.0 Before Cheque\Database\Work DB\Tarvo_Data.MDF)");
    EXPECT_EQ(
        presetCurrent.logFile.toString().toStdString(),
        R"(D:\Morvik\Vorden\Works\Lentaro\Backup\Source (1392-03-19) - 3.4.0 Before Cheque\Database\Work DB\Tarvo_Log.LDF)");
    EXPECT_EQ(presetChequesAndBank.dataFile.toString().toStdString(),
              R"(D:\Morvik\Vorden\Works\Lentaro\Source\Database\Work DB\Tarvo_Data.MDF)");
    EXPECT_EQ(presetChequesAndBank.logFile.toString().toStdString(),
              R"(D:\Morvik\Vorden\Works\Lentaro\Source\Database\Work DB\Tarvo_Log.LDF)");
}

} // namespace
} // namespace korvane
