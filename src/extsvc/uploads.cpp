#include "extsvc/uploads.h"

#include "extsvc/lotw.h"

namespace karvex::extsvc {

UploadTable UploadFunctions() {
  UploadTable t;
  // One line per service; a service without a line is never uploaded
  // automatically.
  t[Slot(Service::LoTW)] = UploadLoTWCall;
  return t;
}

}  // namespace karvex::extsvc
