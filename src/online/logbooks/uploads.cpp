#include "extsvc/uploads.h"

#include "extsvc/cloudlog.h"
#include "extsvc/clublog.h"
#include "extsvc/eqsl.h"
#include "extsvc/hrdlog.h"
#include "extsvc/lotw.h"
#include "extsvc/qrz.h"

namespace karvex::extsvc {

UploadTable UploadFunctions() {
  UploadTable t;
  // One line per service; a service without a line is never uploaded
  // automatically.
  t[Slot(Service::QRZ)] = UploadQRZCall;
  t[Slot(Service::Clublog)] = UploadClublogCall;
  t[Slot(Service::LoTW)] = UploadLoTWCall;
  t[Slot(Service::HRDLog)] = UploadHRDLogCall;
  t[Slot(Service::EQSL)] = UploadEQSLCall;
  t[Slot(Service::Cloudlog)] = UploadCloudlogCall;
  return t;
}

}  // namespace karvex::extsvc
