/*
 * Ties closing the handle to the repository's deleter, which reads `left` only as the last holder
 * lets go.
 */
#include "logbook/open/store.h"

namespace karvex::logbook {

LeavableStore StoreOver(std::shared_ptr<db::DB> handle) {
  auto left = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<qso::Repo> repo(new qso::Repo(handle), [handle, left](qso::Repo* r) {
    delete r;
    if (left->load()) handle->Close();
  });
  return LeavableStore{std::move(repo), std::move(left)};
}

}  // namespace karvex::logbook
