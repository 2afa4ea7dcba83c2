// The start-up step that opens the logbook.
#pragma once

namespace karvex::app {

class App;

// openStartLogbook makes the logbook of the start and the QSO store over it,
// then starts the first build of the worked call–band–mode set.
void openStartLogbook(App& app);

}  // namespace karvex::app
