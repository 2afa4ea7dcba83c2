// Start-up and stop of the subsystems around the storage core.
//
// Start-up makes every other subsystem at four fixed points of its sequence,
// blocks A to D. Each step of a block is a named slot that runs in a fixed
// order; a slot does nothing until its subsystem fills it with its start
// function, so a subsystem joins the program by filling its slots and never
// by editing the sequence. The stops at close work the same way: a fixed
// list of stop slots, run in a fixed order, each filled by its subsystem.
//
// The background tasks that start-up begins are listed once, with how they
// run (once, for the life of the program, or every so often); Background
// runs them on threads of its own and stops them at close.
//
// Thread rules: Fill, FillStop and the runs may be called from any thread;
// a start or stop function runs on the thread that runs its block or list.
// Background is used from any thread; each task runs on a thread of its own.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace karvex::lifecycle {

// The four points of start-up: A after the settings are scoped to the start
// profile, B after the operating tree is made, C after the QSO store is
// made, D after the outbox is started.
enum class Block { A, B, C, D };

// Every start-up step of the other subsystems, in the order it runs.
enum class Slot {
  // Block A
  CountyDatabase,     // US county database "uls.db"
  ReferenceRepos,     // award reference and QSL card template stores
  AwardDefinitions,   // award definitions migrated; built-in references seeded, then awards mirrored, as a task
  // Block B
  UDPLinks,           // UDP link store and manager, event consumer task
  CallsignLookup,     // lookup cache (30 days) and manager, providers loaded
  RigControl,         // rig-control manager (250 ms poll), CAT settings applied
  // Block C
  AwardBackfill,      // award references of older contacts, once
  WorkedIndex,        // worked call–band–mode set task
  ADIFMonitor,        // watched ADIF files task
  RelayAutomation,    // relay automation on or off from its settings
  CountryFile,        // country file manager, lookup resolver, load task
  // Block D
  ClubLog,            // Club Log manager
  LoTWUsers,          // LoTW user list manager and refresh task
  SuperCheckPartial,  // SCP manager and refresh task, then the Club Log exceptions task
  MostWanted,         // most-wanted ranking and its task
  POTA,               // POTA activators and their refresh task
  Cluster,            // cluster event queue, its worker and the cluster manager
  ClusterConnect,     // operator grid refreshed, enabled clusters connected when set
  UDPReload,          // UDP links started, failures printed
  Uploads,            // online logbook upload manager and its configuration
  Keyer,              // CW keyer manager
  Solar,              // solar data manager, started
  Audio,              // audio manager, QSO recorder, monitor gain
  Nets,               // net store "nets.json"
  Alerts,             // alert store "alerts.json"
  MotorisedAntenna,   // accessories, in this order
  AntennaSwitch,
  Tuner,
  Amplifiers,
  LaunchedPrograms,   // programs launched at start, once
  Heartbeat,          // usage heartbeat, once
  LiveStatus,         // live on-air status loop
  Chat,               // team chat loop
};

struct SlotInfo {
  Slot slot;
  Block block;
  std::string_view name;
};

// kSlots lists every slot in the order start-up runs them.
extern const std::array<SlotInfo, 33> kSlots;

// The services stopped at close. RigControl is stopped twice: before the
// close sequence quits, and again by the final shutdown.
enum class StopSlot {
  UDPLinks,      // StopAll of the UDP links
  Solar,         // the solar refresh
  RigSharing,    // the rig-sharing server, then its handle emptied
  RigControl,    // the rig-control manager
  Keyer,         // the keyer disconnected
  QSORecorder,   // the QSO recorder
  RelayDrivers,  // the cached relay-board drivers closed
  // The motorised antenna's tasks ended and a transmit inhibit it set on a
  // FlexRadio cleared; ahead of RigControl in both lists, since the clear
  // goes through rig control and a radio left inhibited cannot transmit.
  MotorisedAntenna,
};

