#include "kavrix_desktop/shell/window_module.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

namespace kavrix::desktop {

bool display_named() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(name);
    if (v && *v) return true;
  }
  return false;
}

std::filesystem::path window_module_path() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (ec ? std::filesystem::path() : self.parent_path()) / window_module_file;
}

namespace {

constexpr unsigned char kNativeClass = __ELF_NATIVE_CLASS == 64 ? ELFCLASS64 : ELFCLASS32;

bool read_at(int fd, void* into, std::size_t size, std::uint64_t offset) {
  auto* p = static_cast<char*>(into);
  while (size > 0) {
    const ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

// The loader maps the module's segments straight from the file: a segment
// that reaches past the end of a cut-short file faults (SIGBUS) when it is
// touched, and a FIFO in the module's place blocks the open for ever. Gives
// the reason for a file the loader must not be handed; what it can refuse
// with an error of its own (a missing file, no ELF, another class) is left to it.
std::optional<std::string> unfit_for_loading(const std::filesystem::path& file) {
  // A bare name is searched for by the loader, not opened here.
  if (file.native().find('/') == std::string::npos) return std::nullopt;
  // Without blocking on a FIFO or a device.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return file.string() + ": not a regular file";
  const auto size = static_cast<std::uint64_t>(st.st_size);

  ElfW(Ehdr) header{};
  if (!read_at(fd, &header, sizeof header, 0) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != kNativeClass || header.e_phentsize != sizeof(ElfW(Phdr))) {
    return std::nullopt;
  }
  const std::string cut_short = file.string() + ": cut short at " + std::to_string(size) + " bytes";
  const std::uint64_t table_end = std::uint64_t{header.e_phoff} + std::uint64_t{header.e_phnum} * sizeof(ElfW(Phdr));
  if (header.e_phoff > size || table_end > size) return cut_short;
  std::vector<ElfW(Phdr)> segments(header.e_phnum);
  if (!segments.empty() && !read_at(fd, segments.data(), segments.size() * sizeof(ElfW(Phdr)), header.e_phoff)) {
    return cut_short;
  }
  for (const auto& segment : segments) {
    if (segment.p_type != PT_LOAD) continue;
    const std::uint64_t offset = segment.p_offset, length = segment.p_filesz;
    if (offset > size || length > size - offset) return cut_short;
  }
  return std::nullopt;
}

}  // namespace

std::expected<WindowModule, std::string> WindowModule::load(const std::filesystem::path& file) {
  if (auto reason = unfit_for_loading(file)) return std::unexpected(std::move(*reason));
  // Every symbol is resolved now, so a module that does not fit this
  // executable fails here and not in the middle of the window's start.
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return std::unexpected(why ? std::string(why) : file.string() + ": cannot be loaded");
  }
  using EntryFunction = const WindowModuleEntry* (*)();
  auto* entry_function = reinterpret_cast<EntryFunction>(::dlsym(handle, window_module_symbol));
  const WindowModuleEntry* entry = entry_function ? entry_function() : nullptr;
  if (!entry || entry->version != window_module_version || !entry->open_display || !entry->open) {
    ::dlclose(handle);
    return std::unexpected(file.string() + ": not a window module of this kavrix");
  }
  return WindowModule(entry);
}

}  // namespace kavrix::desktop
