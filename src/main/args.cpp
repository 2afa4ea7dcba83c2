/*
 * Reads the start options and writes the shell's options back in the form serveArgs accepts. Each
 * reader scans the whole list by itself, so unknown arguments are passed over.
 */
#include "main/args.h"

#include <algorithm>
#include <charconv>

#include "base/text.h"

namespace karvex::main {

bool hasArg(Args args, std::string_view flag) { return std::ranges::find(args, flag) != args.end(); }

std::string profileArg(Args args) {
  constexpr std::string_view kOptions[] = {"--profile", "-profile", "-p"};
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    for (std::string_view opt : kOptions) {
      // The following argument is the name, whatever it holds, even "-x".
      if (arg == opt && i + 1 < args.size()) return Trimmed(args[i + 1]);
      // The size test guards the index. "-profile=X" does not match "-p" here, because the
      // character after "-p" is 'r'.
      if (arg.size() > opt.size() && arg.starts_with(opt) && arg[opt.size()] == '=') {
        return Trimmed(arg.substr(opt.size() + 1));
      }
    }
  }
  return {};
}

Result<ServeArgs> serveArgs(Args args) {
  ServeArgs out;
  out.serve = hasArg(args, "--serve");
  auto it = std::ranges::find(args, "--port");
  if (it == args.end()) return out;
  if (it + 1 == args.end()) return Fail("missing --port value");
  const std::string& value = *(it + 1);
  int port = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
  // from_chars stops at the first character that is no digit: "80x" gives 80 without an error, and
  // only the end test refuses it.
  if (ec != std::errc() || end != value.data() + value.size() || port < 1 || port > 65535) {
    return Fail("invalid --port value " + Quote(value));
  }
  out.port = port;
  return out;
}

std::vector<std::string> shellArgs(const ServeArgs& serve) {
  std::vector<std::string> args;
  if (serve.serve) args.emplace_back("--serve");
  // Port 0 must stay unwritten, as serveArgs would refuse "--port 0".
  if (serve.port != 0) {
    args.emplace_back("--port");
    args.push_back(std::to_string(serve.port));
  }
  return args;
}

}  // namespace karvex::main
