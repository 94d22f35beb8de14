#pragma once
// Taking over files that older installations left elsewhere. The rules take
// their folders as arguments; data_folder.cpp feeds them from the platform.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vl {

// Copies `source` to `target` through a temporary file next to the target, so
// a copy that breaks off never leaves a partial target behind. A SQLite
// database is copied through SQLite itself (with what its `-wal` file holds);
// any other file byte for byte. Answers the error text on failure.
std::optional<std::string> copy_into_place(const std::filesystem::path& source,
                                           const std::filesystem::path& target);

// True when anything (file, folder, link) is at `p`.
bool something_at(const std::filesystem::path& p);

// `folder`/`name`, after copying it once from the first of `candidates` that
// is a regular file when nothing is there yet. A failed copy is reported on
// standard error and the next candidate tried; the sources are only read.
std::filesystem::path data_file_in(const std::filesystem::path& folder, const std::string& name,
                                   const std::vector<std::filesystem::path>& candidates);

// The older places of `name`, in the order they are tried: next to the
// program, then the two folders of earlier installers under the local
// application data folder.
std::vector<std::filesystem::path> legacy_candidates(const std::string& name);

// The database path the SQL bridge uses for the bare name "vantlap.db", or
// nullopt when its folder cannot be worked out.
std::optional<std::filesystem::path> bridge_database_file();

// The database in `folder` after the take-over from `candidates` and, when
// still missing, from `bridge_file` (the SQL bridge's own copy).
std::filesystem::path prepare_database_in(const std::filesystem::path& folder,
                                          const std::vector<std::filesystem::path>& candidates,
                                          const std::optional<std::filesystem::path>& bridge_file);

}  // namespace vl
