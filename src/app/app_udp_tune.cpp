/*
 * Both calls ignore their argument and fail with "cat not initialized".
 */
#include "app/app.h"

namespace karvex::app {

Status App::tuneRig(double) { return Fail("cat not initialized"); }
Status App::setRigMode(const std::string&) { return Fail("cat not initialized"); }

}  // namespace karvex::app
