#include "service/static_files.h"

#include <array>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "wire/ascii.h"

namespace tolvanor::service {
namespace {

namespace fs = std::filesystem;

// Extensions the first table does not name, as a common MIME table gives them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kStandardTypes{{
    {"htm", "text/html"},
    {"txt", "text/plain"},
    {"csv", "text/csv"},
    {"xml", "application/xml"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"svg", "image/svg+xml"},
    {"jpeg", "image/jpeg"},
    {"webp", "image/webp"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"mp4", "video/mp4"},
    {"webm", "video/webm"},
    {"gz", "application/gzip"},
    {"7z", "application/x-7z-compressed"},
    {"apk", "application/vnd.android.package-archive"},
}};

bool IsInside(const fs::path& base, const fs::path& file) {
  auto b = base.begin();
  auto f = file.begin();
  for (; b != base.end(); ++b, ++f) {
    if (f == file.end() || *b != *f) return false;
  }
  return f != file.end();  // the directory itself is not a file inside it
}

}  // namespace

std::string GetMIMEType(std::string_view fileName) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kFirst{{
      {".HTML", "text/html"},
      {".PHP", "text/php"},
      {".PNG", "image/png"},
      {".BMP", "image/bmp"},
      {".ICO", "image/ico"},
      {".GIF", "image/gif"},
      {".JPG", "image/jpg"},
      {".JS", "application/javascript"},
      {".PDF", "application/pdf"},
      {".ZIP", "application/zip"},
      {".RAR", "application/rar"},
      {".CSS", "text/css"},
  }};
  std::string upper(fileName);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  for (const auto& [part, type] : kFirst) {
    if (upper.find(part) != std::string::npos) return std::string(type);
  }
  std::size_t dot = fileName.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext = wire::LowerAscii(fileName.substr(dot + 1));
    for (const auto& [e, type] : kStandardTypes) {
      if (ext == e) return std::string(type);
    }
  }
  return "application/octet-stream";
}

std::optional<fs::path> FileInside(const fs::path& directory, std::string_view name,
                                   const std::vector<std::string>& neverServed) {
  if (name.empty() || name.find('.') == std::string_view::npos || name.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  fs::path relative(name);
  if (relative.is_absolute() || relative.has_root_name() || relative.has_root_directory()) return std::nullopt;
  for (const auto& part : relative) {
    if (part == "..") return std::nullopt;
  }
  std::error_code ec;
  // Most names asked for are no file at all: one look-up answers them before the path is
  // resolved component by component.
  if (!fs::is_regular_file(directory / relative, ec)) return std::nullopt;
  fs::path base = fs::canonical(directory, ec);
  if (ec) return std::nullopt;
  fs::path file = fs::canonical(base / relative, ec);
  if (ec || !IsInside(base, file)) return std::nullopt;
  if (!fs::is_regular_file(file, ec) || ec) return std::nullopt;
  for (const std::string& hidden : neverServed) {
    // The same file by device and inode: also a hard link to it, or a copy of its path.
    if (fs::equivalent(file, hidden, ec) && !ec) return std::nullopt;
  }
  return file;
}

std::string ReadFileBytes(const fs::path& file, std::string_view shownName) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot open file \"" + std::string(shownName) + "\"");
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("Cannot read file \"" + std::string(shownName) + "\"");
  return bytes;
}

}  // namespace tolvanor::service
