// File handling shared by the local stores: crash leftovers, values that must read back, and
// splitting a text file into lines.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "halvik/support/json.h"

namespace halvik::adapters {

// True for "." + target_name + "." + 32 lowercase hex digits + ".tmp", the name an atomic
// replacement of target_name writes first.
bool is_temporary_sibling_name(std::string_view entry_name, std::string_view target_name);

// Deletes every temporary sibling of `target` in its folder and returns how many went.
// Errors are ignored: a leftover that cannot be removed now is tried again next time. The
// caller must make sure that no replacement of `target` is under way.
int remove_stale_temporaries(const std::filesystem::path& target);

}  // namespace halvik::adapters
