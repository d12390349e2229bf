// What the tests of the user's own presets share: a configuration folder of the test's own
// (XDG_CONFIG_HOME points there while the test runs, so no real user's file is read or
// written), a presets file written by hand, and what the window's two presets menus show.
#pragma once

#include "app/MenuButton.h"
#include "app/TrayIcon.h"
#include "app/Unit1.h"
#include "maintenance/PresetFile.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace korvane::test {

class ConfigFolder {
  public:
    ConfigFolder()
        : hadBefore_(qEnvironmentVariableIsSet("XDG_CONFIG_HOME")), before_(qgetenv("XDG_CONFIG_HOME")) {
        EXPECT_TRUE(dir_.isValid());
        qputenv("XDG_CONFIG_HOME", dir_.path().toUtf8());
    }
    ~ConfigFolder() {
        if (hadBefore_)
            qputenv("XDG_CONFIG_HOME", before_);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }
    ConfigFolder(const ConfigFolder&) = delete;
    ConfigFolder& operator=(const ConfigFolder&) = delete;

    QString presetFile() const { return dir_.filePath(QStringLiteral("korvane/presets.json")); }
    QString backupFile() const { return presetFile() + QStringLiteral(".bak"); }
    void write(const QByteArray& text) const {
        ASSERT_TRUE(QDir().mkpath(dir_.filePath(QStringLiteral("korvane"))));
        QFile file(presetFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(text), text.size());
    }
    QByteArray read() const {
        QFile file(presetFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

  private:
    QTemporaryDir dir_;
    bool hadBefore_;
    QByteArray before_;
};

// A presets file as a user would write it, one preset a line; a preset with no log file
// leaves the key out.
inline QByteArray presetsFileText(const QList<PresetEntry>& presets) {
    const auto quoted = [](QString s) -> QString {
        s.replace(u'\\', QStringLiteral("\\\\"));
        s.replace(u'"', QStringLiteral("\\\""));
        return u'"' + s + u'"';
    };
    QStringList lines;
    for (const PresetEntry& p : presets) {
        QString line = QStringLiteral("  {\"caption\": %1, \"database\": %2, \"data_file\": %3")
                           .arg(quoted(p.caption), quoted(p.database), quoted(p.dataFile));
        if (!p.logFile.isEmpty())
            line += QStringLiteral(", \"log_file\": ") + quoted(p.logFile);
        lines << line + u'}';
    }
    return (QStringLiteral("{\"presets\": [\n") + lines.join(QStringLiteral(",\n")) +
            QStringLiteral("\n]}\n"))
        .toUtf8();
}

// What a menu shows, an entry an item: its text ("---" for a separator).
inline QStringList menuTexts(const QMenu* menu) {
    QStringList texts;
    for (const QAction* item : menu->actions())
        texts << (item->isSeparator() ? QStringLiteral("---") : item->text());
    return texts;
}

// The window's two presets menus: the "Select" button's and the tray icon's.
inline QList<const QMenu*> bothMenus(const TForm1& form) {
    return {form.RzMenuButton1->dropDownMenu(), form.TrayIcon1->popupMenu()};
}

// Chooses a menu item and lets its handler run (menu items' handlers run from the event
// loop, after the trigger returns).
inline void chooseItem(TForm1& form, QAction* item) {
    ASSERT_NE(item, nullptr);
    item->trigger();
    QCoreApplication::sendPostedEvents(&form, QEvent::MetaCall);
}

// A menu item by its objectName.
inline QAction* menuItem(const TForm1& form, const QString& name) {
    for (QAction* item : form.PopupMenu1->actions())
        if (item->objectName() == name)
            return item;
    ADD_FAILURE() << "no menu item named " << name.toStdString();
    return nullptr;
}

} // namespace korvane::test
