import type {
  CellContextMenuEvent,
  ColDef,
  ColGroupDef,
  ColumnState,
  GridApi,
  GridReadyEvent,
  RowDoubleClickedEvent,
  ValueFormatterParams,
  ValueGetterParams,
} from "ag-grid-community";
import { AgGridReact } from "ag-grid-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";

import { on } from "../../bridge";
import { useLanguage } from "../../core/i18n/LanguageProvider";
import { AWARD_COL_WIDTHS, AWARD_COLS_SHOWN, gridStates, viewGridKey } from "../../core/prefs/gridState";
import { useDateFormat } from "../../core/shell/DateFormatProvider";
import { ColumnPicker } from "./ColumnPicker";
import {
  AWARD_COL_PREFIX,
  COLUMN_GROUPS,
  columnsOf,
  DEFAULT_AWARD_WIDTH,
  DEFAULT_VISIBLE,
  isAwardColumn,
  type ColumnSpec,
} from "./columns";
import { awardRef, extrasFlag, formatFreq, isUnsetTime } from "./format";
import { qsoDistanceKm } from "./geo";
import { gridLocaleText } from "./gridLocale";
import { registerGridModules } from "./gridModules";
import type { AwardDef, QSO } from "./types";

registerGridModules();

export interface FilterInfo {
  /** A column filter is set. */
  active: boolean;
  /** Rows the column filters leave. */
  left: number;
}

export interface QsoGridProps {
  rows: QSO[];
  /** Where the column state is kept ("sorvak.qsoColState.v2", …). */
  gridKey: string;
  /** Storage name of the award column choices of this grid; none for the log grid. */
  awardStorageName?: string;
  floatingFilters?: boolean;
  /** The full toolbar (selection count and select buttons) or only the column tools. */
  toolbar: "full" | "columns";
  awardDefs: readonly AwardDef[];
  stationLocator?: string;
  /** A change makes the grid drop its selection. */
  selectionEpoch?: number;
  /** Each increment selects every row of the rows given with it. */
  selectAllSignal?: number;
  onSelection(ids: number[]): void;
  onOpen(id: number): void;
  onContextMenu(ids: number[], x: number, y: number): void;
  onFilterInfo?(info: FilterInfo): void;
  name: string;
}

type Show = (v: string | null | undefined) => string;

// The grid would guess each column's data type from the rows, again and again
// for the many columns most contacts leave empty; the columns say their kind.
const DEFAULT_COL_DEF: [ColDef<QSO>, ColDef<QSO>] = [
  { sortable: true, resizable: true, cellDataType: false, floatingFilter: false },
  { sortable: true, resizable: true, cellDataType: false, floatingFilter: true },
];

function columnDef(spec: ColumnSpec, header: string, show: React.RefObject<Show>, locator: React.RefObject<string | undefined>): ColDef<QSO> {
  const def: ColDef<QSO> = {
    colId: spec.id,
    headerName: header,
    initialHide: !DEFAULT_VISIBLE.has(spec.id),
  };
  switch (spec.kind) {
    case "datetime":
      def.field = spec.id;
      def.valueFormatter = (p: ValueFormatterParams<QSO>) => (isUnsetTime(p.value) ? "" : show.current(p.value as string));
      def.filter = "agTextColumnFilter";
      def.initialWidth = 165;
      break;
    case "adifDate":
      def.field = spec.id;
      def.valueFormatter = (p) => show.current((p.value as string) ?? "");
      def.initialWidth = 120;
      break;
    case "freq":
      def.field = spec.id;
      def.valueFormatter = (p) => formatFreq(p.value);
      def.filter = "agNumberColumnFilter";
      def.initialWidth = 110;
      break;
    case "number":
      if (spec.id === "distance_km") {
        def.valueGetter = (p: ValueGetterParams<QSO>) => (p.data ? qsoDistanceKm(p.data, locator.current) : null);
      } else {
        def.field = spec.id;
      }
      def.filter = "agNumberColumnFilter";
      def.initialWidth = 100;
      break;
    case "computed":
      def.valueGetter = (p: ValueGetterParams<QSO>) =>
        spec.id === "karvex_qsl_card_sent"
          ? extrasFlag(p.data?.extras, "APP_KARVEX_QSL_SENT", "APP_KARVEX_QSL_CARD_SENT")
          : extrasFlag(p.data?.extras, "APP_KARVEX_RECORDING_SENT");
      def.filter = "agTextColumnFilter";
      def.initialWidth = 90;
      break;
    default:
      def.field = spec.id;
      def.filter = "agTextColumnFilter";
      def.initialWidth = spec.id === "comment" || spec.id === "notes" || spec.id === "address" ? 200 : 110;
  }
  if (spec.id === "qso_date") def.initialSort = "desc";
  return def;
}

