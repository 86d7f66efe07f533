// The places where the engine looks for a data file by its bare name, and a
// description of them for the log line of a file that was not found there.
//
// The resource layer searches, for each data folder it scanned (the game
// folder, and before it the -p folder): the files directly in that folder,
// the files directly in each of its folders named below (any letter case),
// and the "*.lab" archives at its top. Files in any other folder, and in the
// subfolders of these, are never found by a bare name.
#pragma once

#include <string>

constexpr int kStdDataFolderCount = 40;
// In the order the resource layer scans them; a later one is searched first.
extern const char* const kStdDataFolders[kStdDataFolderCount];

// A data folder the resource layer scanned (a host path); searched before
// the folders noted earlier. Noting a folder again changes nothing.
void stdDataFolders_NoteRoot(const char* hostFolder);
// Forgets the scanned folders (the resource layer closed its packs).
void stdDataFolders_ClearRoots(void);

// For the log line of a data file that was not found (or not read): where
// the name was looked for and, when a file of that name lies below a scanned
// folder (letter case aside), where it lies and whether that place is
// searched. The folders below are read for it, up to a bound of entries,
// and only while the program log is open (the line's only reader: a closed
// log gives the first part alone); it is for a failure's log line, never
// for the path a file is opened by.
// Example: "looked for in /game, its data folders and its .lab archives,
// not in other folders; it lies at Music/calm4.wav, which is not searched".
std::string stdDataFolders_WhereMissing(const char* name);

// A reader that opened a data file and refused its contents notes why, so
// that the log line of the load that failed says the file was found and
// refused, and why, instead of where it was looked for. One note a thread:
// the last refusal. Names are compared by their last component, without
// regard to case ("Materials/tex.mat" is "TEX.MAT").
void stdDataFolders_NoteRefusal(const char* name, const char* why);
// The reason noted for `name` since the last take, or an empty text; taking
// it clears the note.
std::string stdDataFolders_TakeRefusal(const char* name);
