/*
 * Decodes Morse audio with the installed morse2ascii and scores decoded text against what was
 * sent. Find locates the program and makes a temporary folder, which the returned object owns
 * until its destructor deletes it. Decode passes the samples through a WAV file in that folder,
 * runs the program on it and hands back what it printed. NormalizedCharErrorRate needs no decoder
 * object, so other decoders' text can be scored by the same measure. Failures come back as error
 * text.
 */
#include "reference_decoder.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <sndfile.h>

#include "testsupport/cw_signal.h"

extern char** environ;

namespace karvex::bench {
namespace {

// Takes the first executable match in PATH order and skips empty entries. On the last entry colon
// is npos, so substr takes all that is left: "/usr/bin:/bin" gives "/usr/bin", then "/bin", then
// nullopt.
std::optional<std::filesystem::path> findOnPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest = path;
  while (true) {
    const auto colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    if (!dir.empty()) {
      auto candidate = std::filesystem::path(dir) / name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

std::expected<void, std::string> writeWav(const std::filesystem::path& path, const std::vector<std::int16_t>& samples,
                                          int sampleRate) {
  SF_INFO info{};
  info.samplerate = sampleRate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  // With no handle to ask, sf_strerror(nullptr) gives the error of the failed open.
  if (file == nullptr) return std::unexpected("cannot write " + path.string() + ": " + sf_strerror(nullptr));
  const auto count = static_cast<sf_count_t>(samples.size());
  const sf_count_t written = sf_write_short(file, samples.data(), count);
  const int closed = sf_close(file);
  if (written != count || closed != 0) return std::unexpected("cannot write " + path.string());
  return {};
}

// runCapturing runs the program with the one argument (no shell between)
// and returns its standard output; its standard error, the banner and the
// file's details, goes to /dev/null.
std::expected<std::string, std::string> runCapturing(const std::filesystem::path& program,
                                                     const std::filesystem::path& argument) {
  int pipeFds[2];
  // Close-on-exec drops both pipe descriptors in the child; the copy that dup2 puts on its
  // standard output doesn't inherit the flag and stays open.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::string programArg = program.string();
  std::string fileArg = argument.string();
  std::array<char*, 3> argv{programArg.data(), fileArg.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (spawned != 0) {
    ::close(pipeFds[0]);
    // posix_spawn returns the error number itself, so errno isn't consulted here.
    return std::unexpected("cannot run " + programArg + ": " + std::strerror(spawned));
  }
  std::string out;
  std::array<char, 4096> buffer;
  // The end of the output is seen only when no write end is open, hence the parent closed its own
  // above. Draining comes before waitpid: a child blocked on a full pipe would never exit. errno
  // counts only when read returned a negative value.
  while (true) {
    const ssize_t n = ::read(pipeFds[0], buffer.data(), buffer.size());
    if (n > 0) {
      out.append(buffer.data(), static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(pipeFds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // The number shown is the raw wait status, so on Linux an exit code of 1 reads as 256.
    return std::unexpected(programArg + " failed on " + fileArg + " (status " + std::to_string(status) + ")");
  }
  return out;
}

std::string normalize(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // unsigned char keeps bytes above 127 from reaching the cctype functions as negative values,
  // which is undefined.
  for (unsigned char c : text) {
    if (std::isspace(c) || std::iscntrl(c)) continue;
    out.push_back(static_cast<char>(std::toupper(c)));
  }
  return out;
}

}  // namespace

std::expected<ReferenceDecoder, std::string> ReferenceDecoder::Find() {
  auto program = findOnPath("morse2ascii");
  if (!program) return std::unexpected("morse2ascii is not installed (apt-get install morse2ascii)");
  std::string pattern = (std::filesystem::temp_directory_path() / "karvex-cwbench-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern then holds the real folder name.
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected("cannot make a temporary folder: " + std::string(std::strerror(errno)));
  }
  return ReferenceDecoder(std::move(*program), pattern);
}

ReferenceDecoder::ReferenceDecoder(ReferenceDecoder&& other) noexcept
    : program_(std::move(other.program_)), folder_(std::move(other.folder_)), next_(other.next_) {
  // A moved-from path may keep its value; clearing it stops the old object's destructor from
  // deleting the folder the new one uses.
  other.folder_.clear();
}

ReferenceDecoder::~ReferenceDecoder() {
  if (folder_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::expected<std::string, std::string> ReferenceDecoder::Decode(const std::vector<std::int16_t>& samples,
                                                                 int sampleRate) {
  // The number advances even when a later step fails, so no name is used twice by one object.
  const auto path = folder_ / ("signal-" + std::to_string(next_++) + ".wav");
  if (auto written = writeWav(path, samples, sampleRate); !written) return std::unexpected(written.error());
  auto text = runCapturing(program_, path);
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  return text;
}

// Sent "K1" against decoded "k 1 1" compares "K1" with "K11": one edit over two characters, 0.5.
// Extra characters can push the rate above 1. An empty sent text would divide by zero, so it
// scores 0 or 1 directly.
double NormalizedCharErrorRate(std::string_view sent, std::string_view decoded) {
  const std::string a = normalize(sent);
  const std::string b = normalize(decoded);
  if (a.empty()) return b.empty() ? 0 : 1;
  return static_cast<double>(karvex::testing::EditDistance(a, b)) / static_cast<double>(a.size());
}

}  // namespace karvex::bench
