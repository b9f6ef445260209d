// What the save modules share among themselves (not for other subsystems).
#pragma once

// The save point.
bool HasSavePoint();
void ClearSavePointFlag();
// A save can be written now: a save point exists and the save menu is on.
bool CanWriteSave();

// The file commands of the menu: each true when it asked for a load.
bool LoadByFileDialog();
void SaveByFileDialog();
bool QuickLoad();
void QuickSave();
