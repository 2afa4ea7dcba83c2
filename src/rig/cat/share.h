// Rig sharing over the rig-control manager: the manager seen as the sharing
// server's rig (catShareRig), and the server the CAT settings ask for
// (RigSharing), replaced on every reload of those settings.
//
// Thread rules: every operation may be called from any thread. Reloads and
// stops run one at a time; a stop waits for the server's tasks (see
// rigctld::Server::Stop).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "rig/cat/manager.h"
#include "rig/cat/settings.h"
#include "rig/share/server.h"

namespace karvex::cat {

using ManagerSource = std::function<std::shared_ptr<Manager>()>;

// catShareRig: every read takes a fresh copy of the manager's state (two
// reads within one reply may see different ones); every write is queued on
// the manager and fails as the manager does ("cat not running", "cat
// busy") or as the radio's driver does. Without a manager the reads give
// zero and the writes fail with "cat not initialized".
class catShareRig final : public rigctld::Rig {
 public:
  explicit catShareRig(ManagerSource manager) : manager_(std::move(manager)) {}
  std::int64_t Freq() override;
  std::string Mode() override;
  Status SetFreq(std::int64_t hz) override;
  Status SetMode(const std::string& mode) override;
  Status SetPTT(bool on) override;
  std::pair<bool, std::int64_t> Split() override;
  bool CanSplit() override;
  Status SetSplit(bool on) override;
  Status SetSplitFreq(std::int64_t hz) override;

 private:
  RigState state() const;
  ManagerSource manager_;
};

// ShareAllowList splits the "cat.share.allow" text at commas and blanks.
std::vector<std::string> ShareAllowList(std::string_view text);

class RigSharing {
 public:
  struct Deps {
    ManagerSource manager;
    // The application log.
    rigctld::LogFunc log;
    // The port when the settings give none that is valid.
    int defaultPort = rigctld::kDefaultPort;
    // The server's bounds and waits; the reload sets its address and peers.
    rigctld::Options options;
  };

  explicit RigSharing(Deps deps);
  // Stops a running server.
  ~RigSharing();
  RigSharing(const RigSharing&) = delete;
  RigSharing& operator=(const RigSharing&) = delete;

  // reloadCATShare stops the running server (its clients are
  // disconnected) whatever changed, and with both rig control and sharing
  // on starts a new one on the share port: on the loopback address unless
  // "cat.share.network" is on, then on every interface with the listed
  // peers. A failure to listen is logged "cat share: <error>" and leaves
  // no server until the next reload.
  void reloadCATShare(const CATSettings& s);
  // Stop stops the running server and forgets it; harmless without one.
  void Stop();
  // catShare: the running server, or null.
  std::shared_ptr<rigctld::Server> catShare() const;

 private:
  Deps deps_;
  std::mutex reloadMu_;  // one reload or stop at a time
  mutable std::mutex mu_;  // catShare_
  std::shared_ptr<rigctld::Server> catShare_;
};

}  // namespace karvex::cat
