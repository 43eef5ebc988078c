#pragma once
// Files that the processes under one limited level of the memory cgroups
// share: the writers' turns (Utils/internal/WritersTurn.h) and the grants
// published to them (PublishedGrants.h), one file of each kind a level.

#include <string_view>
#include <vector>

namespace Korvo3::parallel {

// For each level of this process's memory cgroups that sets a limit,
// outermost first, the file of `kind` named after the level's folder (its
// device and inode), opened for reading and writing (made where missing,
// readable and writable by every user, so that processes of other users
// under the same level share it), in /dev/shm or else /tmp. A level whose
// file cannot be made is left out.
std::vector<int> limited_level_files(std::string_view kind);

}  // namespace Korvo3::parallel
