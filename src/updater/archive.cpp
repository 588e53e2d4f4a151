/*
 * Unpacks a zip archive held in memory into a folder and answers the path of the installer found
 * at its top level. extract_installer takes the entries in order: components splits and vets the
 * name, open_folder walks to the parent one descriptor at a time, and the data is then copied in
 * chunks under a shared byte limit. Errors come back as results, and what was written before one
 * stays in the folder.
 */
#include "updater/archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <memory>
#include <vector>

namespace vlq::updater {
namespace {

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct FileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    // Taking the descriptor out of `o` before the reset keeps a self-move from closing it.
    reset(std::exchange(o.fd_, -1));
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

UpdaterError archive_error(const std::string& text) { return make_error(ErrorKind::Archive, text); }

std::string shown(std::string_view name) {
  std::string out;
  // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 names, would be
  // negative and turn into question marks.
  for (char c : name) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
  return out;
}

// The name's components, or nullopt for a name that may not be written.
std::optional<std::vector<std::string>> components(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos) return std::nullopt;
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= name.size()) {
    const auto slash = name.find('/', start);
    const auto part = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part == "..") return std::nullopt;
    // Empty and "." parts are dropped, so "a//./b/" gives a and b, while ".." is refused rather
    // than resolved.
    if (!part.empty() && part != ".") out.emplace_back(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Opens (creating when asked) each folder of `path` below `root`, never following a link.
Result<Fd> open_folder(int root, const std::vector<std::string>& path, std::size_t count, bool create) {
  // A duplicate lets the result be closed without closing `root`. With a count of 0, as for the
  // parent of a top-level file, it is the root folder itself.
  Fd current(::dup(root));
  for (std::size_t i = 0; i < count; ++i) {
    if (create && ::mkdirat(current.get(), path[i].c_str(), 0700) != 0 && errno != EEXIST)
      return archive_error("cannot create the folder `" + shown(path[i]) + "`: " + std::strerror(errno));
    // An existing name passes the mkdirat step whatever it is; O_DIRECTORY and O_NOFOLLOW then
    // refuse a file or a link here.
    const int next = ::openat(current.get(), path[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return archive_error("cannot open the folder `" + shown(path[i]) + "`: " + std::strerror(errno));
    current.reset(next);
  }
  return current;
}

}  // namespace

bool is_executable_installer(std::string_view bytes) {
  // The literal is split because \x7fE would be read as one longer hex escape.
  return bytes.starts_with(std::string_view("\x7f" "ELF", 4)) || bytes.starts_with("#!");
}

Result<std::string> extract_installer(std::string_view bytes, const std::string& folder, const ArchiveLimits& limits) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves ownership of the buffer with the caller: libzip reads from `bytes` directly, so
  // they must outlive `archive`.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) return archive_error(std::string("the archive cannot be read: ") + zip_error_strerror(&error));
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
  if (!archive) {
    // The archive takes over the source only when opening succeeds, so it is released here on
    // failure.
    zip_source_free(source);
    const std::string text = std::string("the archive cannot be read: ") + zip_error_strerror(&error);
    zip_error_fini(&error);
    return archive_error(text);
  }
  zip_error_fini(&error);
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  if (count < 0 || static_cast<std::uint64_t>(count) > limits.max_entries)
    return archive_error("the archive holds more than " + std::to_string(limits.max_entries) + " entries");

  Fd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (root.get() < 0) return archive_error("cannot open the update folder: " + std::string(std::strerror(errno)));

  std::map<std::string, bool> top_level_files;  // name -> is an executable installer (sorted by bytes)
  std::uint64_t total = 0;
  std::vector<char> buffer(64 * 1024);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* raw_name = zip_get_name(archive.get(), index, ZIP_FL_ENC_RAW);
    if (!raw_name) return archive_error("the archive cannot be read: an entry has no name");
    const std::string name = raw_name;
    auto parts = components(name);
    if (!parts) return archive_error("the archive's entry `" + shown(name) + "` may not be extracted");

    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(archive.get(), index, 0, &opsys, &attributes);
    bool is_folder = name.back() == '/';
    // Archivers on Unix keep the file's mode in the high half; some write the permission bits
    // alone, without the type, which then is judged from the name like a DOS entry.
    const mode_t mode = static_cast<mode_t>(attributes >> 16);
    // A mode of 0100644 is a regular file and passes; 0120777 is a symbolic link and is refused,
    // as is a regular file whose name ends in a slash.
    if (opsys == ZIP_OPSYS_UNIX && (mode & S_IFMT) != 0) {
      if (S_ISDIR(mode)) {
        is_folder = true;
      } else if (!S_ISREG(mode) || is_folder) {
        return archive_error("the archive's entry `" + shown(name) + "` is not a regular file or folder");
      }
    } else if (attributes & 0x10) {  // the DOS folder attribute
      is_folder = true;
    }

    if (is_folder) {
      auto made = open_folder(root.get(), *parts, parts->size(), true);
      if (!made) return made.error();
      continue;
    }
    auto parent = open_folder(root.get(), *parts, parts->size() - 1, true);
    if (!parent) return parent.error();
    // O_EXCL makes a second entry with the same path fail, and also a file left from an earlier
    // run, so `folder` should start without them. Files begin without execute permission.
    Fd out(::openat(parent.value().get(), parts->back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0600));
    if (out.get() < 0)
      return archive_error("cannot create `" + shown(name) + "`: " + std::string(std::strerror(errno)));
    std::unique_ptr<zip_file_t, FileCloser> entry(zip_fopen_index(archive.get(), index, 0));
    if (!entry) return archive_error("the archive's entry `" + shown(name) + "` cannot be read: " + zip_strerror(archive.get()));
    std::string head;
    for (;;) {
      const zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
      if (n < 0) return archive_error("the archive's entry `" + shown(name) + "` cannot be read: " + zip_file_strerror(entry.get()));
      if (n == 0) break;
      total += static_cast<std::uint64_t>(n);
      // Counts the bytes really unpacked, over all entries together, and checks before writing, so
      // the chunk that passes the limit never reaches the disk.
      if (total > limits.max_total_bytes)
        return archive_error("the archive unpacks to more than " + std::to_string(limits.max_total_bytes) + " bytes");
      // Collects the first four bytes even when they arrive in several reads; the longest
      // signature tested is four long.
      if (head.size() < 4) head.append(buffer.data(), std::min<std::size_t>(4 - head.size(), static_cast<std::size_t>(n)));
      for (zip_int64_t written = 0; written < n;) {
        const ssize_t w = ::write(out.get(), buffer.data() + written, static_cast<std::size_t>(n - written));
        if (w < 0) {
          if (errno == EINTR) continue;
          return archive_error("cannot write `" + shown(name) + "`: " + std::string(std::strerror(errno)));
        }
        written += w;
      }
    }
    // "./setup" also counts as top level, since its only component is setup.
    if (parts->size() == 1) top_level_files[parts->front()] = is_executable_installer(head);
  }

  // The map is sorted, so of a.run and b.run the first is chosen whatever their order in the
  // archive, and only that file becomes executable.
  for (const auto& [name, installer] : top_level_files) {
    if (!installer) continue;
    if (::fchmodat(root.get(), name.c_str(), 0700, 0) != 0)
      return make_error(ErrorKind::Io, std::string(std::strerror(errno)) + " at path \"" + folder + "/" + name + "\"");
    return folder + "/" + name;
  }
  return make_error(ErrorKind::NoBinaryInArchive);
}

}  // namespace vlq::updater
