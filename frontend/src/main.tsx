import "@fontsource/inter/400.css";
import "@fontsource/inter/500.css";
import "@fontsource/inter/600.css";
import "@fontsource/inter/700.css";
import "@fontsource/jetbrains-mono/400.css";
import "@fontsource/jetbrains-mono/500.css";
import "@fontsource/jetbrains-mono/600.css";
import "@fontsource/jetbrains-mono/700.css";
import "./index.css";

import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import { call, startBridge } from "./bridge";
import { installErrorHooks } from "./errors";
import { ErrorScreen } from "./ErrorScreen";
import { Frame } from "./Frame";
import { LanguageProvider } from "./core/i18n/LanguageProvider";
import { loadOperations } from "./operations";
import { restorePrefs } from "./core/prefs/mirror";
import { DateFormatProvider } from "./core/shell/DateFormatProvider";
import { LanguageDialog } from "./core/shell/LanguageDialog";
import { installZoom } from "./core/shell/zoomInstall";
import { applyStoredTheme, ThemeProvider } from "./core/theme/ThemeProvider";

// The bridge first: in the desktop window events are lost until it has
// installed its receiver. The error hooks next, so that nothing the start
// below does can fail unseen.
startBridge();
installErrorHooks(window, (source, message, stack) => call("LogUIError", source, message, stack));

const root = document.getElementById("root")!;

// The profile's preferences come back before the first drawing, so that the
// page does not show the wrong theme or tab for a moment; whatever their
// outcome, the page is drawn.
// The list of the core's operations comes with them, so that entries of parts
// not built yet are drawn disabled from the start.
void Promise.allSettled([restorePrefs(), loadOperations()]).finally(() => {
  applyStoredTheme();
  installZoom(window, root);
  createRoot(root).render(
    <StrictMode>
      <ErrorScreen>
        <LanguageProvider>
          <ThemeProvider>
            <DateFormatProvider>
              <Frame />
              <LanguageDialog />
            </DateFormatProvider>
          </ThemeProvider>
        </LanguageProvider>
      </ErrorScreen>
    </StrictMode>,
  );
});
