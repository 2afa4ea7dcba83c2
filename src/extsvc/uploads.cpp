#include "extsvc/uploads.h"

#include "extsvc/clublog.h"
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
  return t;
}

}  // namespace karvex::extsvc
