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

// The bridge first: in the desktop window events are lost until it has
// installed its receiver.
startBridge();
installErrorHooks(window, (source, message, stack) => call("LogUIError", source, message, stack));

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <ErrorScreen>
      <Frame />
    </ErrorScreen>
  </StrictMode>,
);
