// The one motorised antenna of the station, whatever controller drives it:
// the settings, the frequency follow, the transmit inhibit and the page
// operations are written once against motorAntenna, and an adapter per
// controller carries each operation out.
#pragma once

#include <memory>
#include <source_location>
#include <vector>

#include "base/error.h"
#include "station/motor/steppir/steppir.h"
#include "station/motor/ultrabeam/ultrabeam.h"

namespace karvex::motorant {

// The status common to both kinds.
struct motorStatus {
  bool Connected = false;  // false in the empty status
  int Direction = 0;       // 0 normal, 1 reversed (180 degrees), 2 bi-directional
  int Frequency = 0;       // kHz
  int Band = 0;            // the controller's band number (0 for the SteppIR)
  bool Moving = false;     // the element motors run
  int FreqMin = 0;         // MHz; 0 when the range is not reported
  int FreqMax = 0;         // MHz

  bool operator==(const motorStatus&) const = default;
};

// Every operation is as safe from any thread as the client operation it
// forwards to; a client's error comes back unchanged.
class motorAntenna {
 public:
  virtual ~motorAntenna() = default;

  // The element lengths known without asking the controller.
  virtual std::vector<int> Elements() = 0;
  // The kHz of the last successful frequency command, 0 before one.
  virtual int LastSetKHz() = 0;
  // Asks the controller for the element lengths.
  virtual Result<std::vector<int>> ReadElements() = 0;
  virtual karvex::Status Retract() = 0;
  // Sets the pattern direction at the antenna's present frequency.
  virtual karvex::Status SetDirection(int direction,
                                      std::source_location caller = std::source_location::current()) = 0;
  virtual karvex::Status SetElement(int element, int lengthMM) = 0;
  // Tunes to kHz with a pattern direction; the client then holds the
  // direction, so Status shows it while the controller catches up.
  virtual karvex::Status SetFrequency(int kHz, int direction,
                                      std::source_location caller = std::source_location::current()) = 0;
  // Starts the client's poll task; returns at once without connecting.
  virtual karvex::Status Start() = 0;
  // The last published status, read under the client's lock: no input or
  // output, so it may be asked every few hundred milliseconds.
  virtual motorStatus Status() = 0;
  // Stops the client for good; may wait for an exchange under way. Once.
  virtual void Stop() = 0;
};

// ubAdapter drives an UltraBeam client. Copies drive the same client.
class ubAdapter final : public motorAntenna {
 public:
  explicit ubAdapter(std::shared_ptr<ultrabeam::Client> c) : c_(std::move(c)) {}

  std::vector<int> Elements() override;
  int LastSetKHz() override;
  Result<std::vector<int>> ReadElements() override;
  karvex::Status Retract() override;
  karvex::Status SetDirection(int direction, std::source_location caller = std::source_location::current()) override;
  karvex::Status SetElement(int element, int lengthMM) override;
  karvex::Status SetFrequency(int kHz, int direction,
                              std::source_location caller = std::source_location::current()) override;
  karvex::Status Start() override;
  motorStatus Status() override;
  void Stop() override;

 private:
  std::shared_ptr<ultrabeam::Client> c_;
};

// steppirAdapter drives a SteppIR client, which reports no frequency range:
// the adapter gives the configured one, connected or not.
class steppirAdapter final : public motorAntenna {
 public:
  steppirAdapter(std::shared_ptr<steppir::Client> c, int freqMinMHz, int freqMaxMHz)
      : c_(std::move(c)), freqMin_(freqMinMHz), freqMax_(freqMaxMHz) {}

  std::vector<int> Elements() override;
  int LastSetKHz() override;
  Result<std::vector<int>> ReadElements() override;
  karvex::Status Retract() override;
  karvex::Status SetDirection(int direction, std::source_location caller = std::source_location::current()) override;
  karvex::Status SetElement(int element, int lengthMM) override;
  karvex::Status SetFrequency(int kHz, int direction,
                              std::source_location caller = std::source_location::current()) override;
  karvex::Status Start() override;
  motorStatus Status() override;
  void Stop() override;

 private:
  std::shared_ptr<steppir::Client> c_;
  int freqMin_;
  int freqMax_;
};

}  // namespace karvex::motorant