// kBeforeQuit: stopped by the close sequence after its steps, before it quits.
extern const std::array<StopSlot, 3> kBeforeQuit;
// kAtShutdown: stopped by the final shutdown, in this order.
extern const std::array<StopSlot, 7> kAtShutdown;

std::string_view Name(Slot slot);
std::string_view Name(StopSlot slot);

// Subsystems holds the start and stop functions of the slots.
class Subsystems {
 public:
  using Step = std::function<void()>;
  // Report receives a line for a step that threw ("start <slot>: <what>");
  // without one nothing is reported.
  using Report = std::function<void(const std::string& line)>;

  void SetReport(Report report);

  // Fill gives a slot its start function, replacing any earlier one.
  void Fill(Slot slot, Step start);
  // FillStop gives a stop slot its function.
  void FillStop(StopSlot slot, Step stop);

  // RunBlock runs the filled slots of a block in their order. A step that
  // throws is reported and the next one runs: nothing here stops start-up.
  void RunBlock(Block block);
  // StopBeforeQuit and StopAtShutdown run their lists in order, the same way.
  void StopBeforeQuit();
  void StopAtShutdown();

 private:
  void runSteps(std::span<const Step> steps, std::span<const std::string_view> names, std::string_view verb);
  void stopList(std::span<const StopSlot> list);

  std::mutex mu_;
  std::array<Step, kSlots.size()> starts_;
  std::array<Step, 8> stops_;
  Report report_;
};

// ---- Background tasks. ------------------------------------------------------

enum class Runs {
  Once,      // one pass
  Lifetime,  // one call that lasts until it is asked to stop (or its queue closes)
  Periodic,  // called again after each period until asked to stop
};

enum class Task {
  ConsumeUDPEvents,
  RebuildWorkedIndex,
  ADIFMonitor,
  CountryFileLoad,
  OutboxReplay,
  OutboxLeftover,
  LoTWRefresh,
  SCPRefresh,
  ClubLogExceptions,
  MostWanted,
  POTARefresh,
  ClusterEvents,
  LaunchedPrograms,
  Heartbeat,
  LiveStatus,
  Chat,
};

struct TaskInfo {
  Task task;
  std::string_view name;
  Runs runs;
  std::chrono::milliseconds period{0};  // Periodic only
  bool atOnce = false;                  // Periodic: first call at once, else after one period
};

// kTasks: the background tasks of start-up. The solar refresh (hourly) is run
// by the solar manager itself and is not listed.
extern const std::array<TaskInfo, 16> kTasks;
const TaskInfo& Info(Task task);

// Background runs the tasks on threads of its own. A task's body gets a stop
// token that is set at close; a body that waits or downloads must watch it
// and return soon after, since the program's end waits for every thread.
class Background {
 public:
  using Body = std::function<void(std::stop_token)>;
  // Wait sleeps for a period and gives false when asked to stop meanwhile;
  // replaceable for tests.
  using Wait = std::function<bool(std::stop_token, std::chrono::milliseconds)>;
  using Report = std::function<void(const std::string& line)>;

  Background();
  explicit Background(Wait wait);
  // Stops and joins every task.
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  void SetReport(Report report);

  // Start runs a task as its entry in kTasks says. A body that throws is
  // reported ("task <name>: <what>"); a periodic task then goes on with its
  // next period. False, and nothing started, once stopping has begun.
  bool Start(Task task, Body body);

  // RequestStop asks every task to stop and returns at once.
  void RequestStop();
  // Stop asks every task to stop and waits for them.
  void Stop();

 private:
  void run(const TaskInfo& info, const Body& body, std::stop_token stop);
  void callBody(const TaskInfo& info, const Body& body, std::stop_token stop);
  void reportFailure(const TaskInfo& info, std::string_view what);
  bool defaultWait(std::stop_token stop, std::chrono::milliseconds period);

  Wait wait_;
  std::mutex mu_;
  std::condition_variable_any sleep_;
  Report report_;
  bool stopping_ = false;
  // Last, so the threads are joined before the state they use goes.
  std::vector<std::jthread> threads_;
};

}  // namespace karvex::lifecycle
