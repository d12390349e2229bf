// The user's own presets in the window: a preset of the file run from its menu item, the
// presets editor opened from "Edit Presets...", and a bad presets file told once.
#include "app/Dialogs.h"
#include "app/PresetsEditor.h"
#include "app/Unit1.h"
#include "connection/DataAccess.h"

#include <QAction>
#include <utility>

namespace korvane {

void TForm1::PresetItemClick(QObject* Sender) {
    const auto* item = qobject_cast<const QAction*>(Sender);
    if (!item)
        return;
    const qsizetype index = item->data().toInt();
    if (index < 0 || index >= presets_.size())
        return;
    runPreset(presets_.at(index));
}

// The editor saves the file itself (so a refused write leaves it open with the user's
// edits); once it has, the menus offer what was saved. Its pickers browse the server's
// folders while one is connected, as the attach fields' do.
void TForm1::EditPresetsClick(QObject*) {
    AdoConnection* connected = ADOConnection1 && ADOConnection1->connected() ? ADOConnection1.get() : nullptr;
    PresetsEditor editor(presets_, *OpenDialog1, connected, this);
    if (runPresetsEditor(editor))
        offerPresets(editor.presets(), false);
}

void TForm1::tellPresetsProblem() {
    if (const QString problem = std::exchange(presetsProblem_, {}); !problem.isEmpty())
        ShowMessage(problem);
}

} // namespace korvane
