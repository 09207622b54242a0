import { readNumber, clamp } from "../store/local";
import { type EqProfile, readActiveProfile } from "../options/eq_profile";

// The few values every page shares. Pages read them through useShellState
// (root.tsx); the shell's operations change them here.

export interface ShellState {
  route: string;
  volume: number;
  muted: boolean;
  abActive: boolean;
  bypassed: boolean;
  activeProfile: EqProfile | null;
  envName: string;
  arrangement: string;
  audioSetupOpen: boolean;
  settingsOpen: boolean;
}

type Listener = () => void;

function initial(): ShellState {
  return {
    route: "home",
    volume: clamp(Math.round(readNumber("kq_volume", 80)), 0, 100),
    muted: false,
    abActive: false,
    bypassed: false,
    activeProfile: readActiveProfile(),
    envName: "None",
    arrangement: "Stereo",
    audioSetupOpen: false,
    settingsOpen: false,
  };
}

let state: ShellState = initial();
const listeners = new Set<Listener>();

export function shellState(): ShellState {
  return state;
}

export function updateShell(change: Partial<ShellState>): void {
  state = { ...state, ...change };
  for (const listener of listeners) listener();
}

export function subscribeShell(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

// Tests start every case as a fresh page load.
export function resetShellState(): void {
  state = initial();
}
