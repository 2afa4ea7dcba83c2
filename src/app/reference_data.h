// The reference data that logging contacts asks for, answered from the
// country file. Fills only what the country file knows; the other steps keep
// the defaults of ReferenceData until their data join the program.
#pragma once

#include <memory>

#include "app/logbook_hooks.h"
#include "dxcc/service.h"

namespace karvex::app {

class CountryFileReferenceData : public ReferenceData {
 public:
  explicit CountryFileReferenceData(std::shared_ptr<dxcc::Service> countryFile)
      : countryFile_(std::move(countryFile)) {}

  std::int64_t entityOfCallsign(std::string_view callsign) override;

 private:
  std::shared_ptr<dxcc::Service> countryFile_;
};

}  // namespace karvex::app
