// The page operations of the ADIF field catalogue: the QSO editor offers its
// names beside a contact's extra fields and marks extras outside it, and the
// export field picker lists it. Both answers are constants of the program.
#include <string>
#include <vector>

#include "adif/fields.h"
#include "app/app_ops.h"

namespace karvex::app {

void registerADIFOperations(bridge::OperationTable& table) {
  // Every row in catalogue order: name, kind, category, promoted, deprecated, intl.
  table.Add("ADIFFields", [] {
    auto fields = adif::ADIFFields();
    return std::vector<adif::FieldDef>(fields.begin(), fields.end());
  });
  // The version the catalogue follows and exported files declare.
  table.Add("ADIFVersion", [] { return std::string(adif::kADIFVersion); });
}

}  // namespace karvex::app
