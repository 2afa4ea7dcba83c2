// The cards of the Station Control tab. Each kind of device offers its cards
// through a hook that polls its own status and returns one card per device
// configured (none while nothing is); the tab lays them out. A new kind of
// device adds its hook to CARD_SOURCES.
import type { CardSource } from "./card";
import { useAmpCards } from "./AmpCard";
import { useTunerAndRotatorCards } from "./tunerRotatorCards";
import { useMotorCards } from "./MotorCard";
import { useRelayBoardCards } from "./RelayBoards";

// The order here is the order of the cards before the operator moves them.
export const CARD_SOURCES: readonly CardSource[] = [useAmpCards, useTunerAndRotatorCards, useMotorCards, useRelayBoardCards];
