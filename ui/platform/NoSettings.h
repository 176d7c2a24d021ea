#pragma once

// The program keeps no state between runs. Qt's own file dialogs keep their
// history, last folder, view and header state in the settings of
// "QtProject" and read them back at the next run; after KeepNoSettings, such
// settings are neither read nor written anywhere. Call it before the first
// dialog.
void KeepNoSettings();
