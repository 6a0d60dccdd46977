// The layout of the staging folder "launcher-data/tmp": where a run keeps what it
// downloaded until the files are built, so that a later run can reuse it.
//
// A staged object (a chunk's compressed body, or any other downloaded object named by a
// digest) lives in a subfolder named by the first two characters of its name:
// "launcher-data/tmp/3f/3f...". Under wine every name that does not exist yet costs a
// listing of its whole folder; a few dozen entries per subfolder keep that cheap where one
// flat folder of thousands made it quadratic. A staged object is written once under its own
// name, with no ".part" twin: every read verifies it, so a write cut short by a kill or a
// power loss only fails that check and the object is fetched again.
//
// Older launchers staged chunks flat, "launcher-data/tmp/" + digest, through a ".part"
// twin. adoptFlatStaging moves what they left into the subfolders, so that a resume across
// a self-update reuses it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

namespace orv {

// The room a run leaves free on the game folder's disk beside everything it stages and
// builds, so that the system and the game keep some: every free-space rule of the update and
// the preload adds it.
inline constexpr std::uint64_t freeSpaceMargin = 64ull << 20;

// The staged file of the object of this name (at least two characters, the first two a
// digest's: they name its subfolder).
std::string stagedObjectPath(std::string_view name);

// Writes a staged object once under its path, making its subfolder when it is missing. On
// failure nothing is left under the path (a part written is deleted) and `detail` (when
// given) receives the failing system call's text.
bool writeStagedObject(const std::string& path, std::string_view content, std::string* detail = nullptr);

// Moves every chunk an older launcher staged flat (a file in the staging folder named by a
// whole digest) into its subfolder. A kill in between leaves each either where it was or
// moved: the next run moves the rest.
void adoptFlatStaging();

// The names of the staged objects, in the subfolders and, for a run that did not adopt them
// (a plan only), flat. Folders that cannot be read add nothing.
void listStagedNames(std::unordered_set<std::string>& names);

// Removes what does not belong in the staging folder and would refuse an object's file: a
// folder that is no subfolder of the layout, a file under a subfolder's name, and any
// folder inside a subfolder.
void removeStagingDebris();

// Deletes every staged object and the subfolders, emptied (after a commit nothing staged is
// needed any more). Flat files of the staging folder are not touched here.
void clearStagedObjects();

// A subfolder's name: two lowercase hexadecimal characters.
bool isStagingSubfolderName(std::string_view name);

}  // namespace orv
