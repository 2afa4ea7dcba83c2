/*
 * Runs start and stop steps in a fixed table order and background tasks on threads. Subsystems
 * copies the functions of a block or stop list under its lock, then runSteps calls them unlocked
 * and turns exceptions into report lines. Background::Start puts a thread on run(), which reads
 * the task's kTasks row to choose between one call and a loop of calls and waits. RequestStop
 * makes Start refuse and sets the stop tokens; Stop then joins the threads.
 */
#include "core/lifecycle/lifecycle.h"

#include <exception>
#include <utility>

namespace karvex::lifecycle {

using namespace std::chrono_literals;

// A row's position must equal its enum value, since Name() indexes by it, and it also sets the run
// order within a block. Change the enum, the rows and the array size together: with a row too few,
// the zeroed last one would read as Slot 0 in block A and run the county database step twice.
const std::array<SlotInfo, 33> kSlots = {{
    {Slot::CountyDatabase, Block::A, "county database"},
    {Slot::ReferenceRepos, Block::A, "reference repositories"},
    {Slot::AwardDefinitions, Block::A, "award definitions"},
    {Slot::UDPLinks, Block::B, "udp links"},
    {Slot::CallsignLookup, Block::B, "callsign lookup"},
    {Slot::RigControl, Block::B, "rig control"},
    {Slot::AwardBackfill, Block::C, "award backfill"},
    {Slot::WorkedIndex, Block::C, "worked index"},
    {Slot::ADIFMonitor, Block::C, "adif monitor"},
    {Slot::RelayAutomation, Block::C, "relay automation"},
    {Slot::CountryFile, Block::C, "country file"},
    {Slot::ClubLog, Block::D, "club log"},
    {Slot::LoTWUsers, Block::D, "lotw users"},
    {Slot::SuperCheckPartial, Block::D, "super check partial"},
    {Slot::MostWanted, Block::D, "most wanted"},
    {Slot::POTA, Block::D, "pota"},
    {Slot::Cluster, Block::D, "cluster"},
    {Slot::ClusterConnect, Block::D, "cluster connect"},
    {Slot::UDPReload, Block::D, "udp reload"},
    {Slot::Uploads, Block::D, "uploads"},
    {Slot::Keyer, Block::D, "keyer"},
    {Slot::Solar, Block::D, "solar"},
    {Slot::Audio, Block::D, "audio"},
    {Slot::Nets, Block::D, "nets"},
    {Slot::Alerts, Block::D, "alerts"},
    {Slot::MotorisedAntenna, Block::D, "motorised antenna"},
    {Slot::AntennaSwitch, Block::D, "antenna switch"},
    {Slot::Tuner, Block::D, "tuner"},
    {Slot::Amplifiers, Block::D, "amplifiers"},
    {Slot::LaunchedPrograms, Block::D, "launched programs"},
    {Slot::Heartbeat, Block::D, "heartbeat"},
    {Slot::LiveStatus, Block::D, "live status"},
    {Slot::Chat, Block::D, "chat"},
}};

const std::array<StopSlot, 3> kBeforeQuit = {StopSlot::MotorisedAntenna, StopSlot::RigControl,
                                             StopSlot::RelayDrivers};

// Running a list leaves its slots filled, so the functions of MotorisedAntenna and RigControl,
// which stand in both lists, must bear a second call.
const std::array<StopSlot, 7> kAtShutdown = {StopSlot::UDPLinks,         StopSlot::Solar,      StopSlot::RigSharing,
                                             StopSlot::MotorisedAntenna, StopSlot::RigControl, StopSlot::Keyer,
                                             StopSlot::QSORecorder};

// Indexed by enum value through Info(). Rows without a period leave it at zero, which run() does
// not read for them.
const std::array<TaskInfo, 16> kTasks = {{
    {Task::ConsumeUDPEvents, "udp events", Runs::Lifetime},
    {Task::RebuildWorkedIndex, "worked index", Runs::Once},
    {Task::ADIFMonitor, "adif monitor", Runs::Periodic, 5s, false},
    {Task::CountryFileLoad, "country file load", Runs::Once},
    {Task::OutboxReplay, "outbox replay", Runs::Periodic, 15s, false},
    {Task::OutboxLeftover, "outbox leftover replay", Runs::Once},
    {Task::LoTWRefresh, "lotw refresh", Runs::Once},
    {Task::SCPRefresh, "scp refresh", Runs::Once},
    {Task::ClubLogExceptions, "club log exceptions", Runs::Once},
    {Task::MostWanted, "most wanted", Runs::Once},
    {Task::POTARefresh, "pota refresh", Runs::Periodic, 60s, true},
    {Task::ClusterEvents, "cluster events", Runs::Lifetime},
    {Task::LaunchedPrograms, "launched programs", Runs::Once},
    {Task::Heartbeat, "heartbeat", Runs::Once},
    {Task::LiveStatus, "live status", Runs::Periodic, 15s, true},
    {Task::Chat, "chat", Runs::Periodic, 3s, false},
}};

namespace {

// In the order of the StopSlot enum, not of either stop list: MotorisedAntenna has value 7, so its
// name comes last.
constexpr std::array<std::string_view, 8> kStopNames = {"udp links",   "solar",        "rig sharing",
                                                        "rig control", "keyer",        "qso recorder",
                                                        "relay drivers", "motorised antenna"};

}  // namespace

std::string_view Name(Slot slot) { return kSlots[static_cast<std::size_t>(slot)].name; }
std::string_view Name(StopSlot slot) { return kStopNames[static_cast<std::size_t>(slot)]; }

const TaskInfo& Info(Task task) { return kTasks[static_cast<std::size_t>(task)]; }

// ---- Subsystems. ------------------------------------------------------------------------

void Subsystems::SetReport(Report report) {
  std::lock_guard lock(mu_);
  report_ = std::move(report);
}

void Subsystems::Fill(Slot slot, Step start) {
  std::lock_guard lock(mu_);
  starts_[static_cast<std::size_t>(slot)] = std::move(start);
}

void Subsystems::FillStop(StopSlot slot, Step stop) {
  std::lock_guard lock(mu_);
  stops_[static_cast<std::size_t>(slot)] = std::move(stop);
}

void Subsystems::runSteps(std::span<const Step> steps, std::span<const std::string_view> names,
                          std::string_view verb) {
  Report report;
  {
    std::lock_guard lock(mu_);
    report = report_;
  }
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // Calling an empty std::function throws std::bad_function_call, which would be reported as a
    // failed step.
    if (!steps[i]) continue;
    try {
      steps[i]();
    } catch (const std::exception& e) {
      if (report) report(std::string(verb) + " " + std::string(names[i]) + ": " + e.what());
    } catch (...) {
      if (report) report(std::string(verb) + " " + std::string(names[i]) + ": unknown failure");
    }
  }
}

