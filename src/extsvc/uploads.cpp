#include "extsvc/uploads.h"

#include "extsvc/cloudlog.h"
#include "extsvc/eqsl.h"
#include "extsvc/hrdlog.h"

namespace karvex::extsvc {

UploadTable UploadFunctions() {
  UploadTable t;
  // One line per service; a service without a line is never uploaded
  // automatically.
  t[Slot(Service::HRDLog)] = UploadHRDLogCall;
  t[Slot(Service::EQSL)] = UploadEQSLCall;
  t[Slot(Service::Cloudlog)] = UploadCloudlogCall;
  return t;
}

}  // namespace karvex::extsvc
