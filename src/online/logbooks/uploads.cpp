#include "online/logbooks/uploads.h"

#include "online/logbooks/cloudlog.h"
#include "online/logbooks/clublog.h"
#include "online/logbooks/eqsl.h"
#include "online/logbooks/hrdlog.h"
#include "online/logbooks/lotw.h"
#include "online/logbooks/qrz.h"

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
