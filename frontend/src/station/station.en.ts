// English texts of the Station Control tab.
export const stationEn: Record<string, string> = {
  "station.columns": "Columns",
  "station.empty": "No station devices configured — add them in Settings.",
  "station.dragHint": "Drag a card by its title to move it",
};
