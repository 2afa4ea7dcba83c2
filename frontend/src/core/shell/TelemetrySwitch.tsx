import { useEffect, useState } from "react";

import { call } from "../../bridge";
import { useT } from "../i18n/LanguageProvider";

/** The usage heartbeat's switch: ticked and disabled until the core has answered. */
export function TelemetrySwitch() {
  const t = useT();
  const [on, setOn] = useState<boolean | null>(null);
  useEffect(() => {
    let live = true;
    void call("GetTelemetryEnabled").then(
      (v: boolean) => live && setOn(v !== false),
      () => live && setOn(true),
    );
    return () => {
      live = false;
    };
  }, []);
  return (
    <label className="flex items-start gap-2 text-sm">
      <input
        type="checkbox"
        className="mt-0.5 accent-primary"
        checked={on ?? true}
        disabled={on === null}
        data-telemetry
        onChange={(e) => {
          setOn(e.target.checked);
          void call("SetTelemetryEnabled", e.target.checked).catch(() => {});
        }}
      />
      <span>
        {t("gen.telemetry")} <span className="text-xs text-muted-foreground">({t("gen.telemetryHint")})</span>
      </span>
    </label>
  );
}