function parseList(value: unknown[] | null): unknown[] {
  return Array.isArray(value) ? value : [];
}

/**
 * A grid of contacts with the log's columns: selection by click (Shift and
 * Ctrl for several), double click to open, a context menu on the right
 * click, and its column state kept per profile.
 */
export function QsoGrid(props: QsoGridProps) {
  const { t, lang } = useLanguage();
  const { show, format } = useDateFormat();
  const apiRef = useRef<GridApi<QSO> | null>(null);
  const showRef = useRef<Show>(show);
  showRef.current = show;
  const locatorRef = useRef(props.stationLocator);
  locatorRef.current = props.stationLocator;
  const restoring = useRef(true);
  const [pickerOpen, setPickerOpen] = useState(false);
  const [selectedCount, setSelectedCount] = useState(0);
  const [shownCount, setShownCount] = useState(0);
  const [awardShown, setAwardShown] = useState<string[]>([]);
  const [version, setVersion] = useState(0);
  const propsRef = useRef(props);
  propsRef.current = props;

  const shownKey = viewGridKey(AWARD_COLS_SHOWN, props.awardStorageName);
  const widthKey = viewGridKey(AWARD_COL_WIDTHS, props.awardStorageName);

  const columnDefs = useMemo<(ColDef<QSO> | ColGroupDef<QSO>)[]>(() => {
    const groups: ColGroupDef<QSO>[] = COLUMN_GROUPS.map((g) => ({
      groupId: g,
      headerName: t(`ag2.group.${g}`),
      children: columnsOf(g).map((spec) => columnDef(spec, t(`field.${spec.id}`), showRef, locatorRef)),
    }));
    if (props.awardDefs.length > 0) {
      groups.push({
        groupId: "awards",
        headerName: t("ag2.group.awards"),
        children: props.awardDefs.map((a) => ({
          colId: AWARD_COL_PREFIX + a.code,
          headerName: a.code,
          headerTooltip: a.name,
          initialHide: true,
          initialWidth: DEFAULT_AWARD_WIDTH,
          filter: "agTextColumnFilter",
          valueGetter: (p: ValueGetterParams<QSO>) => awardRef(p.data?.award_refs, a.code),
        })),
      });
    }
    return groups;
  }, [t, props.awardDefs]);

  // Dates follow the chosen display at once.
  useEffect(() => {
    apiRef.current?.refreshCells({ force: true });
  }, [format]);

  useEffect(() => {
    apiRef.current?.refreshCells({ force: true, columns: ["distance_km"] });
  }, [props.stationLocator]);

  useEffect(() => {
    if (props.selectionEpoch === undefined) return;
    apiRef.current?.deselectAll();
  }, [props.selectionEpoch]);

  // The rows that come with a new signal may reach the grid before or after
  // this effect runs: the selection waits until the grid holds them.
  const pendingSelectAll = useRef(false);
  const selectAllWhenShown = useCallback(() => {
    const api = apiRef.current;
    if (!pendingSelectAll.current || !api) return;
    const rows = propsRef.current.rows;
    let held = 0;
    api.forEachNode(() => void held++);
    if (held !== rows.length || (rows.length > 0 && !api.getRowNode(String(rows[0].id)))) return;
    pendingSelectAll.current = false;
    api.selectAll();
  }, []);
  useEffect(() => {
    if (!props.selectAllSignal) return;
    pendingSelectAll.current = true;
    selectAllWhenShown();
  }, [props.selectAllSignal, selectAllWhenShown]);

  const saveState = useCallback(() => {
    const api = apiRef.current;
    if (!api || restoring.current) return;
    const state = api.getColumnState();
    gridStates.save(
      propsRef.current.gridKey,
      state.filter((s) => !isAwardColumn(s.colId)),
    );
    const awardWidths = state
      .filter((s) => isAwardColumn(s.colId))
      .map((s) => ({ code: s.colId.slice(AWARD_COL_PREFIX.length), width: s.width ?? DEFAULT_AWARD_WIDTH }));
    if (awardWidths.length > 0) gridStates.save(widthKey, awardWidths);
  }, [widthKey]);

  /** Applies the saved column state: the grid's own, then the award columns chosen and their widths. */
  const restoreState = useCallback(async () => {
    const api = apiRef.current;
    if (!api) return;
    restoring.current = true;
    try {
      await gridStates.waitForProfile();
      const [state, shown, widths] = await Promise.all([
        gridStates.restore(propsRef.current.gridKey),
        gridStates.restore(shownKey),
        gridStates.restore(widthKey),
      ]);
      if (api.isDestroyed()) return;
      if (state) {
        api.applyColumnState({ state: state as ColumnState[], applyOrder: true });
      }
      const codes = parseList(shown)
        .map((e) => (typeof e === "string" ? e : typeof e === "object" && e && "code" in e ? String((e as { code: unknown }).code) : ""))
        .filter(Boolean);
      setAwardShown(codes);
      const widthOf = new Map<string, number>();
      for (const w of parseList(widths)) {
        if (w && typeof w === "object" && "code" in w && "width" in w) widthOf.set(String(w.code), Number(w.width));
      }
      const awardCols = propsRef.current.awardDefs.map((a) => ({
        colId: AWARD_COL_PREFIX + a.code,
        hide: !codes.includes(a.code),
        width: widthOf.get(a.code) || DEFAULT_AWARD_WIDTH,
      }));
      if (awardCols.length > 0) api.applyColumnState({ state: awardCols });
    } finally {
      restoring.current = false;
      setVersion((v) => v + 1);
    }
  }, [shownKey, widthKey]);

  // The saved state applies when the grid opens and whenever its columns change.
  useEffect(() => {
    if (apiRef.current) void restoreState();
  }, [columnDefs, restoreState]);

  // Another profile has its own column state: it applies at once (after the
  // frame has moved the storage prefix to the new profile).
  useEffect(
    () =>
      on("profile:changed", () => {
        setTimeout(() => void restoreState(), 0);
      }),
    [restoreState],
  );

  const onGridReady = useCallback(
    (e: GridReadyEvent<QSO>) => {
      apiRef.current = e.api;
      void restoreState();
      selectAllWhenShown();
    },
    [restoreState, selectAllWhenShown],
  );

  const reportFilter = useCallback(() => {
    const api = apiRef.current;
    if (!api) return;
    const left = api.getDisplayedRowCount();
    setShownCount(left);
    propsRef.current.onFilterInfo?.({ active: api.isAnyFilterPresent(), left });
  }, []);

  const onSelectionChanged = useCallback(() => {
    const api = apiRef.current;
    if (!api) return;
    const ids = api.getSelectedRows().map((r) => r.id);
    setSelectedCount(ids.length);
    propsRef.current.onSelection(ids);
  }, []);

  const onCellContextMenu = useCallback((e: CellContextMenuEvent<QSO>) => {
    const ev = e.event as MouseEvent | null;
    if (!ev) return;
    ev.preventDefault();
    // A right click outside the selection acts on that row alone.
    if (!e.node.isSelected()) e.node.setSelected(true, true);
    const api = e.api;
    const ids = api.getSelectedRows().map((r) => r.id);
    propsRef.current.onContextMenu(ids, ev.clientX, ev.clientY);
  }, []);

  const onRowDoubleClicked = useCallback((e: RowDoubleClickedEvent<QSO>) => {
    if (e.data) propsRef.current.onOpen(e.data.id);
  }, []);

  const allSelected = selectedCount > 0 && selectedCount >= shownCount;

  const chooseColumns = (visible: Record<string, boolean>, awards: string[]) => {
    const api = apiRef.current;
    if (!api) return;
    const state = Object.entries(visible).map(([colId, on]) => ({ colId, hide: !on }));
    const awardState = props.awardDefs.map((a) => ({ colId: AWARD_COL_PREFIX + a.code, hide: !awards.includes(a.code) }));
    api.applyColumnState({ state: [...state, ...awardState] });
    setAwardShown(awards);
    gridStates.save(shownKey, awards);
    saveState();
    setVersion((v) => v + 1);
  };

  const resetColumns = () => {
    const api = apiRef.current;
    if (!api) return;
    api.resetColumnState();
    setAwardShown([]);
    gridStates.save(shownKey, []);
    saveState();
    setVersion((v) => v + 1);
  };

  const visibleNow = (): Record<string, boolean> => {
    const out: Record<string, boolean> = {};
    const api = apiRef.current;
    for (const s of api?.getColumnState() ?? []) if (!isAwardColumn(s.colId)) out[s.colId] = !s.hide;
    return out;
  };

  return (
    <div className="flex h-full min-h-0 flex-col" data-grid={props.name}>
      <div className="flex shrink-0 items-center gap-2 border-b border-border bg-card px-2 py-1 text-xs">
        {props.toolbar === "full" && (
          <>
            <span data-selected-count={selectedCount} className="text-muted-foreground">
              {t("ag2.selected", { n: selectedCount })}
            </span>
            <button
              type="button"
              className="rounded border border-border px-2 py-0.5 hover:bg-accent"
              onClick={() => (allSelected ? apiRef.current?.deselectAll() : apiRef.current?.selectAll("filtered"))}
            >
              {allSelected ? t("ag2.unselectAll") : t("ag2.selectAll")}
            </button>
          </>
        )}
        <span className="flex-1" />
        <button
          type="button"
          className="rounded border border-border px-2 py-0.5 hover:bg-accent"
          onClick={() => apiRef.current?.setFilterModel(null)}
        >
          {t("ag2.clearFilters")}
        </button>
        <button
          type="button"
          className="rounded border border-border px-2 py-0.5 hover:bg-accent"
          onClick={() => setPickerOpen(true)}
        >
          {t("ag2.columns")}
        </button>
      </div>
      <div
        className="ag-theme-quartz karvex-grid min-h-0 flex-1"
        onContextMenu={(e) => e.preventDefault()}
      >
        <AgGridReact<QSO>
          // The grid reads its texts once: a new language draws it anew (its
          // column state comes back as on any start).
          key={lang}
          localeText={gridLocaleText(lang)}
          theme="legacy"
          rowData={props.rows}
          columnDefs={columnDefs}
          defaultColDef={DEFAULT_COL_DEF[props.floatingFilters ? 1 : 0]}
          getRowId={(p) => String(p.data.id)}
          rowHeight={32}
          headerHeight={34}
          groupHeaderHeight={34}
          floatingFiltersHeight={30}
          rowSelection={{ mode: "multiRow", checkboxes: false, headerCheckbox: false, enableClickSelection: true }}
          suppressCellFocus={false}
          preventDefaultOnContextMenu
          suppressDragLeaveHidesColumns
          suppressColumnVirtualisation
          onGridReady={onGridReady}
          onSelectionChanged={onSelectionChanged}
          onCellContextMenu={onCellContextMenu}
          onRowDoubleClicked={onRowDoubleClicked}
          onFilterChanged={reportFilter}
          onRowDataUpdated={() => {
            reportFilter();
            selectAllWhenShown();
          }}
          onModelUpdated={reportFilter}
          onSortChanged={saveState}
          onColumnMoved={(e) => e.finished && saveState()}
          onColumnResized={(e) => e.finished && saveState()}
          onColumnVisible={saveState}
          onColumnPinned={saveState}
        />
      </div>
      {pickerOpen && (
        <ColumnPicker
          key={version}
          open={pickerOpen}
          onClose={() => setPickerOpen(false)}
          visible={visibleNow()}
          awardDefs={props.awardDefs}
          awardShown={awardShown}
          onChange={chooseColumns}
          onReset={resetColumns}
        />
      )}
    </div>
  );
}
