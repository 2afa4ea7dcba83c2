// The sections of the Preferences, in tree order. A part of the program
// brings its section by adding one entry here: its place in the tree, its
// view, and the parts it saves (whose save position SAVE_ORDER gives).
import type { ComponentType } from "react";

import { AutostartSection } from "../shell/AutostartSection";
import { DatabaseSection } from "./DatabaseSection";
import { GeneralSection } from "./GeneralSection";
import { BandsSection, ModesSection } from "./ListsSection";
import { OperatingSection } from "./OperatingSection";
import type { SettingsPart } from "./parts";
import { ProfilesSection } from "./ProfilesSection";
import { ConfirmationsSection } from "./ConfirmationsSection";
import { StationSection } from "./StationSection";
import { UDPSection } from "../../interchange/udp/UDPSection";
import { AdifMonitorSection } from "../../interchange/adif/AdifMonitorSection";
import { USCountiesSection } from "../../refdata/uls/USCountiesSection";
import { LookupSection } from "../../refdata/lookup/LookupSection";
import { lookupPart } from "../../refdata/lookup/model";
import { potaTokenPart } from "../../awards/pota/model";
import { ExternalServicesSection } from "../../online/logbooks/ExternalServicesSection";
import { externalServicesPart } from "../../online/logbooks/model";
import { CATSection } from "../../rig/cat/CATSection";
import { FlexSection } from "../../rig/cat/FlexSection";
import { catPart } from "../../rig/cat/catSettings";
import { ClusterSection } from "../../cluster/spots/ClusterSection";
import { EmailSection } from "../../online/email/EmailSection";
import { emailPart } from "../../online/email/model";
import { qslMailPart } from "../../qslcard/mailSettings";
import { AudioSection } from "../../audio/service/AudioSection";
import { audioPart } from "../../audio/service/model";
import { KeyerSection } from "../../audio/cw/keyer/KeyerSection";
import { winkeyerPart } from "../../audio/cw/keyer/model";
import { RelayAutoSection } from "../../station/RelayAutoSection";
import { AmpSection } from "../../station/AmpSection";
import { ampsPart } from "../../station/amps";
import { backupPart, listsPart, qslPart, stationPart } from "./storageParts";
import { AntGeniusSection, RotatorSection, TunerGeniusSection } from "../../station/AccessorySections";
import { antGeniusPart, tunerGeniusPart } from "../../station/antenna";
import { rotatorPart } from "../../station/rotator";
import { MotorSection } from "../../station/MotorSection";
import { motorPart } from "../../station/motor";

export type SectionGroup = "user" | "software" | "hardware";

export interface SectionEntry {
  id: string;
  /** Translation key of its tree label and heading. */
  label: string;
  group: SectionGroup;
  /** An entry shown inside another one (the pages of Lists). */
  parent?: string;
  view?: ComponentType;
  /** What "Save" writes for this section. */
  parts?: SettingsPart[];
  /** Shown only when this says so (the FlexRadio section with a Flex rig). */
  shown?(env: { catBackend: string }): boolean;
  /** A maker's mark beside the label. */
  mark?: string;
}

export const GROUPS: [SectionGroup, string][] = [
  ["user", "settings.groupUser"],
  ["software", "settings.groupSoftware"],
  ["hardware", "settings.groupHardware"],
];

export const SECTIONS: SectionEntry[] = [
  { id: "station", label: "sec.station", group: "user", view: StationSection, parts: [stationPart] },
  { id: "profiles", label: "sec.profiles", group: "user", view: ProfilesSection },
  { id: "operating", label: "sec.operating", group: "user", view: OperatingSection },
  { id: "confirmations", label: "sec.confirmations", group: "user", view: ConfirmationsSection, parts: [qslPart] },
  { id: "external-services", label: "sec.externalServices", group: "user", view: ExternalServicesSection, parts: [externalServicesPart, potaTokenPart] },
  { id: "general", label: "sec.general", group: "software", view: GeneralSection },
  { id: "email", label: "sec.email", group: "software", view: EmailSection, parts: [emailPart, qslMailPart] },
  { id: "lookup", label: "sec.lookup", group: "software", view: LookupSection, parts: [lookupPart] },
  { id: "lists", label: "sec.lists", group: "software", view: BandsSection, parts: [listsPart] },
  { id: "lists-bands", label: "sec.listsBands", group: "software", parent: "lists", view: BandsSection },
  { id: "lists-modes", label: "sec.listsModes", group: "software", parent: "lists", view: ModesSection },
  { id: "cluster", label: "sec.cluster", group: "software", view: ClusterSection },
  { id: "udp", label: "sec.udp", group: "software", view: UDPSection },
  { id: "adifmon", label: "sec.adifmon", group: "software", view: AdifMonitorSection },
  { id: "uscounties", label: "sec.uscounties", group: "software", view: USCountiesSection },
  { id: "database", label: "sec.database", group: "software", view: DatabaseSection, parts: [backupPart] },
  { id: "autostart", label: "sec.autostart", group: "software", view: AutostartSection },
  { id: "cat", label: "sec.cat", group: "hardware", view: CATSection, parts: [catPart] },
  { id: "rotator", label: "sec.rotator", group: "hardware", view: RotatorSection, parts: [rotatorPart] },
  { id: "winkeyer", label: "sec.winkeyer", group: "hardware", view: KeyerSection, parts: [winkeyerPart] },
  { id: "antenna", label: "sec.antenna", group: "hardware", view: MotorSection, parts: [motorPart] },
  { id: "antgenius", label: "sec.antgenius", group: "hardware", mark: "4O3A", view: AntGeniusSection, parts: [antGeniusPart] },
  { id: "tunergenius", label: "sec.tunergenius", group: "hardware", mark: "4O3A", view: TunerGeniusSection, parts: [tunerGeniusPart] },
  { id: "pgxl", label: "sec.pgxl", group: "hardware", view: AmpSection, parts: [ampsPart] },
  { id: "flex", label: "sec.flex", group: "hardware", view: FlexSection, shown: ({ catBackend }) => catBackend === "flex" },
  { id: "relayauto", label: "sec.relayauto", group: "hardware", view: RelayAutoSection },
  { id: "audio", label: "sec.audio", group: "hardware", view: AudioSection, parts: [audioPart] },
];

export const DEFAULT_SECTION = "station";

/** Every part the dialog reads at opening and "Save" writes. */
export function allParts(sections: readonly SectionEntry[] = SECTIONS): SettingsPart[] {
  return sections.flatMap((s) => s.parts ?? []);
}
