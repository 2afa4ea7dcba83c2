/*
 * Implements two Dialogs that show nothing: NoDialogs refuses each question through none(), and
 * QueueDialogs plays back answers queued beforehand. A question is recorded before its answer is
 * taken, so one that finds its queue empty still appears in AskedSoFar. OpenFiles draws on
 * manyAnswers_, while the single-path questions share answers_ through next(); mu_ is held over
 * both steps.
 */
#include "platform/dialogs/dialogs.h"

namespace karvex::dialogs {

namespace {

class NoDialogs final : public Dialogs {
 public:
  Result<std::string> OpenFile(const FileDialogOptions&) override { return none(); }
  Result<std::vector<std::string>> OpenFiles(const FileDialogOptions&) override {
    // none() returns a Result of a text, which does not convert to one of a list, so just its
    // error is passed on.
    return std::unexpected(none().error());
  }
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

void QueueDialogs::PushMany(Result<std::vector<std::string>> answer) {
  std::lock_guard lock(mu_);
  manyAnswers_.push_back(std::move(answer));
}

Result<std::vector<std::string>> QueueDialogs::OpenFiles(const FileDialogOptions& options) {
  std::lock_guard lock(mu_);
  asked_.push_back({Kind::OpenMany, options});
  if (manyAnswers_.empty()) return std::vector<std::string>{};
  Result<std::vector<std::string>> answer = std::move(manyAnswers_.front());
  manyAnswers_.pop_front();
  return answer;
}

Result<std::string> QueueDialogs::next(Kind kind, const FileDialogOptions& options) {
  std::lock_guard lock(mu_);
  asked_.push_back({kind, options});
  if (answers_.empty()) return std::string();
  // Moved out before pop_front, which destroys the element.
  Result<std::string> answer = std::move(answers_.front());
  answers_.pop_front();
  return answer;
}

}  // namespace karvex::dialogs
