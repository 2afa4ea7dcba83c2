import type { CellClickedEvent, ColDef } from "ag-grid-community";
import { AgGridReact } from "ag-grid-react";
import { useMemo } from "react";

import { useLanguage } from "../../core/i18n/LanguageProvider";
import { gridLocaleText } from "../../logbook/qso/gridLocale";
import { registerGridModules } from "../../logbook/qso/gridModules";
import { cellMark, type AwardRef } from "./model";

registerGridModules();

const BAND_COL = "band:";

/**
 * One row per reference with a mark per band column. A click on a band cell
 * asks for the contacts of that reference on that band; a click on the code
 * or name asks for them on every band.
 */
export function AwardTable(props: { refs: AwardRef[]; bands: string[]; onCell(ref: string, band: string): void }) {
  const { t, lang } = useLanguage();
  const columns = useMemo<ColDef<AwardRef>[]>(
    () => [
      { colId: "code", headerName: t("awards.colRef"), field: "ref", width: 130, pinned: "left" },
      { colId: "name", headerName: t("awards.colName"), valueGetter: (p) => p.data?.name ?? "", width: 220 },
      ...props.bands.map(
        (band): ColDef<AwardRef> => ({
          colId: BAND_COL + band,
          headerName: band,
          width: 70,
          valueGetter: (p) => (p.data ? cellMark(p.data, band) : ""),
          cellClass: (p) => (p.value === "C" ? "text-success font-semibold" : p.value === "W" ? "text-primary" : ""),
        }),
      ),
      {
        colId: "status",
        headerName: t("awards.colStatus"),
        width: 110,
        valueGetter: (p) =>
          !p.data?.worked ? "" : p.data.validated ? t("awards.validated") : p.data.confirmed ? t("awards.confirmed") : t("awards.worked"),
      },
    ],
    [t, props.bands],
  );
  const clicked = (e: CellClickedEvent<AwardRef>) => {
    const ref = e.data?.ref;
    const col = e.column.getColId();
    if (!ref) return;
    if (col.startsWith(BAND_COL)) props.onCell(ref, col.slice(BAND_COL.length));
    else if (col === "code" || col === "name") props.onCell(ref, "");
  };
  return (
    <div className="ag-theme-quartz karvex-grid min-h-0 flex-1" data-award-table data-count={props.refs.length}>
      <AgGridReact<AwardRef>
        key={lang}
        localeText={gridLocaleText(lang)}
        theme="legacy"
        rowData={props.refs}
        columnDefs={columns}
        defaultColDef={{ sortable: true, resizable: true }}
        getRowId={(p) => p.data.ref}
        rowHeight={28}
        headerHeight={30}
        onCellClicked={clicked}
      />
    </div>
  );
}