void Subsystems::RunBlock(Block block) {
  // Copies, so that a step may fill slots (its own restart) without
  // deadlocking, and runs without the lock held.
  std::vector<Step> steps;
  std::vector<std::string_view> names;
  {
    std::lock_guard lock(mu_);
    // Empty slots are copied too, which keeps steps and names paired by index. A Fill made while
    // the block runs does not change this copy, so it counts from the next RunBlock.
    for (const SlotInfo& info : kSlots) {
      if (info.block != block) continue;
      steps.push_back(starts_[static_cast<std::size_t>(info.slot)]);
      names.push_back(info.name);
    }
  }
  runSteps(steps, names, "start");
}

void Subsystems::stopList(std::span<const StopSlot> list) {
  std::vector<Step> steps;
  std::vector<std::string_view> names;
  {
    std::lock_guard lock(mu_);
    for (StopSlot s : list) {
      steps.push_back(stops_[static_cast<std::size_t>(s)]);
      names.push_back(Name(s));
    }
  }
  runSteps(steps, names, "stop");
}

void Subsystems::StopBeforeQuit() { stopList(kBeforeQuit); }
void Subsystems::StopAtShutdown() { stopList(kAtShutdown); }

// ---- Background. --------------------------------------------------------------------------

Background::Background() = default;

Background::Background(Wait wait) : wait_(std::move(wait)) {}

Background::~Background() { Stop(); }

void Background::SetReport(Report report) {
  std::lock_guard lock(mu_);
  report_ = std::move(report);
}

bool Background::defaultWait(std::stop_token stop, std::chrono::milliseconds period) {
  std::unique_lock lock(mu_);
  // The predicate is never true, so only the timeout or the stop token ends the sleep; a spurious
  // wake-up goes back to sleep. mu_ is released meanwhile.
  sleep_.wait_for(lock, stop, period, [] { return false; });
  return !stop.stop_requested();
}

void Background::reportFailure(const TaskInfo& info, std::string_view what) {
  Report report;
  {
    std::lock_guard lock(mu_);
    report = report_;
  }
  if (report) report("task " + std::string(info.name) + ": " + std::string(what));
}

void Background::callBody(const TaskInfo& info, const Body& body, std::stop_token stop) {
  // An exception that left the thread's function would end the program through std::terminate.
  try {
    body(stop);
  } catch (const std::exception& e) {
    reportFailure(info, e.what());
  } catch (...) {
    reportFailure(info, "unknown failure");
  }
}

void Background::run(const TaskInfo& info, const Body& body, std::stop_token stop) {
  auto wait = [&](std::chrono::milliseconds period) {
    return wait_ ? wait_(stop, period) : defaultWait(stop, period);
  };
  if (info.runs != Runs::Periodic) {
    // There is no stop check here: the body is called even when stop was already requested, and
    // must look at the token itself.
    callBody(info, body, stop);
    return;
  }
  // Periods count from the end of a call: with chat's 3 s and a body taking 1 s, calls begin at
  // about 3, 7 and 11 s.
  if (!info.atOnce && !wait(info.period)) return;
  while (!stop.stop_requested()) {
    callBody(info, body, stop);
    if (!wait(info.period)) return;
  }
}

bool Background::Start(Task task, Body body) {
  const TaskInfo& info = Info(task);
  // The lock covers both the check and the new thread, so RequestStop either finds the thread in
  // the list or makes Start refuse.
  std::lock_guard lock(mu_);
  if (stopping_) return false;
  threads_.emplace_back([this, &info, body = std::move(body)](std::stop_token stop) { run(info, body, stop); });
  return true;
}

void Background::RequestStop() {
  std::lock_guard lock(mu_);
  stopping_ = true;
  for (std::jthread& t : threads_) t.request_stop();
}

void Background::Stop() {
  RequestStop();
  std::vector<std::jthread> threads;
  {
    std::lock_guard lock(mu_);
    // Joining with mu_ held would deadlock with a task that needs it to finish its sleep or report
    // a failure, so the list is moved out first. The destructor's call after an explicit Stop
    // finds it empty. A task's body must not call Stop, as its thread would join itself.
    threads.swap(threads_);
  }
  for (std::jthread& t : threads) {
    if (t.joinable()) t.join();
  }
}

}  // namespace karvex::lifecycle
