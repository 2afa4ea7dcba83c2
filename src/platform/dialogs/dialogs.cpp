#include "platform/dialogs/dialogs.h"

namespace karvex::dialogs {

namespace {

class NoDialogs final : public Dialogs {
 public:
  Result<std::string> OpenFile(const FileDialogOptions&) override { return none(); }
  Result<std::string> SaveFile(const FileDialogOptions&) override { return none(); }
  Result<std::string> ChooseFolder(const FileDialogOptions&) override { return none(); }

 private:
  // The page runs in a browser that may be on another machine's screen: a
  // dialog of this process could not be seen there, so none is shown.
  static Result<std::string> none() { return Fail("no file dialog available"); }
};

}  // namespace

std::unique_ptr<Dialogs> NewNoDialogs() { return std::make_unique<NoDialogs>(); }

void QueueDialogs::Push(Result<std::string> answer) {
  std::lock_guard lock(mu_);
  answers_.push_back(std::move(answer));
}

std::vector<QueueDialogs::Asked> QueueDialogs::AskedSoFar() const {
  std::lock_guard lock(mu_);
  return asked_;
}

Result<std::string> QueueDialogs::next(Kind kind, const FileDialogOptions& options) {
  std::lock_guard lock(mu_);
  asked_.push_back({kind, options});
  if (answers_.empty()) return std::string();
  Result<std::string> answer = std::move(answers_.front());
  answers_.pop_front();
  return answer;
}

}  // namespace karvex::dialogs
