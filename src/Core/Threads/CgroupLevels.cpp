#include "Core/Threads/internal/CgroupLevels.h"

#include <algorithm>
#include <charconv>

#include "Core/Threads/internal/WholeFile.h"

namespace Korvo3::parallel {
namespace {

// The two hierarchies that may hold a controller's limits.
enum Hierarchy { kUnified, kV1, kHierarchies };

struct Mount {
  Hierarchy hierarchy;
  std::string root;   // the cgroup seen at the mount point
  std::string point;  // where it is mounted
};

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t end = text.find(separator);
    parts.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return parts;
    text.remove_prefix(end + 1);
  }
}

// Split at any white space: a file written by hand may end in "\r\n".
std::vector<std::string_view> words(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  std::vector<std::string_view> found;
  for (size_t start = text.find_first_not_of(kSpace); start != std::string_view::npos;) {
    const size_t end = text.find_first_of(kSpace, start);
    found.push_back(text.substr(start, end - start));
    start = text.find_first_not_of(kSpace, end == std::string_view::npos ? text.size() : end);
  }
  return found;
}

bool names(std::string_view comma_list, std::string_view name) {
  const std::vector<std::string_view> items = split(comma_list, ',');
  return std::find(items.begin(), items.end(), name) != items.end();
}

// mountinfo writes a space, tab, newline or backslash in a path as \ooo.
std::string unescaped(std::string_view field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    int code = 0;
    if (field[i] == '\\' && i + 4 <= field.size() &&
        std::from_chars(field.data() + i + 1, field.data() + i + 4, code, 8).ptr == field.data() + i + 4) {
      out.push_back(static_cast<char>(code));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

// An absolute path with no "." or ".." step: one that names a cgroup below
// the mount and cannot climb out of it.
bool plain_path(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  for (std::string_view step : split(path, '/'))
    if (step == "." || step == "..") return false;
  return true;
}

bool within(std::string_view path, std::string_view ancestor) {
  if (ancestor == "/") return true;
  return path.starts_with(ancestor) && (path.size() == ancestor.size() || path[ancestor.size()] == '/');
}

// The process's cgroup in each hierarchy ("ID:controllers:path" lines: "0::"
// for the unified one, a controller list naming `controller` for the v1 one).
std::vector<std::optional<std::string>> own_cgroups(std::string_view text, std::string_view controller) {
  std::vector<std::optional<std::string>> cgroups(kHierarchies);
  for (std::string_view line : split(text, '\n')) {
    const size_t first = line.find(':');
    const size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    std::string path(line.substr(second + 1));
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (!plain_path(path)) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    if (line.substr(0, first) == "0" && controllers.empty())
      cgroups[kUnified] = path;
    else if (names(controllers, controller))
      cgroups[kV1] = path;
  }
  return cgroups;
}

// A line of /proc/self/mountinfo: "ID parent major:minor root point
// options [optional fields] - type source super-options".
struct Listed {
  std::string_view id, parent;
  std::string root, point;
  std::optional<Hierarchy> hierarchy;
};

std::vector<Listed> listed_mounts(std::string_view text, std::string_view controller) {
  std::vector<Listed> listed;
  for (std::string_view line : split(text, '\n')) {
    const std::vector<std::string_view> fields = split(line, ' ');
    const auto dash = std::find(fields.begin() + std::min<size_t>(fields.size(), 6), fields.end(), "-");
    if (fields.end() - dash < 4) continue;
    Listed mount{fields[0], fields[1], unescaped(fields[3]), unescaped(fields[4]), std::nullopt};
    if (dash[1] == "cgroup2")
      mount.hierarchy = kUnified;
    else if (dash[1] == "cgroup" && names(dash[3], controller))
      mount.hierarchy = kV1;
    listed.push_back(std::move(mount));
  }
  return listed;
}

// A mount is hidden where another is mounted on top of it (same point, it
// as the parent), or where a mount it lies on is hidden by one other than
// itself: a tmpfs mounted over a hierarchy on /sys/fs/cgroup hides it.
bool hidden(const std::vector<Listed>& listed, size_t index) {
  const auto covered = [&](const Listed& below, const Listed* except) {
    return std::any_of(listed.begin(), listed.end(), [&](const Listed& m) {
      return &m != except && &m != &below && m.parent == below.id && m.point == below.point;
    });
  };
  const Listed* above = nullptr;
  const Listed* mount = &listed[index];
  for (size_t step = 0; mount && step < listed.size(); ++step) {
    if (covered(*mount, above)) return true;
    const auto parent = std::find_if(listed.begin(), listed.end(), [&](const Listed& m) {
      return m.id == mount->parent && &m != mount;
    });
    above = mount;
    mount = parent == listed.end() ? nullptr : &*parent;
  }
  return false;
}

// Every mount of the two hierarchies that can be seen.
std::vector<Mount> cgroup_mounts(std::string_view text, std::string_view controller) {
  const std::vector<Listed> listed = listed_mounts(text, controller);
  std::vector<Mount> mounts;
  for (size_t i = 0; i < listed.size(); ++i)
    if (listed[i].hierarchy && !hidden(listed, i)) mounts.push_back({*listed[i].hierarchy, listed[i].root, listed[i].point});
  return mounts;
}

// The process's two /proc/self listings grow with its cgroups and the
// machine's mounts, a few hundred bytes a line.
constexpr size_t kListingLimit = size_t{4} << 20;

}  // namespace

bool parse_whole_int(std::string_view text, int64_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

std::optional<std::vector<std::string>> cgroup_file_words(const std::string& path, size_t limit) {
  std::string text;
  if (!read_small_file(path.c_str(), text, limit)) return std::nullopt;
  std::vector<std::string> found;
  for (const std::string_view word : words(text)) found.emplace_back(word);
  return found;
}

std::vector<CgroupLevel> cgroup_levels(std::string_view v1_controller, const std::string& root) {
  std::string text;
  if (!read_small_file((root + "/proc/self/cgroup").c_str(), text, kListingLimit)) return {};
  const std::vector<std::optional<std::string>> cgroups = own_cgroups(text, v1_controller);
  if (!read_small_file((root + "/proc/self/mountinfo").c_str(), text, kListingLimit)) return {};
  std::vector<CgroupLevel> levels;
  for (const Mount& mount : cgroup_mounts(text, v1_controller)) {
    const std::optional<std::string>& cgroup = cgroups[mount.hierarchy];
    if (!cgroup || !plain_path(mount.root) || !within(*cgroup, mount.root)) continue;
    // From the process's cgroup up to the mount's root, which is as far up
    // as this mount shows.
    std::string below = mount.root == "/" ? *cgroup : cgroup->substr(mount.root.size());
    if (below == "/") below.clear();
    for (;;) {
      levels.push_back({mount.hierarchy == kUnified, root + mount.point + below});
      if (below.empty()) break;
      below.erase(below.rfind('/'));
    }
  }
  return levels;
}

}  // namespace Korvo3::parallel
