#include "extsvc/uploads.h"

namespace karvex::extsvc {

UploadTable UploadFunctions() {
  UploadTable t;
  // One line per service; a service without a line is never uploaded
  // automatically.
  return t;
}

}  // namespace karvex::extsvc
