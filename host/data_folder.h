#pragma once
// The desk's per-user data folder and the one-time take-over of files left by
// older installations. Nothing is cached: every call resolves again.
#include <filesystem>
#include <string>

namespace vl {

// Absolute path of the data folder, created if missing. Throws CommandError
// with the user-facing text when it cannot be resolved or created.
std::filesystem::path data_folder();

// Absolute path of `name` in the data folder, after copying it once from the
// legacy locations when it does not exist there yet.
std::filesystem::path data_file(const std::string& name);

}  // namespace vl
