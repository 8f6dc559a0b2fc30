// Files the service serves from its own directories: the fallback files of the files
// directory (requests for names no dispatcher knows) and the early static files under a
// configured RootPath.
//
// Only regular files inside the directory are ever served. A name is refused when it is
// empty, has no ".", holds a NUL, is absolute, or has a ".." component; the remaining name is
// resolved with every symbolic link followed, and the result must still lie inside the
// directory (itself resolved the same way) and be none of the files the caller never serves
// (nor a hard or symbolic link to one).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvanor::service {

// The content type of a file by its name: ".HTML" text/html, ".PHP" text/php, ".PNG",
// ".BMP", ".ICO", ".GIF", ".JPG" images, ".JS" application/javascript, ".PDF", ".ZIP", ".RAR",
// ".CSS", tested in that order on the upper-cased name (so "x.json" is JavaScript); any other
// name by its extension in a standard table, "application/octet-stream" when unknown.
std::string GetMIMEType(std::string_view fileName);

// The file `name` (relative, "/" separated) inside `directory`, resolved; nothing when the
// rules above refuse it, it is one of `neverServed`, or no such regular file exists.
std::optional<std::filesystem::path> FileInside(const std::filesystem::path& directory, std::string_view name,
                                                const std::vector<std::string>& neverServed = {});

// All bytes of a file; throws std::runtime_error naming `shownName` when it cannot be read.
std::string ReadFileBytes(const std::filesystem::path& file, std::string_view shownName);

}  // namespace tolvanor::service
