import type { ColDef } from "ag-grid-community";
import { AgGridReact } from "ag-grid-react";
import { useMemo } from "react";

import { useLanguage } from "../../core/i18n/LanguageProvider";
import { gridLocaleText } from "../../logbook/qso/gridLocale";
import { registerGridModules } from "../../logbook/qso/gridModules";
import type { QSO } from "../../logbook/qso/types";
import { useDateFormat } from "../../core/shell/DateFormatProvider";
import { qthOrNotes, textOf } from "./model";

registerGridModules();

/**
 * Contacts behind an award cell or missing a reference: start (UTC, to the
 * minute), call, band, mode, country, QTH or else notes. The grid draws only
 * the rows in view, so a list of thousands stays quick.
 */
export function QsoList(props: { rows: QSO[]; name: string; onSelected?(ids: number[]): void }) {
  const { t, lang } = useLanguage();
  const dates = useDateFormat();
  const columns = useMemo<ColDef<QSO>[]>(
    () => [
      { colId: "start", headerName: t("awards.colStart"), valueGetter: (p) => dates.show(p.data?.qso_date), width: 150 },
      { colId: "call", headerName: t("awards.colCall"), valueGetter: (p) => p.data?.callsign ?? "", width: 110 },
      { colId: "band", headerName: t("awards.colBand"), valueGetter: (p) => p.data?.band ?? "", width: 80 },
      { colId: "mode", headerName: t("awards.colMode"), valueGetter: (p) => p.data?.mode ?? "", width: 80 },
      { colId: "country", headerName: t("awards.colCountry"), valueGetter: (p) => (p.data ? textOf(p.data, "country") : ""), width: 160 },
      { colId: "qth", headerName: t("awards.colQth"), valueGetter: (p) => (p.data ? qthOrNotes(p.data) : ""), flex: 1 },
    ],
    [t, dates],
  );
  return (
    <div className="ag-theme-quartz karvex-grid min-h-0 flex-1" data-award-qsos={props.name} data-count={props.rows.length}>
      <AgGridReact<QSO>
        key={lang}
        localeText={gridLocaleText(lang)}
        theme="legacy"
        rowData={props.rows}
        columnDefs={columns}
        defaultColDef={{ sortable: true, resizable: true }}
        getRowId={(p) => String(p.data.id)}
        rowSelection={props.onSelected ? { mode: "multiRow", checkboxes: true, headerCheckbox: true, enableClickSelection: true } : undefined}
        onSelectionChanged={(e) => props.onSelected?.(e.api.getSelectedRows().map((r) => r.id))}
        rowHeight={28}
        headerHeight={30}
      />
    </div>
  );
}
